#pragma once
// The program's main window: the Tk root window, with its menu, regions,
// log pane, timers, tips and tour. What it knows and decides lives in
// `aplicacao::EstadoApp` and the other GUI-free pieces; this class owns the
// widgets and wires them to that state. Each later subsystem's share of the
// window is a part of its own that `App` owns, adding its menu entries and
// timers at their places in the ordered tables.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/acoes.hpp"
#include "application/estado.hpp"
#include "application/fila.hpp"
#include "application/medidas.hpp"
#include "application/operacao.hpp"
#include "base/temporizador.hpp"
#include "application/temporizadores.hpp"
#include "main_window/dialogos.hpp"
#include "main_window/janela_partes.hpp"
#include "main_window/menu.hpp"
#include "main_window/plataforma_janela.hpp"
#include "store/armazenamento.hpp"
#include "store/trava_pasta.hpp"
#include "ui_kit/dicas.hpp"
#include "ui_kit/tk.hpp"
#include "ui_kit/tutorial.hpp"

namespace visual {
class Cabecalho;
}

namespace janela {

class Console;
class Navegador;
class Agendas;
class Atualizacao;
class Backups;
class Manifestacao;
class Empresas;
class RotinaEmail;
class EmailEntrada;

// What the window takes from outside; tests pass their own.
struct DependenciasApp {
    Dialogos* dialogos = nullptr;             // Tk's boxes when null
    PlataformaJanela* plataforma = nullptr;   // the real platform when null
    aplicacao::Temporizador* relogio = nullptr;  // Tk's `after` when null
    // The maker API's summary query of the beacons (the real one when empty).
    std::function<std::optional<nlohmann::ordered_json>()> consulta_farol;
    // How long closing waits for a worker still running before it lets it go.
    std::chrono::milliseconds espera_trabalhador{1500};
};

// The paths of the widgets the window's own files and the tests address
// (main_window/widgets_janela_interno.hpp); the parts get the few they need
// through their interfaces.
struct WidgetsJanela;

class Exportar;

class App {
public:
    static constexpr const char* RAIZ = ".";

