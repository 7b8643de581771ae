/*
 * Builds the main window, wires its parts together and runs it from start to close. The parts
 * share one state, one clock, one queue and one action table, and reach each other through
 * callbacks that capture the App, so none of them may be called once it is gone. Input flows from
 * the Tk variables into estado, and from there to disk through _persistir_config. Messages flow
 * back from the queue through dreno_ to _tratar_mensagem, which updates the log, the status line
 * and the buttons. Closing goes through _ao_fechar, and executar_janela then decides how the
 * process ends.
 */
#include "main_window/app.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "application/constantes.hpp"
#include "backup/arrumacao.hpp"
#include "main_window/exportar.hpp"
#include "config/arquivo_config.hpp"
#include "main_window/console.hpp"
#include "main_window/agendas.hpp"
#include "main_window/atualizacao.hpp"
#include "main_window/backups.hpp"
#include "main_window/email_entrada.hpp"
#include "main_window/empresas.hpp"
#include "main_window/icone.hpp"
#include "main_window/manifestacao.hpp"
#include "main_window/rotina_email.hpp"
#include "main_window/navegador.hpp"
#include "main_window/widgets_janela_interno.hpp"
#include "ui_kit/cabecalho.hpp"
#include "ui_kit/tela.hpp"
#include "ui_kit/tema.hpp"
#include "ui_kit/temporizador_tk.hpp"

