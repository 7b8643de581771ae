#include "ambiente_tk.hpp"

#include "ui_kit/tema.hpp"

namespace teste_ui {

namespace {
std::unique_ptr<visual::Tk> g_tk;
}

std::vector<std::string>& erros_de_fundo() {
    static std::vector<std::string> e;
    return e;
}

visual::Tk& tk() { return *g_tk; }

void AmbienteTk::SetUp() {
    g_tk = std::make_unique<visual::Tk>("teste_ui_kit");
    g_tk->definir_erro_de_fundo([](const std::string& m) { erros_de_fundo().push_back(m); });
    visual::aplicar_tema(*g_tk);
}

void AmbienteTk::TearDown() {
    // Left on purpose: detached workers of runner tests may still hold it.
    (void)g_tk.release();
}

void TesteTk::SetUp() { erros_de_fundo().clear(); }

void TesteTk::TearDown() {
    // The root outlives the test: handlers a test left on it (which may
    // point at the test's locals) go with the test.
    for (const auto& evento : tk_.lista("bind", ".")) tk_("bind", ".", evento, "");
    for (const auto& filho : tk_.lista("winfo", "children", ".")) {
        try {
            tk_("destroy", filho);
        } catch (const visual::ErroTk&) {
        }
    }
    tk_.atualizar();
}

void TesteTk::mostrar_raiz(const std::string& geometria) {
    tk_("wm", "geometry", ".", geometria);
    tk_("wm", "deiconify", ".");
    tk_.atualizar();
    const std::string tamanho = geometria.substr(0, geometria.find('+'));
    esperar([&] {
        return tk_.booleano("winfo", "ismapped", ".") &&
               tk_("winfo", "width", ".") + "x" + tk_("winfo", "height", ".") == tamanho;
    });
}

}  // namespace teste_ui

static ::testing::Environment* const g_ambiente = ::testing::AddGlobalTestEnvironment(new teste_ui::AmbienteTk);
