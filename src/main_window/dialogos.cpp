#include "main_window/dialogos.hpp"

#include "ui_kit/sim_nao.hpp"
#include "ui_kit/tk.hpp"

namespace janela {

void DialogosTk::caixa(const char* icone, const std::string& titulo, const std::string& mensagem) {
    tk_("tk_messageBox", "-parent", dono_, "-icon", icone, "-type", "ok", "-title", titulo, "-message", mensagem);
}

void DialogosTk::info(const std::string& t, const std::string& m) { caixa("info", t, m); }
void DialogosTk::aviso(const std::string& t, const std::string& m) { caixa("warning", t, m); }
void DialogosTk::erro(const std::string& t, const std::string& m) { caixa("error", t, m); }

bool DialogosTk::sim_nao(const std::string& t, const std::string& m) {
    return visual::perguntar(tk_, t, m, {dono_, "question", std::nullopt});
}

std::optional<std::string> DialogosTk::escolher_pasta(const std::string& titulo) {
    std::string r = tk_("tk_chooseDirectory", "-parent", dono_, "-title", titulo);
    if (r.empty()) return std::nullopt;
    return r;
}

std::optional<std::string> DialogosTk::abrir_arquivo(const std::string& titulo, const TiposArquivo& tipos,
                                                    const std::string& dono) {
    visual::Lista filtros;
    for (const auto& [rotulo, padroes] : tipos) filtros.push_back(tk_.juntar({rotulo, padroes}));
    std::string r = tk_("tk_getOpenFile", "-parent", dono.empty() ? dono_ : dono, "-title", titulo, "-filetypes",
                        visual::Lista(filtros));
    if (r.empty()) return std::nullopt;
    return r;
}

void DialogosTk::aviso_de(const std::string& dono, const std::string& titulo, const std::string& mensagem) {
    tk_("tk_messageBox", "-parent", dono.empty() ? dono_ : dono, "-icon", "warning", "-type", "ok", "-title", titulo,
        "-message", mensagem);
}

}  // namespace janela