namespace janela {

using aplicacao::APP_NOME;

// An argument is part of the name: "_visualizar_lote(false)" and "_visualizar_lote(true)" are two
// entries, each needing its own registration under exactly that text. The vector is built at the
// first call and lives until the program ends, so the reference stays valid.
const std::vector<std::string>& App::NOMES_ACOES() {
    static const std::vector<std::string> nomes{
        // Companies.
        "_add_empresa", "_editar_empresa", "_remover_empresa", "_testar_certificado", "_selecionar_todas",
        // The data folder.
        "_escolher_pasta", "_abrir_pasta",
        // Downloads and automatic mode.
        "_baixar_click", "_parar", "_toggle_auto",
        // The document browser.
        "_recarregar", "_limpar_filtros", "_toggle_todas_marcas", "_visualizar_lote(false)", "_visualizar_lote(true)",
        "_importar_xmls",
        // Events, exports and reports.
        "_manifestar", "_exportar_csv", "_exportar_xlsx", "_exportar_xmls", "_relatorio_excel", "_ajuda_relatorio",
        // Backups, e-mail, and the switches saved as they change.
        "_fazer_backup", "_restaurar_backup", "_config_email", "_entrada_email(true)", "_salvar_ou_avisar",
        // Scheduled tasks.
        "_ver_agendas", "_reaplicar_agendas", "_abrir_agendador",
        // Help, tips and the tours; updates.
        "_tutorial(true)", "_tutorial_cadastro", "_toggle_dicas", "_sobre", "_verificar_atualizacao(false)",
        "_voltar_versao", "_abrir_loja",
        // Closing the window.
        "_ao_fechar",
    };
    return nomes;
}

// Kept apart from the list above because these go into a second table, acoes_evento, which is
// handed to the browser alone and checked on its own at the end of the constructor.
const std::vector<std::string>& App::NOMES_ACOES_EVENTO() {
    static const std::vector<std::string> nomes{"_mask_data", "_ordenar", "_marcar", "_visualizar_nfse"};
    return nomes;
}

// The order of construction matters. The configuration is read before the variables that show it,
// the variables exist before the parts that hold references to them, and the widgets are built
// before the parts that are given their paths. Actions are checked and timers armed last, when
// every target exists. A step moved up may find an empty pointer or path.
App::App(visual::Tk& tk, const DependenciasApp& deps)
    : operacao(visual::na_thread_tk),
      fila(operacao.fila()),
      tk_(tk),
      widgets_(std::make_unique<WidgetsJanela>()),
      w_(*widgets_),
      espera_trabalhador_(deps.espera_trabalhador) {
    dialogos_ = deps.dialogos;
    // For each of the three services the raw pointer is what the window uses, and the matching
    // unique_ptr is filled only when the caller gave none. A service passed in stays the caller's
    // and must outlive the App, whose destructor still calls the clock.
    if (!dialogos_) dialogos_ = (dialogos_proprio_ = std::make_unique<DialogosTk>(tk_, RAIZ)).get();
    plataforma_ = deps.plataforma;
    if (!plataforma_) plataforma_ = (plataforma_propria_ = std::make_unique<PlataformaJanela>()).get();
    relogio_ = deps.relogio;
    if (!relogio_) relogio_ = (relogio_proprio_ = std::make_unique<visual::TemporizadorTk>(tk_)).get();

    tk_("wm", "title", RAIZ, std::string(APP_NOME));
    _definir_icone();
    visual::aplicar_tema(tk_, RAIZ);
    _tamanho_inicial();
    tk_("wm", "minsize", RAIZ, LARGURA_MINIMA, ALTURA_MINIMA);

    // A restore cut short is finished or undone, and what killed runs left
    // removed, before the configuration is read (a restore's last step
    // replaces it); the lines reach the log pane with the first messages.
    nfse_core::arrumar_ao_iniciar(aplicacao::ARQ_CONFIG(), {},
                                  [this](const std::string& l) { fila.postar(aplicacao::MensagemFila::log(l)); });
    // Passwords come back opened: plain in memory, protected only on disk.
    estado = aplicacao::estado_inicial(configuracao::carregar_config());
    _criar_variaveis();
    navegador = std::make_unique<Navegador>(JanelaNavegador{
        .comum = _comum(),
        .ocupado = _painel_ocupado(),
        .acoes = acoes,
        .acoes_evento = acoes_evento,
        .arm = arm,
        .trava_pasta = trava_pasta,
        .tabela = w_.tabela,
        .colunas = w_.cols,
        .titulos = w_.titulos,
        .filtros = {*var_f_ini, *var_f_fim, *var_f_busca, *var_f_papel, *var_f_empresa, *var_f_modelo},
        .plataforma = *plataforma_,
        .persistir_config = [this] { _persistir_config(); }});
    // Reloading goes through a replaceable function instead of a direct call; the same holds for
    // ao_tick_auto and ao_fim_operacao below, which stay empty until the console exists and are
    // tested before they are called.
    ao_recarregar = [this] { navegador->_recarregar(); };
    agendas = std::make_unique<Agendas>(JanelaAgendas{.comum = _comum(),
                                                      .acoes = acoes,
                                                      .pasta_programa = [this] { return _pasta_programa(); },
                                                      .salvar_ou_avisar = [this] { return _salvar_ou_avisar(); }});
    dreno_ = std::make_unique<aplicacao::DrenoFila>(*relogio_, fila,
                                                    [this](const aplicacao::MensagemFila& m) { _tratar_mensagem(m); });

    const VariaveisBackup variaveis_backup{*var_pasta, *var_recebidas,     *var_auto,       *var_auto_min,
                                           *var_dicas, *var_email_entrada, *var_backup_dias};
    // The company table is built later: a restore before it has none to refresh.
    auto refresh_empresas = [this] {
        if (cadastro) cadastro->_refresh_empresas();
    };
    backups = std::make_unique<Backups>(JanelaBackups{.comum = _comum(),
                                                      .acoes = acoes,
                                                      .operacao = operacao,
                                                      .arm = arm,
                                                      .trava_pasta = trava_pasta,
                                                      .variaveis = variaveis_backup,
                                                      .config = [this] { return _config_dict(); },
                                                      .persistir_config = [this] { _persistir_config(); },
                                                      .abrir_armazenamento = [this] { _abrir_armazenamento(); },
                                                      .recarregar = [this] { _recarregar(); },
                                                      .agendar_auto = [this] { _agendar_auto(); },
                                                      .refresh_empresas = refresh_empresas,
                                                      .tour_aberto = [this] { return !_tour.expired(); },
                                                      .janela = RAIZ});
    // The store is passed as a function, not a pointer: arm is reset on closing, so a pointer
    // taken now could go stale, while the call gives the present one or null.
    atualizacao = std::make_unique<Atualizacao>(JanelaAtualizacao{
        *dialogos_, acoes, estado, operacao, [this] { return arm.get(); }, [this] { return _config_dict(); },
        [this] { _persistir_config(); }, [this] { return _pasta_programa(); },
        [this](const std::string& l) { _log(l); }, [this] { _ao_fechar(); }, RAIZ});
    exportar = std::make_unique<Exportar>(JanelaExportar{acoes, estado, *dialogos_, *plataforma_,
                                                         [this] { return _linhas_selecionadas(); },
                                                         [this](const std::string& l) { _log(l); }});
    _montar_menu();
    _montar_ui();
    console = std::make_unique<Console>(JanelaConsole{
        _comum(), _painel_ocupado(), acoes, w_.tree_emp, w_.farol_ordem, w_.farol_lbl, [this] { _persistir_config(); },
        [this] { _abrir_armazenamento(); }, [this] { _recarregar(); }, deps.consulta_farol});
    ao_tick_auto = [this] { console->_tick_auto(); };
    // The end of every tracked operation: the console's (it reloads the table
    // too), then the browser's (the store an upgrade has brought up to date).
    ao_fim_operacao = [this] { console->_fim_operacao(); };
    console->ao_fim([this] { navegador->_fim_operacao([this] { _recarregar(); }); });
    // The browser was built before the console and so could not be given this at construction. It
    // needs the console's start function to run long work as a tracked operation.
    navegador->iniciar_rastreada = [this](const std::string& s, aplicacao::OperacaoRastreada::Trabalho t) {
        return console->iniciar_rastreada(s, std::move(t));
    };
    manifestacao = std::make_unique<Manifestacao>(JanelaManifestacao{_comum(), _painel_ocupado(), acoes,
                                                                     [this] { return _linhas_selecionadas(); },
                                                                     [this] { _abrir_armazenamento(); }});
    cadastro = std::make_unique<Empresas>(JanelaEmpresas{
        .comum = _comum(),
        .acoes = acoes,
        .operacao = operacao,
        .armazenamento = [this] { return arm.get(); },
        .tabela = w_.tree_emp,
        .combo_empresa = w_.cb_empresa,
        .filtro_empresa = *var_f_empresa,
        .janela = RAIZ,
        .dicas = dicas.get(),
        .quer_tutorial_empresa = [this] { return quer_tutorial_empresa(); },
        .fim_tutorial_empresa = [this](bool pulou) { _fim_tutorial_empresa(pulou); },
        .aplicar_agenda = [this](const configuracao::Empresa& e, bool avisar) { return _aplicar_agenda(e, avisar); },
        .config = [this] { return _config_dict(); },
        .salvar_ou_avisar = [this] { return _salvar_ou_avisar(); },
        .recarregar = [this] { _recarregar(); }});
    cadastro->_refresh_empresas();
    // A store that takes long to open is brought up to date off this thread.
    navegador->_abrir_sem_esperar([this] { _recarregar(); });
    // Automatic mode left on in the loaded state only starts its timer here; the first download
    // comes after a full period.
    if (estado.auto_ligado) _agendar_auto();
    _aplicar_dicas();
    rotina_email = std::make_unique<RotinaEmail>(
        JanelaRotinaEmail{estado, operacao, *relogio_, tk_, RAIZ, [this](const std::string& l) { _log(l); }});
    email_entrada = std::make_unique<EmailEntrada>(JanelaEmailEntrada{_comum(), _painel_ocupado(), acoes});
    _registrar_acoes();
    // Every named action has its part by now: one left out is a wiring fault.
    acoes.conferir();
    acoes_evento.conferir();
    _armar_temporizadores();
    // Without this handler Tk would destroy the window by itself on the close button, skipping the
    // save and the orderly stop. Using the named action gives the button the same path as any
    // other user of "_ao_fechar".
    tk_("wm", "protocol", RAIZ, "WM_DELETE_WINDOW", tk_.comando_de(RAIZ, _acao("_ao_fechar")));
}

// Only the window's own actions are set here; the parts enter theirs when they are constructed. It
// has to run before conferir, and a name added to NOMES_ACOES needs an entry in one of these
// places.
void App::_registrar_acoes() {
    acoes["_escolher_pasta"] = [this] { _escolher_pasta(); };
    acoes["_parar"] = [this] { _parar(); };
    acoes["_toggle_auto"] = [this] { _toggle_auto(); };
    acoes["_recarregar"] = [this] { _recarregar(); };
    acoes["_config_email"] = [this] { _config_email(); };
    acoes["_salvar_ou_avisar"] = [this] { _salvar_ou_avisar(); };
    acoes["_tutorial(true)"] = [this] { _tutorial(true); };
    acoes["_tutorial_cadastro"] = [this] { _tutorial_cadastro(); };
    acoes["_toggle_dicas"] = [this] { _toggle_dicas(); };
    acoes["_sobre"] = [this] { _sobre(); };
    acoes["_ao_fechar"] = [this] { _ao_fechar(); };
}

void App::_tamanho_inicial() {
    // No larger than the part of the screen windows may use, with room for
    // the menu bar and, under a window manager, a title bar; never below the
    // minimum size. A window made smaller opens at the area's corner, so all
    // of it is on screen.
    const visual::AreaUtil area = visual::area_util(tk_, RAIZ);
    // The menu bar: a line of its font and the bar's borders and padding.
    const long long linha = tk_.inteiro("font", "metrics", visual::fonte(tk_, 10), "-linespace");
    // Height lost to things outside the window's own area. With a font line of 20 pixels and no
    // window manager this is 36, so an area 768 high leaves 732 for the window.
    const int acima = static_cast<int>(linha) + 16 + (area.do_gerenciador ? ALTURA_TITULO : 0);
    // The outer max wins: on an area narrower than LARGURA_MINIMA the window keeps the minimum and
    // runs past the edge. The height below follows the same rule.
    const int largura = std::max(LARGURA_MINIMA, std::min(LARGURA_INICIAL, area.largura));
    const int altura = std::max(ALTURA_MINIMA, std::min(ALTURA_INICIAL, area.altura - acima));
    std::string geometria = std::to_string(largura) + "x" + std::to_string(altura);
    // A position is given only when a side was reduced; otherwise placing the window is left to
    // the system. A reduced 1000 by 700 window in an area starting at 0, 25 gives "1000x700+0+25".
    // A negative corner gives "+-5", which Tk reads as a true offset from the left or top edge.
    if (largura < LARGURA_INICIAL || altura < ALTURA_INICIAL)
        geometria += "+" + std::to_string(area.x) + "+" + std::to_string(area.y);
    tk_("wm", "geometry", RAIZ, geometria);
}

// Pending timers hold callbacks that capture this, and a clock passed in by the caller outlives
// the App, so each one must be cancelled here. This also covers an App that ends without
// _ao_fechar; after _ao_fechar the automatic timer is already gone and its line does nothing.
App::~App() {
    console.reset();  // its timers go while the clock is still here
    temporizadores_.cancelar(*relogio_);
    if (dreno_) dreno_->parar();
    if (estado.auto_job) relogio_->cancelar(*estado.auto_job);
    tk_.cancelar(job_linhas_);
    if (!job_tutorial_.empty()) relogio_->cancelar(job_tutorial_);
}

// Reads the text by Tk's own rules for booleans, so it accepts whatever a check button may write.
// A text Tk rejects counts as false instead of throwing inside a variable's handler.
bool App::_bool(const std::string& v) const {
    try {
        return tk_.booleano_de(v);
    } catch (const visual::ErroTk&) {
        return false;
    }
}

// The variable starts with its initial text and gets its handler afterwards; from then on the
// handler is what keeps the state in step with the widget.
std::unique_ptr<visual::Variavel> App::_variavel(const std::string& inicial,
                                                 std::function<void(const std::string&)> ao_mudar) {
    auto v = std::make_unique<visual::Variavel>(tk_, inicial);
    v->ao_mudar(std::move(ao_mudar));
    return v;
}

// Each variable is filled from the state once, and each later change is written straight back to
// it. The handlers touch memory only: nothing reaches the disk until something calls
// _persistir_config. Code that wants to change a shown value should set the variable, since
// writing to estado alone leaves the widget with the old text.
void App::_criar_variaveis() {
    auto& e = estado;
    var_pasta = _variavel(e.config.pasta_dados, [this](const std::string& s) { estado.config.pasta_dados = s; });
    var_recebidas = _variavel(e.config.apenas_recebidas ? "1" : "0",
                              [this](const std::string& s) { estado.config.apenas_recebidas = _bool(s); });
    var_auto = _variavel(e.auto_ligado ? "1" : "0", [this](const std::string& s) { estado.auto_ligado = _bool(s); });
    var_auto_min = _variavel(e.auto_min, [this](const std::string& s) { estado.definir_auto_min(s); });
    var_dicas = _variavel(e.config.dicas ? "1" : "0", [this](const std::string& s) { estado.config.dicas = _bool(s); });
    // The tips ask the state through a function each time, so switching them on or off needs no
    // new object.
    dicas = std::make_unique<visual::Dicas>(
        tk_, RAIZ, [this] { return estado.config.dicas; }, relogio_);
    var_email_entrada = _variavel(e.config.email_entrada ? "1" : "0",
                                  [this](const std::string& s) { estado.config.email_entrada = _bool(s); });
    // A text that numero_inteiro rejects, as may happen halfway through typing, leaves the last
    // number in the state.
    var_backup_dias = _variavel(std::to_string(e.config.backup_lembrete_dias), [this](const std::string& s) {
        if (auto n = aplicacao::numero_inteiro(s)) estado.config.backup_lembrete_dias = *n;
    });
    var_f_ini = _variavel(e.f_ini, [this](const std::string& s) { estado.f_ini = s; });
    var_f_fim = _variavel(e.f_fim, [this](const std::string& s) { estado.f_fim = s; });
    var_f_busca = _variavel(e.f_busca, [this](const std::string& s) { estado.f_busca = s; });
    var_f_papel = _variavel(e.f_papel, [this](const std::string& s) { estado.f_papel = s; });
    var_f_empresa = _variavel(e.f_empresa, [this](const std::string& s) { estado.f_empresa = s; });
    var_f_modelo = _variavel(e.f_modelo, [this](const std::string& s) { estado.f_modelo = s; });
}

// The window's timers, in the order they are armed. Rows whose targets
// belong to other parts of the window are added by those parts at the
// place named in the comments.
void App::_armar_temporizadores() {
    using namespace aplicacao;
    // Each row holds a name, a delay, a condition and the action; {} stands for no condition. The
    // actions reach their parts through this, so the parts must have been built before the rows
    // are armed.
    temporizadores_.adicionar({"_reparar_agendas", ATRASO_REPARAR_AGENDAS, [this] { return reparar_agendas_pendente(estado); },
                               [this] { agendas->_reparar_agendas(); }});
    temporizadores_.adicionar({"_processar_fila", ATRASO_PROCESSAR_FILA, {}, [this] { dreno_->tique(); }});
    temporizadores_.adicionar({"_acompanhar_busca_automatica", ATRASO_ACOMPANHAR_BUSCA, {},
                               [this] { console->_acompanhar_busca_automatica(); }});
    temporizadores_.adicionar({"_tutorial_inicial", ATRASO_TUTORIAL_INICIAL, [this] { return tutorial_automatico(estado); },
                               [this] { _tutorial_inicial(); }});
    // The argument true marks the start-up check; the menu's action is registered under the name
    // with false.
    temporizadores_.adicionar({"_verificar_atualizacao", ATRASO_VERIFICAR_ATUALIZACAO,
                               [this] { return verificar_atualizacao_ao_iniciar(plataforma_->empacotado()); },
                               [this] { atualizacao->_verificar_atualizacao(true); }});
    temporizadores_.adicionar({"_verificar_lembrete_backup", ATRASO_LEMBRETE_BACKUP, {},
                               [this] { backups->_verificar_lembrete_backup(); }});
    temporizadores_.adicionar({"_limpar_backups_gigantes", ATRASO_LIMPAR_BACKUPS, {},
                               [this] { backups->_limpar_backups_gigantes(); }});
    temporizadores_.adicionar({"_rotina_email", ATRASO_ROTINA_EMAIL, {}, [this] { rotina_email->_rotina_email(); }});
    temporizadores_.adicionar({"_buscar_farol_global", ATRASO_FAROL_GLOBAL, {}, [this] { console->_buscar_farol_global(); }});
    temporizadores_.adicionar({"_entrada_email_auto", ATRASO_ENTRADA_EMAIL, {}, [this] { email_entrada->_entrada_email_auto(); }});
    temporizadores_.adicionar({"_alerta_recorrentes", ATRASO_ALERTA_RECORRENTES, {}, [this] { navegador->_alerta_recorrentes(); }});
    armados_ = temporizadores_.armar(*relogio_);
}

void App::_tratar_mensagem(const aplicacao::MensagemFila& m) {
    if (m.tipo == aplicacao::MensagemFila::Tipo::log) {
        _log(m.texto);
        return;
    }
    if (m.tipo == aplicacao::MensagemFila::Tipo::progresso) {
        _mostrar_status(m.texto);
        return;
    }
    // Whatever is neither log nor progress is the end of an operation, and its text may be empty.
    // The buttons are put back before the callback runs: should the callback start another
    // operation, the button states set by that one are not overwritten here.
    if (!m.texto.empty()) _log(m.texto);
    _liberar_baixar(true);
    _liberar_parar(false);
    if (ao_fim_operacao) ao_fim_operacao();
}

// Built anew for each part that asks. It carries references to the window's members and a callback
// on this, so a part must not be used after the App.
JanelaComum App::_comum() {
    return JanelaComum{tk_, estado, *dialogos_, *relogio_, [this](const std::string& l) { _log(l); }};
}

PainelOcupado App::_painel_ocupado() {
    return PainelOcupado{operacao, [this](bool livre) { _liberar_baixar(livre); },
                         [this](bool livre) { _liberar_parar(livre); },
                         [this](const std::string& t) { _mostrar_status(t); }};
}

// The path is empty until the widgets are built, and the widget may be gone while the window
// closes; a call on a missing widget would raise a Tk error. In ttk "!disabled" clears just that
// flag and leaves the others, such as focus, alone.
void App::_liberar_baixar(bool livre) {
    if (!w_.btn_baixar.empty() && tk_.existe(w_.btn_baixar))
        tk_(w_.btn_baixar, "state", livre ? "!disabled" : "disabled");
}

void App::_liberar_parar(bool livre) {
    if (!w_.btn_parar.empty() && tk_.existe(w_.btn_parar)) tk_(w_.btn_parar, "state", livre ? "!disabled" : "disabled");
}

// A missing table gives an empty list, so callers can treat it like a table with nothing selected.
std::vector<std::string> App::_linhas_selecionadas() {
    if (w_.tabela.empty() || !tk_.existe(w_.tabela)) return {};
    return tk_.lista(w_.tabela, "selection");
}

void App::_mostrar_status(const std::string& texto) {
    if (!w_.lbl_status.empty() && tk_.existe(w_.lbl_status)) tk_(w_.lbl_status, "configure", "-text", texto);
}

// ---- icon -------------------------------------------------------------------

void App::_definir_icone() {
    // The module's folder is searched before the program's, so a file in the first hides one in
    // the second.
    for (const std::filesystem::path& pasta : {plataforma_->pasta_modulo(), plataforma_->pasta_programa()}) {
        const std::filesystem::path arq = pasta / "Dorvalen.ico";
        std::error_code ec;
        // The form with an error code does not throw: a folder that cannot be read counts as
        // having no icon, and the search goes on.
        if (!std::filesystem::exists(arq, ec)) continue;
        // The first file found is the only one tried; a bad one leaves Tk's icon.
        try {
            std::ifstream f(arq, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // One photo is added for each PNG found in the file, so the window manager can choose
            // among the sizes. "-default" gives the same icon to windows created later.
            std::vector<visual::Arg> palavras{"wm", "iconphoto", RAIZ, "-default"};
            for (const std::string& png : entradas_ico(bytes))
                palavras.emplace_back(tk_("image", "create", "photo", "-format", "png", "-data", base64(png)));
            tk_.chamar(palavras);
            // Reached only if Tk took the whole set, so icone_ stays unset after a failure.
            icone_ = arq.string();
        } catch (const std::exception&) {
        }
        return;
    }
}

// ---- store, configuration, automatic mode, closing ---------------------------

void App::_abrir_armazenamento() { navegador->_abrir_armazenamento(); }

void App::_abrir_pasta() { navegador->_abrir_pasta(); }

// Built from estado alone, without asking the widgets, whose handlers have already stored their
// values there.
configuracao::Configuracao App::_config_dict(bool) const { return aplicacao::config_dict(estado); }

// Lets the exception of a failed save through to the caller; _salvar_ou_avisar is the variant that
// turns it into a box and a false.
void App::_persistir_config() { configuracao::salvar_config(_config_dict()); }

bool App::_salvar_ou_avisar() {
    try {
        _persistir_config();
        return true;
    } catch (const std::exception& e) {
        dialogos_->erro(std::string(APP_NOME), std::string("Não foi possível salvar a configuração:\n") + e.what());
        return false;
    }
}

void App::_agendar_auto() {
    // Cancelling first keeps at most one automatic timer pending, however often this is called.
    if (estado.auto_job) relogio_->cancelar(*estado.auto_job);
    // Uses the last valid period, not the text in the box, which may be half typed. The int below
    // holds up to 2,147,483,647 ms, a little under 25 days.
    const long long ms = aplicacao::intervalo_auto_ms(estado.auto_min_valido);
    estado.auto_job = relogio_->depois(static_cast<int>(ms), [this] { _tick_auto(); });
}

void App::_tick_auto() {
    // This timer has just fired, so its id is dropped before _agendar_auto could try to cancel it.
    estado.auto_job.reset();
    if (!estado.auto_ligado) return;
    // Armed before the download starts, so a start that fails never ends
    // automatic mode while the box shows it on.
    _agendar_auto();
    // A tick that meets a running operation is skipped, not queued; the timer armed above brings
    // the next try.
    if (!operacao.em_curso() && ao_tick_auto) ao_tick_auto();
}

void App::_toggle_auto() {
    // A text that is no number goes back to the period in use.
    auto minutos = aplicacao::minutos_digitados(estado.auto_min);
    // With 30 in use and "abc" typed, minutos is empty, the box returns to "30" and the log line
    // falls back to 30 as well. This comes before the save so that the corrected text is what the
    // state holds by then. With automatic mode off the text is left as typed.
    if (estado.auto_ligado && !minutos) var_auto_min->definir(std::to_string(estado.auto_min_valido));
    // The result is ignored on purpose of the flow: after a failed save the box is shown and the
    // switch still takes effect for this session.
    _salvar_ou_avisar();
    if (estado.auto_ligado) {
        _agendar_auto();
        _log("[auto] ligado — baixará automaticamente a cada " + std::to_string(minutos.value_or(estado.auto_min_valido)) +
             " min.");
    } else {
        if (estado.auto_job) relogio_->cancelar(*estado.auto_job);
        estado.auto_job.reset();
        _log("[auto] desligado.");
    }
}

void App::_ao_fechar() {
    // A box shown by the save runs the event loop, so a second close request can arrive before the
    // first is done. The flag is set before the save for that reason.
    if (fechando_) return;
    fechando_ = true;
    // Closing never fails: a save that fails is reported and the window goes anyway.
    _salvar_ou_avisar();
    if (estado.auto_job) relogio_->cancelar(*estado.auto_job);
    estado.auto_job.reset();
    // The store is closed before trava_pasta is released, so the lock is held for as long as the
    // store is open. The members are reset as well, which makes arm.get() return null to any part
    // that still asks.
    if (arm) arm->fechar();
    arm.reset();
    trava_pasta.reset();
    if (dreno_) dreno_->parar();
    if (dicas) dicas->_fechar();
    // A worker may still be running when this returns; executar_janela looks at that after the
    // loop has ended.
    operacao.encerrar(espera_trabalhador_);
    try {
        // Destroying the root window is what lets the main loop return. A window already destroyed
        // raises an error that changes nothing, so it is dropped.
        tk_("destroy", RAIZ);
    } catch (const visual::ErroTk&) {
    }
    fechada_ = true;
}

bool App::_aplicar_agenda(const configuracao::Empresa& emp, bool avisar) { return agendas->_aplicar_agenda(emp, avisar); }

std::string App::_pasta_programa() { return plataforma_->pasta_programa().string(); }

void App::_escolher_pasta() {
    auto pasta = dialogos_->escolher_pasta("Pasta onde salvar os dados");
    // A cancelled dialog leaves the folder and the open store as they are.
    if (!pasta) return;
    // Setting the variable also writes the folder into estado through its handler, so it has to
    // come before the opening that follows.
    var_pasta->definir(*pasta);
    navegador->_abrir_sem_esperar([this] { _recarregar(); });
}

// ---- the program's window path ----------------------------------------------

int executar_janela(const char* argv0) {
    // Declared outside the try block so that it outlives the App, whose destructor still cancels
    // timers through it.
    std::optional<visual::Tk> tk;
    try {
        tk.emplace(argv0, NOME_X);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Dorvalen: não foi possível abrir a janela principal (há uma tela gráfica disponível?): %s\n",
                     e.what());
        return 1;
    }
    bool restam_trabalhadores = false;
    try {
        App app(*tk);
        tk->laco_principal();
        // Read while the App is alive, because it is destroyed at the end of this block. The
        // console may be missing, hence the test before its summary is asked for workers in
        // progress.
        restam_trabalhadores = app.operacao.em_curso() || (app.console && app.console->resumo().em_curso() > 0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Dorvalen: erro ao iniciar a janela principal: %s\n", e.what());
        return 1;
    }
    if (restam_trabalhadores) {
        // A worker still running owns only its share of the state; ending
        // here keeps static destructors from running under it.
        std::fflush(nullptr);
        // _Exit runs no destructors and is not bound to flush open streams, which is why fflush
        // comes first. The exit code is 0, as on the normal path.
        std::_Exit(0);
    }
    return 0;
}

}  // namespace janela
