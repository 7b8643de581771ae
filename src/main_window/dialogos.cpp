/*
 * Puts the program's questions to the user through Tk's own message boxes and file choosers, and
 * through the kit's dialog for yes/no questions. Each call waits for the answer and returns it
 * directly, so the caller's next line runs after the box has closed. Choosers give back only a
 * path, and Tk's empty reply for a cancelled one becomes none. The boxes belong to `dono_` unless
 * the request names another window.
 */
#include "main_window/dialogos.hpp"

#include "ui_kit/sim_nao.hpp"
#include "ui_kit/tk.hpp"

namespace janela {

// There is only an OK button, so the reply carries nothing and is dropped.
void DialogosTk::caixa(const char* icone, const std::string& titulo, const std::string& mensagem) {
    tk_("tk_messageBox", "-parent", dono_, "-icon", icone, "-type", "ok", "-title", titulo, "-message", mensagem);
}

void DialogosTk::info(const std::string& t, const std::string& m) { caixa("info", t, m); }
void DialogosTk::aviso(const std::string& t, const std::string& m) { caixa("warning", t, m); }
void DialogosTk::erro(const std::string& t, const std::string& m) { caixa("error", t, m); }

bool DialogosTk::sim_nao(const std::string& t, const std::string& m) {
    return visual::perguntar(tk_, t, m, {dono_, "question", std::nullopt});
}

std::optional<bool> DialogosTk::sim_nao_ou_cancelar(const std::string& t, const std::string& m) {
    return visual::sim_nao_ou_cancelar(tk_, t, m, {dono_, "question", std::nullopt});
}

std::optional<std::string> DialogosTk::escolher_pasta(const std::string& titulo) {
    std::string r = tk_("tk_chooseDirectory", "-parent", dono_, "-title", titulo);
    if (r.empty()) return std::nullopt;
    return r;
}

namespace {

// -filetypes takes a list of pairs. Joining each label with its patterns first keeps the pair as
// one element, where a flat list would mix labels and patterns.
visual::Lista tipos_tk(visual::Tk& tk, const std::vector<TipoArquivo>& tipos) {
    visual::Lista l;
    for (const TipoArquivo& t : tipos) l.push_back(tk.juntar({t.nome, t.padrao}));
    return l;
}

std::optional<std::string> resposta(std::string r) {
    if (r.empty()) return std::nullopt;
    return r;
}

}  // namespace

std::optional<std::string> DialogosTk::escolher_pasta_em(const std::string& titulo, const std::string& inicial) {
    // An empty folder leaves -initialdir out altogether, so Tk picks the starting place.
    if (inicial.empty()) return escolher_pasta(titulo);
    return resposta(tk_("tk_chooseDirectory", "-parent", dono_, "-title", titulo, "-initialdir", inicial));
}

// Optional settings are added only when filled. A request with just a title and ".zip" sends
// -parent, -title and -defaultextension, and nothing else.
std::optional<std::string> DialogosTk::salvar_arquivo(const PedidoSalvar& p) {
    std::vector<visual::Arg> palavras{"tk_getSaveFile", "-parent", dono_, "-title", p.titulo};
    if (!p.pasta_inicial.empty()) palavras.insert(palavras.end(), {"-initialdir", p.pasta_inicial});
    if (!p.nome_inicial.empty()) palavras.insert(palavras.end(), {"-initialfile", p.nome_inicial});
    if (!p.extensao.empty()) palavras.insert(palavras.end(), {"-defaultextension", p.extensao});
    if (!p.tipos.empty()) palavras.insert(palavras.end(), {"-filetypes", tipos_tk(tk_, p.tipos)});
    return resposta(tk_.chamar(palavras));
}

std::optional<std::string> DialogosTk::abrir_arquivo(const PedidoAbrir& p) {
    // A chooser opened from a dialog should name that dialog as its parent, so that it stays above
    // it and not merely above `dono_`.
    std::vector<visual::Arg> palavras{"tk_getOpenFile", "-parent", p.dono.empty() ? dono_ : p.dono, "-title", p.titulo};
    if (!p.pasta_inicial.empty()) palavras.insert(palavras.end(), {"-initialdir", p.pasta_inicial});
    if (!p.tipos.empty()) palavras.insert(palavras.end(), {"-filetypes", tipos_tk(tk_, p.tipos)});
    return resposta(tk_.chamar(palavras));
}

// Doesn't go through caixa, which ties its box to `dono_`; an empty `dono` falls back to that same
// window.
void DialogosTk::aviso_de(const std::string& dono, const std::string& titulo, const std::string& mensagem) {
    tk_("tk_messageBox", "-parent", dono.empty() ? dono_ : dono, "-icon", "warning", "-type", "ok", "-title", titulo,
        "-message", mensagem);
}

}  // namespace janela
