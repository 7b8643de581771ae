/*
 * Builds an XLSX workbook in memory through libxlsxwriter and puts it in place of the target once
 * it is completely written. Pasta opens the workbook on a temporary name, hands out Folha sheets
 * that write the cells, and turns styles into formats shared across the workbook. Cell writes
 * check Excel's limits first, and library error codes become ErroSaida. Pasta::salvar comes last:
 * it frees the workbook, so sheets and formats obtained earlier must not be used after it.
 */
#include "export/planilha.hpp"
#include "export/planilha_costura.hpp"

#include <xlsxwriter.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/texto.hpp"

namespace fs = std::filesystem;

namespace planilha {

namespace {

// -1: the real answer; 0 or 1: what a test said.
std::atomic<int> g_disponivel{-1};

[[noreturn]] void falha_escritor(lxw_error e, std::string_view onde) {
    throw ErroSaida("Falha ao montar a planilha (" + std::string(onde) + "): " + lxw_strerror(e));
}

void conferir(lxw_error e, std::string_view onde) {
    if (e != LXW_NO_ERROR) falha_escritor(e, onde);
}

// Indexes count from 0, so the last row allowed is 1048575 and the last column 16383.
void conferir_celula(std::uint32_t linha, std::uint16_t coluna) {
    if (linha >= MAX_LINHAS) throw ErroSaida("A planilha passaria do limite de 1.048.576 linhas do Excel.");
    if (coluna >= MAX_COLUNAS) throw ErroSaida("A planilha passaria do limite de 16.384 colunas do Excel.");
}

// Well-formed UTF-8 of at most MAX_TEXTO characters.
std::string texto_de_celula(std::string_view s) {
    // Repair comes first because the cut below steps through the text one character at a time.
    std::string t = dorvalen::texto::utf8_valido(s) ? std::string(s) : dorvalen::texto::utf8_reparar(s);
    // A character takes at least one byte, so a text within the limit in bytes is within it in
    // characters too. The reverse fails: 20000 times "é" is 40000 bytes, has to be counted, and is
    // kept whole.
    if (t.size() <= MAX_TEXTO) return t;
    std::size_t i = 0, n = 0;
    while (i < t.size() && n < MAX_TEXTO) {
        dorvalen::texto::utf8_proximo(t, i);
        ++n;
    }
    // `i` stands just after a complete character, so the cut never splits a multi-byte sequence.
    t.resize(i);
    return t;
}

}  // namespace

ErroSemEscritor::ErroSemEscritor()
    : dorvalen::Erro("O gerador de planilhas Excel (biblioteca libxlsxwriter) não está disponível nesta instalação.") {}

bool disponivel() {
    const int v = g_disponivel.load();
    // The untouched state, -1, means yes, since the library is linked in.
    return v < 0 ? true : v == 1;
}

// An empty optional stores -1, the state the program starts in.
void definir_disponivel(std::optional<bool> valor) { g_disponivel = valor ? (*valor ? 1 : 0) : -1; }

bool data_valida(int ano, int mes, int dia) {
    // The month is checked before it is used as an index into `dias`.
    if (ano < 1 || ano > 9999 || mes < 1 || mes > 12 || dia < 1) return false;
    static constexpr int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // By this rule 2000 and 2024 have a 29 February and 1900 does not.
    const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
    return dia <= dias[mes - 1] + (mes == 2 && bissexto ? 1 : 0);
}

std::string letras_coluna(int numero) {
    std::string r;
    while (numero > 0) {
        // There is no zero digit in column letters, hence the - 1 at each step. For 28: 27 % 26 =
        // 1 gives B, 27 / 26 = 1 remains and gives A in front, so "AB". Zero or a negative number
        // gives an empty string.
        const int resto = (numero - 1) % 26;
        r.insert(r.begin(), static_cast<char>('A' + resto));
        numero = (numero - 1) / 26;
    }
    return r;
}

std::string referencia(std::uint32_t linha, std::uint16_t coluna) {
    // Both indexes move from 0-based to 1-based here: (4, 27) becomes "AB5".
    return letras_coluna(coluna + 1) + std::to_string(linha + 1);
}

// ---- Pasta --------------------------------------------------------------------

Pasta::Pasta(fs::path destino) : destino_(std::move(destino)) {
    // The order is fixed: availability is tested before a file is touched, and the temporary name
    // must exist before the workbook that writes to it.
    if (!disponivel()) throw ErroSemEscritor();
    saida_ = std::make_unique<exportacao::SaidaTemporaria>(destino_);
    wb_ = workbook_new(saida_->temporario().c_str());
    if (!wb_) throw ErroSaida("Falha ao montar a planilha: memória insuficiente.");
}

Pasta::~Pasta() {
    // Reached with a workbook only when `salvar` did not take it over.
    if (wb_) lxw_workbook_free(wb_);
}

Folha& Pasta::folha(std::string_view nome) {
    const std::string n(nome);
    lxw_worksheet* ws = workbook_add_worksheet(wb_, n.c_str());
    // The library returns null for a name it refuses, such as a duplicate or one longer than 31
    // characters.
    if (!ws) throw ErroSaida("Falha ao montar a planilha: a aba \"" + n + "\" não pôde ser criada.");
    // Each Folha lives in its own allocation, so references handed out earlier stay valid when the
    // vector grows. std::make_unique could not reach the private constructor.
    folhas_.push_back(std::unique_ptr<Folha>(new Folha(*this, ws)));
    return *folhas_.back();
}

Formato Pasta::formato(const Estilo& e) {
    // A default style needs no format at all, so the cell gets the workbook's default one.
    if (e.padrao()) return {};
    if (auto it = formatos_.find(e); it != formatos_.end()) return {it->second};
    lxw_format* f = workbook_add_format(wb_);
    if (e.negrito) format_set_bold(f);
    if (e.italico) format_set_italic(f);
    if (e.tamanho > 0) format_set_font_size(f, e.tamanho);
    if (e.cor) format_set_font_color(f, static_cast<lxw_color_t>(*e.cor));
    if (e.fundo) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_bg_color(f, static_cast<lxw_color_t>(*e.fundo));
    }
    if (e.borda) {
        format_set_border(f, LXW_BORDER_THIN);
        format_set_border_color(f, static_cast<lxw_color_t>(*e.borda));
    }
    switch (e.horizontal) {
        case Horizontal::padrao: break;
        case Horizontal::esquerda: format_set_align(f, LXW_ALIGN_LEFT); break;
        case Horizontal::centro: format_set_align(f, LXW_ALIGN_CENTER); break;
        case Horizontal::direita: format_set_align(f, LXW_ALIGN_RIGHT); break;
    }
    // The library keeps horizontal and vertical alignment apart, so this call does not undo the
    // one above.
    if (e.centro_vertical) format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    if (e.quebrar) format_set_text_wrap(f);
    if (!e.formato.empty()) format_set_num_format(f, e.formato.c_str());
    formatos_.emplace(e, f);
    return {f};
}

