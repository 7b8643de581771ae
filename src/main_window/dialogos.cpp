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

}  // namespace janela
