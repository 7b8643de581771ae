#pragma once
// One Tk per test process, named as the program names it; each test gets a
// temporary HOME and data folder, boxes answered by a recorder, the
// platform pointed at folders of its own and a virtual clock. The window is
// the root window, so a test that closes it must be the last of its process
// (ctest runs each test in a process of its own).
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/temporizador.hpp"
#include "config/registros.hpp"
#include "main_window/app.hpp"
#include "main_window/widgets_janela_interno.hpp"
#include "apoio/apoio_testes.hpp"

namespace teste_janela {

visual::Tk& tk();
// Ends the shared Tk (its windows and interpreter) while its display still
// runs: a test program that stops its own X server calls it first.
void fechar_tk();
std::vector<std::string>& erros_de_fundo();

struct DialogosTeste : janela::Dialogos {
    struct Caixa {
        std::string tipo, titulo, mensagem;
    };
    std::vector<Caixa> caixas;
    std::deque<bool> respostas;                     // yes/no answers, in order (none left: "Não")
    // When set, answers the yes/no questions in place of `respostas` (a test that shows the real one).
    std::function<bool(const std::string& titulo, const std::string& mensagem)> perguntar;
    std::deque<std::optional<std::string>> pastas;  // folder chooser answers
    std::deque<std::optional<std::string>> arquivos;  // save/open file chooser answers, in order
    std::vector<janela::PedidoSalvar> pedidos_salvar;  // what each save chooser was opened with
    std::vector<janela::PedidoAbrir> pedidos_abrir;
    std::vector<std::string> pastas_iniciais;          // the starting folder of each folder chooser
    void info(const std::string& t, const std::string& m) override { caixas.push_back({"info", t, m}); }
    void aviso(const std::string& t, const std::string& m) override { caixas.push_back({"aviso", t, m}); }
    void erro(const std::string& t, const std::string& m) override { caixas.push_back({"erro", t, m}); }
    bool sim_nao(const std::string& t, const std::string& m) override;
    // Taken from `cancelar_pergunta` first when set: true there cancels the
    // question (Escape); else answered as sim_nao.
    std::deque<bool> cancelar_pergunta;
    std::optional<bool> sim_nao_ou_cancelar(const std::string& t, const std::string& m) override;
    std::optional<std::string> escolher_pasta(const std::string& t) override;
    std::optional<std::string> escolher_pasta_em(const std::string& t, const std::string& inicial) override;
    std::optional<std::string> salvar_arquivo(const janela::PedidoSalvar& p) override;
    std::optional<std::string> abrir_arquivo(const janela::PedidoAbrir& p) override;
};

struct PlataformaTeste : janela::PlataformaJanela {
    std::filesystem::path modulo, programa;
    bool loja = false;
    std::vector<std::string> abertos;       // what the shell was given
    std::vector<std::string> no_navegador;  // what the web browser was given
    bool shell_abre = true, navegador_abre = true;
    std::filesystem::path pasta_modulo() override { return modulo; }
    std::filesystem::path pasta_programa() override { return programa; }
    bool empacotado() override { return loja; }
    bool abrir(const std::string& alvo) override {
        abertos.push_back(alvo);
        return shell_abre;
    }
    bool abrir_navegador(const std::string& endereco) override {
        no_navegador.push_back(endereco);
        return navegador_abre;
    }
};

class JanelaTeste : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes config.json as the file holds it.
    void gravar_config(const configuracao::Json& cfg);
    configuracao::Json config_gravada();
    janela::App& abrir();
    // Takes the window's widgets and the App down, leaving the root for the next one.
    void desmontar();
    // Maps the window and waits until it shows.
    void mostrar();
    // `import -window root` into build/NOME.
    bool capturar(const std::string& nome);
    // The labels of a menu's entries, separators left out, in order.
    std::vector<std::string> rotulos_do_menu(const std::string& menu);
    // Runs a program (xprop and such) and returns its standard output.
    std::string saida_de(const std::vector<std::string>& argv);

    visual::Tk& tk_ = tk();
    teste::AmbienteTemporario amb;
    std::filesystem::path dados;
    DialogosTeste dialogos;
    PlataformaTeste plat;
    aplicacao::TemporizadorManual relogio;
    // The maker API's summary the beacons get (none unless a test says).
    std::function<std::optional<nlohmann::ordered_json>()> consulta_farol = [] {
        return std::optional<nlohmann::ordered_json>();
    };
    std::unique_ptr<janela::App> app;
};

}  // namespace teste_janela