void Pasta::salvar() {
    if (!wb_) throw ErroSaida("A planilha já foi gravada.");
    lxw_workbook* wb = wb_;
    wb_ = nullptr;  // workbook_close frees it, whatever it returns
    // errno is cleared so that a leftover from an earlier call is not reported as the cause, and
    // copied right after the failure, before building the message can change it. It explains just
    // the file and zip errors listed; the others use the library's own text.
    errno = 0;
    const lxw_error e = workbook_close(wb);
    if (e != LXW_NO_ERROR) {
        const int erro = errno;
        if (erro != 0 && (e == LXW_ERROR_CREATING_XLSX_FILE || e == LXW_ERROR_CREATING_TMPFILE ||
                          e == LXW_ERROR_ZIP_FILE_OPERATION || e == LXW_ERROR_ZIP_CLOSE))
            throw ErroSaida(exportacao::mensagem_falha("gravar", destino_, erro));
        throw ErroSaida("Não foi possível gravar " + destino_.string() + ": " + lxw_strerror(e));
    }
    // Reached only after a complete write, so a failed one leaves the previous target as it was.
    saida_->substituir();
}

// ---- Folha --------------------------------------------------------------------

void Folha::texto(std::uint32_t linha, std::uint16_t coluna, std::string_view t, Formato f) {
    conferir_celula(linha, coluna);
    if (t.empty()) {
        // An empty text cell is a blank one in the file.
        if (f.f) conferir(worksheet_write_blank(ws_, linha, coluna, f.f), "célula vazia");
        return;
    }
    // Ordinary text is written directly; text that is too long in bytes or malformed takes the
    // slower route through texto_de_celula.
    if (t.size() <= MAX_TEXTO && dorvalen::texto::utf8_valido(t)) {
        const std::string s(t);
        conferir(worksheet_write_string(ws_, linha, coluna, s.c_str(), f.f), "texto");
        return;
    }
    const std::string s = texto_de_celula(t);
    conferir(worksheet_write_string(ws_, linha, coluna, s.c_str(), f.f), "texto");
}

