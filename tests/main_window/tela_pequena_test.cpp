// The window on a 1366×768 screen, the commonest laptop screen: a virtual X
// display of that size, started and stopped by this test program, with and
// without a work area published by a window manager. The window opens no
// larger than the area, every control of it is in view and on the screen,
// and a screenshot of the whole screen goes to build/.
// GoogleTest before Xlib, whose None macro would rename its types.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tk.h>
#include <unistd.h>

#include "janela_cabe.hpp"
#include "platform/processo.hpp"

extern char** environ;

using namespace teste_janela;

namespace {

// An Xvfb of 1366×768 for the whole program, on a display number it picks
// itself; DISPLAY names it before the first window test creates Tk.
class Xvfb1366 : public ::testing::Environment {
public:
    void SetUp() override {
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        posix_spawn_file_actions_t ac;
        posix_spawn_file_actions_init(&ac);
        posix_spawn_file_actions_adddup2(&ac, p[1], 3);
        posix_spawn_file_actions_addopen(&ac, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&ac, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "3",  "-screen", "0",
                                      "1366x768x24",   "-nolisten",  "tcp"};
        std::vector<char*> c;
        for (auto& a : argv) c.push_back(a.data());
        c.push_back(nullptr);
        const int e = ::posix_spawn(&pid_, argv[0].c_str(), &ac, nullptr, c.data(), environ);
        posix_spawn_file_actions_destroy(&ac);
        ::close(p[1]);
        ASSERT_EQ(e, 0) << "Xvfb não iniciou";
        std::string numero;
        pollfd pf{p[0], POLLIN, 0};
        char ch;
        while (::poll(&pf, 1, 20000) > 0 && ::read(p[0], &ch, 1) == 1 && ch != '\n') numero += ch;
        ::close(p[0]);
        ASSERT_FALSE(numero.empty()) << "Xvfb não informou a tela";
        ::setenv("DISPLAY", (":" + numero).c_str(), 1);
    }
    void TearDown() override {
        if (pid_ <= 0) return;
        // Tk's windows go while their server still answers: a display that
        // vanishes under a live connection ends the program with an X I/O
        // error, and a non-zero exit, after every test has passed.
        fechar_tk();
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }

private:
    pid_t pid_ = -1;
};

[[maybe_unused]] ::testing::Environment* const g_xvfb = ::testing::AddGlobalTestEnvironment(new Xvfb1366);

// Publishes (or with `altura` 0 removes) the work area a window manager
// would: the screen less a panel at its foot.
void area_de_trabalho(visual::Tk& tk, int altura) {
    Tk_Window w = Tk_MainWindow(tk.interp());
    Display* d = Tk_Display(w);
    const Window raiz = RootWindow(d, Tk_ScreenNumber(w));
    const Atom prop = XInternAtom(d, "_NET_WORKAREA", False);
    if (altura == 0) {
        XDeleteProperty(d, raiz, prop);
    } else {
        const long v[4] = {0, 0, 1366, altura};
        XChangeProperty(d, raiz, prop, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(v), 4);
    }
    XSync(d, False);
}

class TelaPequena : public JanelaTeste {};

}  // namespace

TEST_F(TelaPequena, JanelaCabeNaTelaDe1366x768) {
    ASSERT_EQ(tk_.inteiro("winfo", "screenwidth", "."), 1366);
    ASSERT_EQ(tk_.inteiro("winfo", "screenheight", "."), 768);
    gravar_config({{"empresas", empresas_de_exemplo()},
                   {"pasta_dados", dados.string()},
                   {"auto_min", 30},
                   {"tutorial_visto", true}});
    // Without a window manager the whole screen; with one, its work area
    // (a panel of 40 pixels at the foot) less a title bar.
    struct Caso {
        int area;
        int linhas_log;  // the log's at that height: near the default's, or the minimum size's
        const char* captura;
        const char* captura_tour;
    } casos[] = {{0, 7, "janela-tela-1366x768.png", "janela-tour-empresa-tela-1366x768.png"},
                 {728, 3, "janela-tela-1366x768-painel.png", "janela-tour-empresa-tela-1366x768-painel.png"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.area);
        area_de_trabalho(tk_, c.area);
        desmontar();
        auto& a = abrir();
        preencher_notas(tk_, a, 40);
        tk_("wm", "deiconify", ".");
        tk_.processar_ate([&] { return tk_.booleano("winfo", "ismapped", "."); }, 300);
        tk_.atualizar();
        const std::string geo = tk_("wm", "geometry", ".");
        const int largura = std::stoi(geo.substr(0, geo.find('x')));
        const int altura = std::stoi(geo.substr(geo.find('x') + 1));
        EXPECT_EQ(largura, 1120) << geo;
        EXPECT_GE(altura, 660) << geo;
        EXPECT_LT(altura, 800) << geo;
        // Menu bar and window on the screen, within the area; the log pane too.
        const long long topo = tk_.inteiro("winfo", "rooty", ".");
        const long long fundo = topo + tk_.inteiro("winfo", "height", ".");
        const long long limite = c.area ? c.area - janela::ALTURA_TITULO : 768;
        EXPECT_LE(fundo, limite) << geo;
        EXPECT_GE(tk_.inteiro("winfo", "rooty", tk_("winfo", "toplevel", ".")), 0);
        EXPECT_LE(
            tk_.inteiro("winfo", "rooty", a.widgets().txt_log) + tk_.inteiro("winfo", "height", a.widgets().txt_log),
            limite);
        const auto falhas = controles_fora(tk_, a);
        EXPECT_TRUE(falhas.empty()) << juntar_linhas(falhas);
        EXPECT_GE(linhas_visiveis(tk_, a.widgets().tabela), 8u);
        // Both tables readable or reachable; the log as tall as the height
        // left allows.
        conferir_tabelas_e_log(tk_, a, c.linhas_log);
        std::cout << c.captura << ": " << geo << ", fundo da janela em " << fundo << ", "
                  << linhas_visiveis(tk_, a.widgets().tabela) << " linha(s) da tabela, "
                  << linhas_de_texto_visiveis(tk_, a.widgets().txt_log) << " linha(s) do log\n";
        tk_.atualizar();
        auto r =
            plataforma::executar({"/usr/bin/import", "-window", "root", std::string(DORVALEN_BUILD) + "/" + c.captura},
                                 std::chrono::seconds(30));
        EXPECT_TRUE(r.iniciado && r.codigo == 0);
        tour_da_empresa_e_teclado(tk_, a, relogio, c.captura_tour);
    }
    area_de_trabalho(tk_, 0);
}
