// The report workbook: sheet "Relatório" (title, header, rows in order of
// emission with formats by column kind, banding, filter, frozen header and
// a TOTAL line of subtotals) and sheet "Por emitente" (documents and value
// per issuer, largest first).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>

#include "base/relogio.hpp"
#include "export/relatorios.hpp"
#include "export/relatorios_interno.hpp"

namespace relatorios {

namespace {

// Ties a document type to its columns, its row function and the three titles the per-issuer sheet
// reads: value, name and document. Those titles must match the column table exactly, or the issuer
// sheet reads blanks and zeros.
const ConfTipo CONF_NFE{COLS_NFE.data(), COLS_NFE.size(), &_linhas_nfe, "Vlr Total Item", "Emitente", "CNPJ Emitente"};
const ConfTipo CONF_CTE{COLS_CTE.data(), COLS_CTE.size(), &_linhas_cte, "V. Prestação", "Emitente", "CNPJ Emitente"};
const ConfTipo CONF_NFSE{COLS_NFSE.data(), COLS_NFSE.size(), &_linhas_nfse, "V. Total", "Emitente", "CNPJ"};

constexpr std::uint32_t AZUL = 0x0D47A1, CINZA = 0xEEF3FB, BORDA = 0xC9D3E0, BRANCO = 0xFFFFFF, NOTA = 0x666666;

struct Tipo {
    char letra;
    const char* formato;
    double largura;
};
// `letra` matches the letter of a Coluna. "@" is Excel's text format, which keeps long digit
// strings such as keys as text even after someone edits the cell.
constexpr Tipo TIPOS_COLUNA[] = {
    {'d', "DD/MM/YYYY", 11}, {'t', "@", 16},     {'m', "#,##0.00", 13}, {'u', "#,##0.00####", 13},
    {'q', "#,##0.####", 10}, {'p', "0.00", 8}, {'i', "0", 7},
};

const Tipo& tipo_coluna(char letra) {
    for (const Tipo& t : TIPOS_COLUNA)
        if (t.letra == letra) return t;
    // Index 1 is the 't' entry, the fallback for an unknown letter, so the order of the table
    // matters.
    return TIPOS_COLUNA[1];
}

constexpr std::pair<std::string_view, double> ESPECIAIS[] = {
    {"Chave de Acesso", 47},    {"Descrição Item", 42},       {"Descrição do Serviço", 48},
    {"Emitente", 34},           {"Destinatário", 30},         {"Remetente", 30},
    {"Tomador", 30},            {"Natureza da Operação", 32}, {"Informações Adicionais", 36},
    {"NF-e Transportadas", 48}, {"Produto Predominante", 24},
};

// A width given by title goes before the width of the column's kind.
double largura_de(const Coluna& c) {
    for (const auto& [titulo, l] : ESPECIAIS)
        if (titulo == c.titulo) return l;
    return tipo_coluna(c.tipo).largura;
}

const Valor& valor_em(const Linha& l, std::string_view titulo) {
    // Static because a reference to it is returned. The lookup does not insert, so a missing title
    // reads as an empty value and the row stays unchanged.
    static const Valor nada;
    auto it = l.find(titulo);
    return it == l.end() ? nada : it->second;
}

// Empty for a missing title and also for a value that is not text, such as a date or number.
std::string texto_em(const Linha& l, std::string_view titulo) {
    const auto* s = std::get_if<std::string>(&valor_em(l, titulo));
    return s ? *s : std::string();
}

std::optional<double> numero_em(const Linha& l, std::string_view titulo) {
    const Valor& v = valor_em(l, titulo);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::nullopt;
}

// The sort key of a row: emission (undated last), number as text, item.
struct Chave {
    Data emissao;
    std::string numero;
    std::int64_t item;
};

Chave chave_de(const Linha& l) {
    // A row without a date gets the last day of 9999 and so sorts to the end. Numbers compare as
    // text, which puts "10" before "9". A row without an item number uses 0 and comes before item
    // 1.
    Chave c{{9999, 12, 31}, texto_em(l, "Número"), 0};
    if (const auto* d = std::get_if<Data>(&valor_em(l, "Emissão"))) c.emissao = *d;
    if (const auto* i = std::get_if<std::int64_t>(&valor_em(l, "Nº Item"))) c.item = *i;
    return c;
}

void escrever_valor(planilha::Folha& f, std::uint32_t linha, std::uint16_t col, const Valor& v, planilha::Formato fmt) {
    if (const auto* s = std::get_if<std::string>(&v))
        f.texto(linha, col, *s, fmt);
    else if (const auto* d = std::get_if<double>(&v))
        f.numero(linha, col, *d, fmt);
    else if (const auto* i = std::get_if<std::int64_t>(&v))
        f.numero(linha, col, static_cast<double>(*i), fmt);
    else if (const auto* dt = std::get_if<Data>(&v))
        f.data(linha, col, *dt, fmt);
    else
        f.vazio(linha, col, fmt);
}

// `docs` is a set because an NF-e gives one row per item: three rows with the same key add three
// values to `total` but count as one document.
struct Emissor {
    std::string nome, doc;
    double total = 0;
    std::set<std::string> docs;
};

}  // namespace

// The result points to a constant that lives as long as the program; null means there is no report
// for that type.
const ConfTipo* CONF(std::string_view tipo) {
    if (tipo == "NFE") return &CONF_NFE;
    if (tipo == "CTE") return &CONF_CTE;
    if (tipo == "NFSE") return &CONF_NFSE;
    return nullptr;
}

ResultadoRelatorio gerar_relatorio(const std::vector<Nota>& notas, const LerXml& ler_xml,
                                   const std::filesystem::path& caminho, const FuncaoLog& log_dado) {
    // Pasta repeats this check, but only after the XML of all documents has been read.
    if (!planilha::disponivel()) throw planilha::ErroSemEscritor();
    if (notas.empty()) throw std::invalid_argument("Nenhuma nota selecionada.");
    const std::string tipo = tipo_das_notas(notas);
    const ConfTipo* conf = CONF(tipo);
    if (!conf) throw std::invalid_argument("Não há relatório para o tipo de documento " + tipo + ".");
    const FuncaoLog log = log_dado ? log_dado : FuncaoLog([](const std::string& s) { std::cout << s << std::endl; });

    // 1. Rows, in document order; a document that fails gets a reduced row.
    std::vector<Linha> linhas;
    std::size_t eventos = 0;
    for (const Nota& n : notas) {
        if (nfse_core::eh_evento(n)) {
            ++eventos;
            continue;
        }
        try {
            // No XML becomes an empty view, which makes the row functions shown for NF-e and NFS-e
            // fall back on the stored record. `xml` owns the text, so it has to outlive the call
            // on the next line.
            std::optional<std::string> xml = ler_xml ? ler_xml(n) : std::nullopt;
            std::vector<Linha> dela = conf->extrator(n, xml ? std::string_view(*xml) : std::string_view());
            for (Linha& l : dela) linhas.push_back(std::move(l));
        } catch (const std::exception& e) {
            log("[Relatório] nota " + nfse_core::texto_de(n.numero) + ": " + e.what());
            // The reduced row has no date, so it sorts to the end, and no value, so it adds
            // nothing to the totals. On the second sheet it falls under the issuer with blank name
            // and document.
            Linha l;
            l["Número"] = n.numero ? Valor(*n.numero) : Valor();
            l["Chave de Acesso"] = n.chave ? Valor(*n.chave) : Valor();
            linhas.push_back(std::move(l));
        }
    }

    if (eventos == notas.size()) throw std::invalid_argument(MSG_SO_EVENTOS);
    if (eventos > 0) log("[Relatório] " + std::to_string(eventos) + " evento(s) deixado(s) de fora do relatório.");

    // 2. Order of emission.
    {
        // Keys are computed once and sorted together with the row's index, so the large rows are
        // moved a single time each. The sort is stable: rows with equal keys keep the order in
        // which the documents were given.
        std::vector<std::pair<Chave, std::size_t>> chaves;
        chaves.reserve(linhas.size());
        for (std::size_t i = 0; i < linhas.size(); ++i) chaves.emplace_back(chave_de(linhas[i]), i);
        std::stable_sort(chaves.begin(), chaves.end(), [](const auto& a, const auto& b) {
            if (a.first.emissao != b.first.emissao) return a.first.emissao < b.first.emissao;
            if (a.first.numero != b.first.numero) return a.first.numero < b.first.numero;
            return a.first.item < b.first.item;
        });
        std::vector<Linha> ordenadas;
        ordenadas.reserve(linhas.size());
        for (const auto& [_, i] : chaves) ordenadas.push_back(std::move(linhas[i]));
        linhas = std::move(ordenadas);
    }

    const auto N = static_cast<std::uint32_t>(linhas.size());
    const auto ncol = static_cast<std::uint16_t>(conf->ncolunas);
    // Besides the N rows there are four others: title, blank line, header and TOTAL. N = 1048572
    // still fits exactly. The test comes before Pasta is made, so no temporary file is created in
    // vain.
    if (N + 4 > planilha::MAX_LINHAS)
        throw planilha::ErroSaida("O relatório passaria do limite de 1.048.576 linhas do Excel; selecione menos notas.");

    planilha::Pasta pasta(caminho);
    planilha::Estilo e_titulo;
    e_titulo.negrito = true;
    e_titulo.tamanho = 12;
    e_titulo.cor = AZUL;
    planilha::Estilo e_cab;
    e_cab.negrito = true;
    e_cab.cor = BRANCO;
    e_cab.fundo = AZUL;
    e_cab.borda = BORDA;
    // The first sheet's header adds centring and wrapping to the plain header style, which the
    // second sheet uses as it is.
    planilha::Estilo e_cab1 = e_cab;
    e_cab1.horizontal = planilha::Horizontal::centro;
    e_cab1.centro_vertical = true;
    e_cab1.quebrar = true;
    planilha::Estilo e_total;
    e_total.negrito = true;
    planilha::Estilo e_total_m = e_total;
    e_total_m.formato = tipo_coluna('m').formato;

    // 3. Sheet one.
    planilha::Folha& f1 = pasta.folha("Relatório");
    f1.texto(0, 0,
             "Dorvalen — Relatório de " + nome_tipo(tipo) + "  ·  " + std::to_string(notas.size() - eventos) +
                 " documento(s), " + std::to_string(N) +
                 " linha(s)  ·  gerado em " + dorvalen::relogio::hora_local("%d/%m/%Y %H:%M"),
             e_titulo);
    // Counted from 0, so the header is row 3 in Excel and the data begins in row 4. The 4 and 3 +
    // N in the formula and the 3 frozen rows below depend on this value and must change with it.
    const std::uint32_t cab = 2;
    for (std::uint16_t j = 0; j < ncol; ++j) f1.texto(cab, j, conf->colunas[j].titulo, e_cab1);
    f1.altura(cab, 30);

    // The two formats of each column (plain, shaded), made once.
    std::vector<planilha::Formato> simples(ncol), faixa(ncol);
    for (std::uint16_t j = 0; j < ncol; ++j) {
        planilha::Estilo e;
        e.formato = tipo_coluna(conf->colunas[j].tipo).formato;
        e.borda = BORDA;
        simples[j] = pasta.formato(e);
        // The same style with a fill added, so both formats of a column differ in background
        // alone.
        e.fundo = CINZA;
        faixa[j] = pasta.formato(e);
    }
    std::vector<double> somas(ncol, 0.0);
    for (std::uint32_t k = 1; k <= N; ++k) {
        const Linha& l = linhas[k - 1];
        const std::uint32_t r = cab + k;
        for (std::uint16_t j = 0; j < ncol; ++j) {
            const Valor& v = valor_em(l, conf->colunas[j].titulo);
            // k counts from 1, so the second data row is the first shaded one.
            escrever_valor(f1, r, j, v, k % 2 == 0 ? faixa[j] : simples[j]);
            if (conf->colunas[j].tipo == 'm') {
                // The sum is kept next to the cells because the TOTAL formula is stored with its
                // result, and a viewer that does not recalculate shows that number.
                if (const auto* d = std::get_if<double>(&v)) somas[j] += *d;
            }
        }
    }
    const std::uint32_t total = cab + N + 1;
    // The label takes the first column, so a column table must not begin with an 'm' column, whose
    // formula would replace it.
    f1.texto(total, 0, "TOTAL", e_total);
    for (std::uint16_t j = 0; j < ncol; ++j) {
        if (conf->colunas[j].tipo != 'm') continue;
        const std::string letras = planilha::letras_coluna(j + 1);
        // Function 9 of SUBTOTAL sums only the rows the filter leaves visible. For NFS-e with N =
        // 3, "V. Total" is the ninth column, so the formula is =SUBTOTAL(9,I4:I6) and stands in
        // row 7.
        f1.formula(total, j, "=SUBTOTAL(9," + letras + "4:" + letras + std::to_string(3 + N) + ")", somas[j],
                   e_total_m);
    }
    for (std::uint16_t j = 0; j < ncol; ++j) f1.largura(j, largura_de(conf->colunas[j]));
    // The range ends at the last data row, which keeps TOTAL from being filtered or sorted with
    // the data.
    f1.filtro(cab, 0, cab + N, static_cast<std::uint16_t>(ncol - 1));
    f1.congelar(3, 0);

    // 4. Sheet two: per issuer.
    std::vector<Emissor> emissores;
    // Maps name and document together to a position in `emissores`, so one CNPJ written under two
    // names gives two lines. Positions are stored instead of pointers because the vector grows
    // during the loop.
    std::map<std::pair<std::string, std::string>, std::size_t> indice;
    for (std::size_t i = 0; i < linhas.size(); ++i) {
        const Linha& l = linhas[i];
        std::pair<std::string, std::string> chave{texto_em(l, conf->coluna_nome), texto_em(l, conf->coluna_doc)};
        // The current size is exactly the position a new issuer gets from the push_back that
        // follows; for a known issuer the value is ignored.
        auto [it, novo] = indice.try_emplace(chave, emissores.size());
        if (novo) emissores.push_back({chave.first, chave.second, 0.0, {}});
        Emissor& em = emissores[it->second];
        // Two items of 100 and 50 under one key bring the total to 150 and leave the document
        // count at 1. A row without a value adds 0.
        em.total += numero_em(l, conf->coluna_valor).value_or(0.0);
        const std::string acesso = texto_em(l, "Chave de Acesso");
        // A row without a key is a document of its own ("\x01" never opens a key).
        em.docs.insert(acesso.empty() ? "\x01" + std::to_string(i) : acesso);
    }
    // Equal totals stay in order of first appearance, which follows the emission order of the
    // rows. Sorting makes the positions in `indice` stale, so the map must not be used from here
    // on.
    std::stable_sort(emissores.begin(), emissores.end(),
                     [](const Emissor& a, const Emissor& b) { return a.total > b.total; });

    planilha::Folha& f2 = pasta.folha("Por emitente");
    const char* titulos2[] = {"Emitente / prestador", "CNPJ/CPF", "Qtd. documentos", "Valor total"};
    for (std::uint16_t j = 0; j < 4; ++j) f2.texto(0, j, titulos2[j], e_cab);
    planilha::Estilo e_borda;
    e_borda.borda = BORDA;
    planilha::Estilo e_borda_m = e_borda;
    e_borda_m.formato = tipo_coluna('m').formato;
    double soma_docs = 0, soma_valor = 0;
    const auto M = static_cast<std::uint32_t>(emissores.size());
    // Issuer i goes to row i + 1, below the header. The two sums grow alongside and become the
    // stored results of the formulas below.
    for (std::uint32_t i = 0; i < M; ++i) {
        const Emissor& em = emissores[i];
        f2.texto(i + 1, 0, em.nome, e_borda);
        f2.texto(i + 1, 1, em.doc, e_borda);
        f2.numero(i + 1, 2, static_cast<double>(em.docs.size()), e_borda);
        f2.numero(i + 1, 3, em.total, e_borda_m);
        soma_docs += static_cast<double>(em.docs.size());
        soma_valor += em.total;
    }
    f2.texto(M + 1, 0, "TOTAL", e_total);
    // With M = 2 the issuers fill rows 2 and 3, and row 4 gets =SUM(C2:C3). This sheet has no
    // filter, so a plain SUM will do.
    f2.formula(M + 1, 2, "=SUM(C2:C" + std::to_string(M + 1) + ")", soma_docs, e_total);
    f2.formula(M + 1, 3, "=SUM(D2:D" + std::to_string(M + 1) + ")", soma_valor, e_total_m);
    const double larguras2[] = {44, 22, 16, 16};
    for (std::uint16_t j = 0; j < 4; ++j) f2.largura(j, larguras2[j]);
    f2.congelar(1, 0);
    if (tipo == "NFE") {
        planilha::Estilo e_nota;
        e_nota.italico = true;
        e_nota.cor = NOTA;
        // Placed two rows below TOTAL, so a blank line separates the remark from the table.
        f2.texto(M + 3, 0, "Obs.: valores da NF-e somados pelo total dos ITENS (vProd), sem frete/IPI/ST.", e_nota);
    }

    // Everything so far was held in memory: an exception thrown earlier leaves the file at
    // `caminho` as it was.
    pasta.salvar();
    return {tipo, notas.size() - eventos, N, eventos};
}

}  // namespace relatorios