void Folha::numero(std::uint32_t linha, std::uint16_t coluna, double valor, Formato f) {
    conferir_celula(linha, coluna);
    conferir(worksheet_write_number(ws_, linha, coluna, valor, f.f), "número");
}

void Folha::data(std::uint32_t linha, std::uint16_t coluna, Data v, Formato f) {
    conferir_celula(linha, coluna);
    if (v.ano < 1900) {
        // Before the spreadsheet's first day: shown as written instead.
        char buf[48];
        // Day, month and year in that order, so 5 March 1899 appears as "05/03/1899", in a text
        // cell that keeps the given format.
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", v.dia, v.mes, v.ano);
        texto(linha, coluna, buf, f);
        return;
    }
    lxw_datetime dt{v.ano, v.mes, v.dia, 0, 0, 0.0};
    conferir(worksheet_write_datetime(ws_, linha, coluna, &dt, f.f), "data");
}

// libxlsxwriter does not evaluate the formula. Function names must be English with commas between
// arguments, whatever language Excel runs in.
void Folha::formula(std::uint32_t linha, std::uint16_t coluna, std::string_view formula, double resultado,
                    Formato f) {
    conferir_celula(linha, coluna);
    const std::string s(formula);
    conferir(worksheet_write_formula_num(ws_, linha, coluna, s.c_str(), f.f, resultado), "fórmula");
}

void Folha::vazio(std::uint32_t linha, std::uint16_t coluna, Formato f) {
    conferir_celula(linha, coluna);
    if (f.f) conferir(worksheet_write_blank(ws_, linha, coluna, f.f), "célula vazia");
}

// The overloads taking an Estilo look the style up in the workbook on each call, comparing field
// by field. Loops over many cells do better to hold a Formato.
void Folha::texto(std::uint32_t l, std::uint16_t c, std::string_view t, const Estilo& e) {
    texto(l, c, t, pasta_.formato(e));
}
void Folha::numero(std::uint32_t l, std::uint16_t c, double v, const Estilo& e) { numero(l, c, v, pasta_.formato(e)); }
void Folha::data(std::uint32_t l, std::uint16_t c, Data v, const Estilo& e) { data(l, c, v, pasta_.formato(e)); }
void Folha::formula(std::uint32_t l, std::uint16_t c, std::string_view f, double r, const Estilo& e) {
    formula(l, c, f, r, pasta_.formato(e));
}
void Folha::vazio(std::uint32_t l, std::uint16_t c, const Estilo& e) { vazio(l, c, pasta_.formato(e)); }

void Folha::largura(std::uint16_t coluna, double largura) {
    // No limit check of its own: an out-of-range column comes back as a library error.
    conferir(worksheet_set_column(ws_, coluna, coluna, largura, nullptr), "largura");
}

void Folha::altura(std::uint32_t linha, double pontos) {
    conferir(worksheet_set_row(ws_, linha, pontos, nullptr), "altura");
}

void Folha::congelar(std::uint32_t linha, std::uint16_t coluna) { worksheet_freeze_panes(ws_, linha, coluna); }

void Folha::filtro(std::uint32_t linha1, std::uint16_t coluna1, std::uint32_t linha2, std::uint16_t coluna2) {
    // Checking the far corner is enough as long as the first one does not lie beyond it. A sheet
    // holds one filter range.
    conferir_celula(linha2, coluna2);
    conferir(worksheet_autofilter(ws_, linha1, coluna1, linha2, coluna2), "filtro");
}

}  // namespace planilha
