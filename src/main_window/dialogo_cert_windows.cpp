#include "main_window/dialogo_cert_windows.hpp"

#include <algorithm>
#include <string_view>

#include "application/lista_certificados.hpp"
#include "ui_kit/tema.hpp"
#include "ui_kit/tk.hpp"

namespace janela {

namespace {

struct Coluna {
    const char* nome;
    const char* titulo;
    int largura;
};
constexpr Coluna COLUNAS[] = {
    {"titular", "Titular", 300},
    {"doc", "CNPJ/CPF", 130},
    {"validade", "Válido até", 90},
    {"emissor", "Emissor", 260},
};

// Room a cell takes beside its text (the cell's padding on both sides).
constexpr int FOLGA_CELULA = 16;

// Gives the grab back to `janela` when it still exists.
void devolver_grab(visual::Tk& tk, const std::string& janela) {
    if (janela.empty()) return;
    try {
        if (tk.existe(janela)) tk("grab", "set", janela);
    } catch (const visual::ErroTk&) {
    }
}

}  // namespace

DialogCertWindows::DialogCertWindows(visual::Tk& tk, const std::string& master, Dialogos* dialogos, Listar listar)
    : tk_(tk), listar_(std::move(listar)) {
    janela_ = tk_.novo_caminho(master, "cert");
    tk_("toplevel", janela_);
    tk_("wm", "title", janela_, "Certificado instalado no Windows");
    // Tk's own boxes are made afresh so that they belong to the picker, not
    // to the window the caller's boxes belong to.
    dialogos_ = dynamic_cast<DialogosTk*>(dialogos) ? nullptr : dialogos;
    if (!dialogos_) dialogos_ = (dialogos_proprio_ = std::make_unique<DialogosTk>(tk_, janela_)).get();

    tk_("wm", "transient", janela_, master);
    try {
        const visual::Lista atuais = tk_.lista("grab", "current", master);
        if (!atuais.empty()) grab_anterior_ = atuais.front();
    } catch (const visual::ErroTk&) {
    }
    tk_.ao_destruir(janela_, [&tk = tk_, anterior = grab_anterior_] { devolver_grab(tk, anterior); });
    // A grab needs the window viewable; Tk maps it at idle time.
    tk_.atualizar_ociosos();
    try {
        tk_("grab", "set", janela_);
    } catch (const visual::ErroTk&) {
    }

    const std::string fr = janela_ + ".fr";
    tk_("ttk::frame", fr, "-padding", 10);
    tk_("pack", fr, "-fill", "both", "-expand", 1);
    tk_("ttk::label", fr + ".rotulo", "-text", "Conecte o token/cartão e escolha o certificado da empresa:");
    tk_("pack", fr + ".rotulo", "-anchor", "w");

    tv = fr + ".tv";
    visual::Lista nomes;
    for (const Coluna& c : COLUNAS) nomes.emplace_back(c.nome);
    tk_("ttk::treeview", tv, "-columns", nomes, "-show", "headings", "-height", 8, "-selectmode", "browse");
    // The masked CNPJ and a date with " (vencido)" are shown whole: their
    // columns are at least as wide as those texts in the list's font.
    const visual::Lista fonte = visual::fonte(tk_, 10);
    auto largura_de = [&](const char* amostra) {
        return static_cast<int>(tk_.inteiro("font", "measure", fonte, amostra)) + FOLGA_CELULA;
    };
    for (const Coluna& c : COLUNAS) {
        int largura = c.largura;
        if (std::string_view(c.nome) == "doc") largura = std::max(largura, largura_de("00.000.000/0000-00"));
        if (std::string_view(c.nome) == "validade") largura = std::max(largura, largura_de("00/00/0000 (vencido)"));
        tk_(tv, "heading", c.nome, "-text", c.titulo);
        tk_(tv, "column", c.nome, "-width", largura, "-minwidth", largura, "-anchor", "w");
    }
    tk_("pack", tv, "-fill", "both", "-expand", 1, "-pady", 6);
    tk_("bind", tv, "<Double-1>", tk_.comando_de(tv, [this] { _ok(); }));

    const std::string botoes = fr + ".botoes";
    tk_("ttk::frame", botoes);
    tk_("pack", botoes, "-fill", "x");
    w_atualizar = botoes + ".atualizar";
    w_cancelar = botoes + ".cancelar";
    w_ok = botoes + ".ok";
    tk_("ttk::button", w_atualizar, "-text", "Atualizar lista", "-command", tk_.comando_de(w_atualizar, [this] { _carregar(); }));
    tk_("pack", w_atualizar, "-side", "left");
    tk_("ttk::button", w_cancelar, "-text", "Cancelar", "-command", tk_.comando_de(w_cancelar, [this] { fechar(); }));
    tk_("pack", w_cancelar, "-side", "right", "-padx", 4);
    tk_("ttk::button", w_ok, "-text", "OK", "-command", tk_.comando_de(w_ok, [this] { _ok(); }));
    tk_("pack", w_ok, "-side", "right", "-padx", 4);

    _certs.clear();
    _carregar();
}

DialogCertWindows::~DialogCertWindows() {
    *vivo_ = false;
    fechar();
}

bool DialogCertWindows::aberta() const { return tk_.existe(janela_); }

void DialogCertWindows::esperar() {
    if (aberta()) tk_("tkwait", "window", janela_);
}

void DialogCertWindows::fechar() {
    try {
        if (aberta()) tk_("destroy", janela_);
    } catch (const visual::ErroTk&) {
    }
}

void DialogCertWindows::_carregar() {
    const visual::Lista linhas = tk_.lista(tv, "children", "");
    if (!linhas.empty()) tk_(tv, "delete", linhas);
    try {
        _certs = listar_();
    } catch (const std::exception& e) {
        dialogos_->erro(std::string(aplicacao::TITULO_CERTIFICADO), std::string(aplicacao::MSG_LOJA_FALHOU) + e.what());
        _certs.clear();
    }
    for (std::size_t i = 0; i < _certs.size(); ++i) {
        const auto v = aplicacao::linha_certificado(_certs[i]);
        tk_(tv, "insert", "", "end", "-id", std::to_string(i), "-values", visual::Lista(v.begin(), v.end()));
    }
    if (_certs.empty())
        dialogos_->info(std::string(aplicacao::TITULO_CERTIFICADO), std::string(aplicacao::MSG_LOJA_VAZIA));
}

void DialogCertWindows::_ok() {
    const visual::Lista sel = tk_.lista(tv, "selection");
    if (sel.empty()) return;
    std::size_t pos = 0;
    try {
        pos = static_cast<std::size_t>(std::stoul(sel.front()));
    } catch (const std::exception&) {
        return;
    }
    if (pos >= _certs.size()) return;
    const certificado::CertificadoInstalado c = _certs[pos];
    if (c.vencido) {
        const auto vivo = vivo_;
        const bool sim =
            dialogos_->sim_nao(std::string(aplicacao::TITULO_CERTIFICADO), std::string(aplicacao::PERGUNTA_VENCIDO));
        if (!*vivo || !aberta() || !sim) return;
    }
    escolhido = c;
    fechar();
}

}  // namespace janela