    // Runs the start-up steps on this thread (the Tk thread) and returns once
    // the timers are armed. Throws when a step fails (the caller ends the
    // program with exit code 1).
    explicit App(visual::Tk& tk, const DependenciasApp& deps = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- state (in the order the constructor creates it) -----------------
    aplicacao::OperacaoRastreada operacao;  // fila, evento_parar and the tracked worker
    aplicacao::FilaMensagens& fila;
    std::unique_ptr<nfse_core::Armazenamento> arm;
    // The window's share of its data folder, held while the store is open.
    std::optional<nfse_core::TravaPasta> trava_pasta;
    aplicacao::EstadoApp estado;

    std::unique_ptr<visual::Variavel> var_pasta, var_recebidas, var_auto, var_auto_min, var_dicas;
    std::unique_ptr<visual::Dicas> dicas;
    std::weak_ptr<visual::Tutorial> _tour;  // the running first-steps tour, if any
    std::unique_ptr<Agendas> agendas;       // the companies' scheduled tasks
    std::unique_ptr<visual::Variavel> var_email_entrada, var_backup_dias;
    // ---- the window's parts ----------------------------------------------
    std::unique_ptr<Backups> backups;
    std::unique_ptr<Atualizacao> atualizacao;

    std::unique_ptr<visual::Variavel> var_f_ini, var_f_fim, var_f_busca, var_f_papel, var_f_empresa, var_f_modelo;

    // ---- the window's parts ----------------------------------------------
    std::unique_ptr<Empresas> cadastro;  // company list and company dialog
    std::unique_ptr<Console> console;    // download console, automatic mode, watcher, beacons
    std::unique_ptr<Navegador> navegador;  // filters, document table, view/print, folder import

    // The paths of the widgets, as the window built them (for the window's
    // own files and the tests, which include widgets_janela_interno.hpp).
    const WidgetsJanela& widgets() const { return w_; }
    // The header band (null until the window has built it).
    const visual::Cabecalho* cabecalho() const { return cab_.get(); }

    // ---- the main window's operations ------------------------------------
    void _definir_icone();
    void _montar_menu();
    // The size the window opens with (1120 by 800, within the screen's usable area).
    void _tamanho_inicial();
    void _montar_ui();
    void _abrir_armazenamento();
    void _agendar_auto();
    void _toggle_auto();
    void _aplicar_dicas();
    void _toggle_dicas();
    void _mostrar_dica_farol(const std::string& chave, const std::string& w);
    void _log(const std::string& msg);
    void _sobre();
    std::string _texto_sobre();
    void _abrir_pasta();
    void _parar();
    void _recarregar();
    visual::Resposta _click_tabela(const visual::Lista& xy);
    void _escolher_pasta();
    std::string _pasta_programa();
    void _tutorial(bool manual);
    void _tutorial_inicial();
    void _tutorial_cadastro();
    bool quer_tutorial_empresa();
    void _fim_tutorial_empresa(bool pulou);
    configuracao::Configuracao _config_dict(bool incluir_senhas = false) const;
    void _persistir_config();
    // Saves; a failure is shown in an error box instead of reaching the
    // caller. True when the configuration was saved.
    bool _salvar_ou_avisar();
    void _ao_fechar();
    // Applies one company's schedule to its scheduled task (see Agendas).
    bool _aplicar_agenda(const configuracao::Empresa& emp, bool avisar = true);
    // The e-mail settings dialog and what its result changes (dialogo_email.cpp).
    void _config_email();

    // ---- what the tables and tests read ----------------------------------
    aplicacao::TabelaTemporizadores& temporizadores() { return temporizadores_; }
    const std::vector<std::string>& temporizadores_armados() const { return armados_; }
    const std::vector<EntradaMenu>& tabela_menu(const std::string& menu) const { return tabelas_menu_.at(menu); }
    aplicacao::Temporizador& relogio() { return *relogio_; }
    Dialogos& dialogos() { return *dialogos_; }
    PlataformaJanela& plataforma() { return *plataforma_; }
    visual::Tk& tk() { return tk_; }
    // True once `_ao_fechar` has destroyed the window.
    bool fechada() const { return fechada_; }
    // The icon file the window took, if any.
    const std::optional<std::string>& icone_usado() const { return icone_; }

    // Set by the window from the parts that own the work, as it builds them:
    // the document table's reload after the data folder changes, and what
    // the end of a tracked operation refreshes besides the buttons (the
    // table and the beacon).
    std::function<void()> ao_recarregar;
    std::function<void()> ao_fim_operacao;
    // Runs at each automatic-download tick while automatic mode is on and
    // no operation runs (the download console sets it).
    std::function<void()> ao_tick_auto;
    // The export and report commands (menu "Arquivo" and their buttons).
    std::unique_ptr<Exportar> exportar;
    // The commands of every button, menu entry and binding of the window,
    // by the name of the window operation they run ("_baixar_click",
    // "_visualizar_lote(true)" …): each is registered once, by the part whose
    // work it is (the window registers its own), and a menu entry and a
    // button for the same work name the same action. The names are the table
    // NOMES_ACOES (app.cpp): wiring a widget to any other name throws, and
    // the window does not start while one of them has no registration.
    static const std::vector<std::string>& NOMES_ACOES();
    aplicacao::AcoesNomeadas<std::function<void()>> acoes{NOMES_ACOES()};
    // The same for handlers that take arguments: "_mask_data" (widget, key),
    // "_visualizar_nfse" (x, y), "_ordenar" (column), "_marcar" (row id).
    static const std::vector<std::string>& NOMES_ACOES_EVENTO();
    aplicacao::AcoesNomeadas<std::function<void(const visual::Lista&)>> acoes_evento{NOMES_ACOES_EVENTO()};

    // The window's parts, each registering its actions in the tables above.
    std::unique_ptr<Manifestacao> manifestacao;  // "✍ Manifestar…"
    // The monthly e-mail to the accountant (its timer row is armed below).
    std::unique_ptr<RotinaEmail> rotina_email;
    // The mailbox import: its menu entry and its four-hourly timer.
    std::unique_ptr<EmailEntrada> email_entrada;

    // The busy display, the one place its widgets are set: the download and
    // stop buttons enabled or not, and the status line's text. Each does
    // nothing while its widget is not there.
    void _liberar_baixar(bool livre);
    void _liberar_parar(bool livre);
    void _mostrar_status(const std::string& texto);
    // The rows selected in the document table (none while it is not there).
    std::vector<std::string> _linhas_selecionadas();

    // Puts the work area's divider where its height has it (the rule of
    // application/medidas.hpp): the table's rows and the log's lines. A
    // divider the user dragged stays until the height changes, unless
    // `sempre`.
    void _manter_linhas_da_tabela(bool sempre = false);

private:
    // The records every part's interface is built from.
    JanelaComum _comum();
    PainelOcupado _painel_ocupado();
    void _criar_variaveis();
    // Registers the window's own actions (the data folder's chooser, stop,
    // automatic mode, reload, saving, the e-mail settings, the tours, tips,
    // about and closing) in `acoes`.
    void _registrar_acoes();
    void _armar_temporizadores();
    void _tratar_mensagem(const aplicacao::MensagemFila& m);
    void _tick_auto();
    void _montar_cabecalho();
    void _montar_empresas();
    void _montar_pasta();
    void _montar_console();
    void _montar_ferramentas();
    void _montar_filtros();
    void _montar_tabela();
    void _montar_log();
    std::vector<visual::PassoTutorial> _passos_tutorial(bool tem_emp);
    std::vector<std::pair<std::string, std::string>> _textos_dicas() const;
    std::function<void()> _acao(const std::string& nome);
    // The handler named `nome` in `acoes_evento`, as a widget's command;
    // throws aplicacao::ErroAcao for a name the table does not hold.
    std::function<void(const visual::Lista&)> _evento(const std::string& nome);
    void _rolagem(const std::string& alvo, const std::string& barra);
    // A horizontal scroll bar shown only while `alvo` is wider than its
    // window; `mostrar` puts it back in its place.
    void _rolagem_horizontal(const std::string& alvo, const std::string& barra, std::function<void()> mostrar);
    // Columns whose widths follow the table's width. Each: id, its share of
    // the width beyond the minimums (0: none), the texts it must show whole
    // in its cells, and whether its heading carries the sort arrow.
    struct ColunaLarga {
        std::string id;
        int base;
        std::vector<std::string> amostras;
        bool seta;
    };
    void _colunas_pela_largura(const std::string& arvore, const std::vector<ColunaLarga>& colunas);
    void _ajustar_colunas(const std::string& arvore);
    // The log keeps its newest line in view when its pane changes size,
    // unless the user scrolled back to read.
    void _log_segue_o_fim();
    // Buttons packed left to right, each running the named action.
    using BotaoAcao = std::tuple<std::string*, const char*, const char*, const char*>;  // member, name, text, action
    // Packed into `linha` (one of the region's lines) when given, else into `quadro`.
    void _botoes_a_esquerda(const std::string& quadro, const std::vector<BotaoAcao>& botoes,
                            const std::string& linha = {});
    std::unique_ptr<visual::Variavel> _variavel(const std::string& inicial, std::function<void(const std::string&)> ao_mudar);
    bool _bool(const std::string& v) const;

    visual::Tk& tk_;
    std::unique_ptr<WidgetsJanela> widgets_;
    WidgetsJanela& w_;  // *widgets_
    std::unique_ptr<visual::Cabecalho> cab_;  // the header band
    std::unique_ptr<Dialogos> dialogos_proprio_;
    std::unique_ptr<PlataformaJanela> plataforma_propria_;
    std::unique_ptr<aplicacao::Temporizador> relogio_proprio_;
    Dialogos* dialogos_;
    PlataformaJanela* plataforma_;
    aplicacao::Temporizador* relogio_;
    std::chrono::milliseconds espera_trabalhador_;
    std::unique_ptr<aplicacao::DrenoFila> dreno_;
    aplicacao::TabelaTemporizadores temporizadores_;
    std::vector<std::string> armados_;
    std::map<std::string, std::vector<EntradaMenu>> tabelas_menu_;
    std::optional<std::string> icone_;
    std::string job_linhas_;    // the pending re-fit of the table's rows, if any
    int altura_area_ = -1;      // the work area's height the divider was last put for
    // The tables whose columns follow their width: ids, measures, and the
    // pixels of border at each side of the columns (-1 until measured).
    struct ColunasDaArvore {
        std::vector<std::string> ids;
        std::vector<aplicacao::MedidaColuna> medidas;
        int borda = -1;
    };
    std::map<std::string, ColunasDaArvore> colunas_;
    bool log_no_fim_ = true;    // the log's view reaches its last line
    std::string job_tutorial_;  // the first-run tour's retry while a dialog holds the grab
    bool fechada_ = false;
    bool fechando_ = false;
};

}  // namespace janela

namespace janela {
// The window path of the program: starts Tk with the X name "Dorvalen",
// builds the window and runs its event loop. 1, with a line on the error
// output, when there is no display or start-up fails.
inline constexpr const char* NOME_X = "Dorvalen";
int executar_janela(const char* argv0);

// The size the main window opens with where the screen has room, and the
// smallest it may be made; the height a window manager's title bar takes.
inline constexpr int LARGURA_INICIAL = 1120, ALTURA_INICIAL = 800;
inline constexpr int LARGURA_MINIMA = 940, ALTURA_MINIMA = 660;
inline constexpr int ALTURA_TITULO = 32;
}  // namespace janela
