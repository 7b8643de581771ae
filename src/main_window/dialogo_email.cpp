#include "main_window/dialogo_email.hpp"

#include <limits>

#include "application/envio_email.hpp"

#include "base/identificadores.hpp"
#include "base/texto.hpp"
#include "config/estado_envio.hpp"
#include "email/envio.hpp"
#include "email/mensal.hpp"
#include "email/rotina.hpp"
#include "email/smtp.hpp"
#include "main_window/dialogos.hpp"
#include "ui_kit/dicas.hpp"
#include "ui_kit/segundo_plano.hpp"
#include "ui_kit/tema.hpp"

namespace janela {

namespace tx = dorvalen::texto;
using configuracao::ConfigEnvio;
using configuracao::ConfigSmtp;

const char* const CINZA = visual::TEXTO2;

namespace {

constexpr const char* SENHA_APP_DICA =
    "Gmail e Outlook exigem uma 'senha de app' (não a senha normal). No Gmail: ative a verificação em 2 etapas e "
    "gere em ";

}  // namespace

DialogEnvioEmail::DialogEnvioEmail(visual::Tk& tk, const std::string& master, const ConfigSmtp& smtp,
                                   const std::vector<configuracao::Empresa>& empresas, std::string pasta_dados,
                                   visual::Dicas* dicas, Dialogos& dialogos)
    : _pasta(std::move(pasta_dados)), tk_(tk), dialogos_(dialogos) {
    // 1. The window.
    top = tk_.novo_caminho(master, "envio_email");
    tk_("toplevel", top);
    tk_("wm", "title", top, TITULO_ENVIO);
    tk_("wm", "resizable", top, 0, 0);
    tk_("wm", "transient", top, master);
    tk_("wm", "protocol", top, "WM_DELETE_WINDOW", tk_.comando_de(top, [this] { _cancelar(); }));
    // 3. The account.
    const auto var = [this](const std::string& v) { return std::make_unique<visual::Variavel>(tk_, v); };
    v_preset = var(smtp.preset.empty() ? "Outro" : smtp.preset);
    v_host = var(smtp.host);
    v_porta = var(smtp.porta == 0 ? "587" : std::to_string(smtp.porta));
    v_seg = var(smtp.seguranca_mostrada());
    v_user = var(smtp.usuario);
    v_senha = var(smtp.senha);
    v_rem = var(smtp.remetente);
    // 4. The companies, on copies.
    for (const configuracao::Empresa& e : empresas) {
        const std::string d = e.cnpj_num();
        _emps.push_back({e.nome, d});
        _envio[d] = e.envio;
        _rotulos.push_back(e.nome + "  (" + dorvalen::mascarar_documento(d) + ")");
    }
    // 5. The company form.
    v_ativo = var("0");
    v_dia = var("1");
    v_contador = var("");
    v_p_cont = var("1");
    v_backup = var("");
    v_p_back = var("0");
    v_excel = var("1");
    v_ultimo = var("Último envio: nenhum");
    v_emp = var("");
    // 6. and 7. Layout and tips.
    _montar(dicas);
    // 8. The first company.
    if (!_emps.empty()) {
        tk_(w_emp, "current", 0);
        _atual = _emps[0].cnpj;
        _carregar(*_atual);
    } else {
        _habilitar_empresa(false);
        v_emp->definir("(nenhuma empresa cadastrada)");
    }
    // 9. (The jobs hand their outcome back through the background runner.) 10. Escape.
    tk_("bind", top, "<Escape>", tk_.comando_de(top, [this] { _cancelar(); }));
    // 11. Beside the main window; then modal.
    try {
        tk_.atualizar_ociosos();
        const long long x = tk_.inteiro("winfo", "rootx", master) + 40;
        const long long y = tk_.inteiro("winfo", "rooty", master) + 30;
        tk_("wm", "geometry", top, "+" + std::to_string(x) + "+" + std::to_string(y));
    } catch (const visual::ErroTk&) {
    }
    try {
        tk_("grab", "set", top);
    } catch (const visual::ErroTk&) {
    }
}

DialogEnvioEmail::~DialogEnvioEmail() {
    _fechando = true;
    *vivo_ = false;
    if (tk_.existe(top)) {
        try {
            tk_("destroy", top);
        } catch (const visual::ErroTk&) {
        }
    }
}

std::string DialogEnvioEmail::_bg() {
    try {
        std::string c = tk_("ttk::style", "lookup", "TLabelframe", "-background");
        if (!c.empty()) return c;
    } catch (const visual::ErroTk&) {
    }
    return "#f3f8ff";
}

void DialogEnvioEmail::_montar(visual::Dicas* dicas) {
    const std::string base = top + ".base";
    tk_("ttk::frame", base, "-padding", 10);
    tk_("grid", base, "-sticky", "nsew");
    tk_("grid", "columnconfigure", top, 0, "-weight", 1);
    tk_("grid", "columnconfigure", base, 0, "-weight", 1);
    const auto celula = [this](const std::string& w, int linha, int coluna, int span, const char* sticky) {
        tk_("grid", w, "-row", linha, "-column", coluna, "-columnspan", span, "-sticky", sticky, "-padx", 6, "-pady", 4);
    };
    const auto rotulo = [&](const std::string& pai, const std::string& nome, const std::string& texto, int linha,
                            int coluna, const char* sticky = "w") {
        const std::string w = pai + "." + nome;
        tk_("ttk::label", w, "-text", texto);
        celula(w, linha, coluna, 1, sticky);
    };
    const std::string bg = _bg();
    const auto status = [&](const std::string& w) {
        tk_("label", w, "-text", "", "-bg", bg, "-fg", CINZA, "-justify", "left", "-wraplength", 420, "-anchor", "w");
    };

    // Account.
    const std::string conta = base + ".conta";
    tk_("ttk::labelframe", conta, "-text", "Conta de e-mail que vai enviar", "-padding", 8);
    tk_("grid", conta, "-row", 0, "-column", 0, "-sticky", "ew", "-pady", visual::Lista{"0", "8"});
    tk_("grid", "columnconfigure", conta, 1, "-weight", 1, "-uniform", "c");
    tk_("grid", "columnconfigure", conta, 3, "-weight", 1, "-uniform", "c");
    rotulo(conta, "l_preset", "Provedor:", 0, 0);
    w_preset = conta + ".preset";
    visual::Lista rotulos_preset;
    for (const auto& [r, p] : envio_contador::PRESETS()) rotulos_preset.push_back(r);
    tk_("ttk::combobox", w_preset, "-state", "readonly", "-width", 22, "-values", rotulos_preset, "-textvariable",
        v_preset->nome());
    celula(w_preset, 0, 1, 1, "w");
    tk_("bind", w_preset, "<<ComboboxSelected>>", tk_.comando_de(w_preset, [this] { _preset(); }));
    rotulo(conta, "l_host", "Servidor:", 1, 0);
    w_host = conta + ".host";
    tk_("ttk::entry", w_host, "-width", 28, "-textvariable", v_host->nome());
    celula(w_host, 1, 1, 1, "ew");
    rotulo(conta, "l_porta", "Porta:", 1, 2, "e");
    w_porta = conta + ".porta";
    tk_("ttk::entry", w_porta, "-width", 7, "-textvariable", v_porta->nome());
    celula(w_porta, 1, 3, 1, "w");
    rotulo(conta, "l_seg", "Segurança:", 2, 0);
    w_seg = conta + ".seg";
    tk_("ttk::combobox", w_seg, "-state", "readonly", "-width", 12, "-values",
        visual::Lista{SEGURANCAS[0], SEGURANCAS[1], SEGURANCAS[2]}, "-textvariable", v_seg->nome());
    celula(w_seg, 2, 1, 1, "w");
    rotulo(conta, "l_user", "Usuário (e-mail):", 3, 0);
    w_user = conta + ".user";
    tk_("ttk::entry", w_user, "-width", 34, "-textvariable", v_user->nome());
    celula(w_user, 3, 1, 3, "ew");
    rotulo(conta, "l_senha", "Senha:", 4, 0);
    w_senha = conta + ".senha";
    tk_("ttk::entry", w_senha, "-width", 34, "-show", "•", "-textvariable", v_senha->nome());
    celula(w_senha, 4, 1, 3, "ew");
    rotulo(conta, "l_rem", "Remetente (opcional):", 5, 0);
    w_rem = conta + ".rem";
    tk_("ttk::entry", w_rem, "-width", 34, "-textvariable", v_rem->nome());
    celula(w_rem, 5, 1, 3, "ew");
    const std::string dica = conta + ".dica";
    tk_("ttk::label", dica, "-style", "Suave.TLabel", "-wraplength", 560, "-justify", "left", "-text",
        std::string(SENHA_APP_DICA) + envio_contador::PAGINA_SENHA_APP + " (16 letras).");
    celula(dica, 6, 0, 4, "w");
    const std::string barra_teste = conta + ".teste";
    tk_("ttk::frame", barra_teste);
    tk_("grid", barra_teste, "-row", 7, "-column", 0, "-columnspan", 4, "-sticky", "ew");
    w_teste = barra_teste + ".botao";
    tk_("ttk::button", w_teste, "-text", "Enviar e-mail de teste", "-command", tk_.comando_de(w_teste, [this] { _testar(); }));
    tk_("pack", w_teste, "-side", "left", "-padx", 6, "-pady", 4);
    l_teste = barra_teste + ".status";
    status(l_teste);
    tk_("pack", l_teste, "-side", "left", "-fill", "x", "-expand", 1, "-padx", 6);

    // Companies.
    const std::string emp = base + ".emp";
    tk_("ttk::labelframe", emp, "-text", "Envio mensal por empresa", "-padding", 8);
    tk_("grid", emp, "-row", 1, "-column", 0, "-sticky", "ew", "-pady", visual::Lista{"0", "8"});
    tk_("grid", "columnconfigure", emp, 1, "-weight", 1);
    rotulo(emp, "l_emp", "Empresa:", 0, 0);
    w_emp = emp + ".escolha";
    tk_("ttk::combobox", w_emp, "-state", "readonly", "-width", 48, "-values", visual::Lista(_rotulos), "-textvariable",
        v_emp->nome());
    celula(w_emp, 0, 1, 3, "ew");
    tk_("bind", w_emp, "<<ComboboxSelected>>", tk_.comando_de(w_emp, [this] { _trocar_empresa(); }));
    w_ativo = emp + ".ativo";
    tk_("ttk::checkbutton", w_ativo, "-text", "Enviar automaticamente todo mês", "-variable", v_ativo->nome());
    celula(w_ativo, 1, 0, 2, "w");
    rotulo(emp, "l_dia", "no dia:", 1, 2, "e");
    w_dia = emp + ".dia";
    tk_("ttk::spinbox", w_dia, "-from", 1, "-to", 28, "-wrap", 1, "-width", 4, "-textvariable", v_dia->nome());
    celula(w_dia, 1, 3, 1, "w");
    rotulo(emp, "l_contador", "E-mail do contador:", 2, 0);
    w_contador = emp + ".contador";
    tk_("ttk::entry", w_contador, "-width", 40, "-textvariable", v_contador->nome());
    celula(w_contador, 2, 1, 2, "ew");
    w_pcont = emp + ".pcont";
    tk_("ttk::checkbutton", w_pcont, "-text", "enviar", "-variable", v_p_cont->nome());
    celula(w_pcont, 2, 3, 1, "w");
    rotulo(emp, "l_backup", "E-mail de backup:", 3, 0);
    w_backup = emp + ".backup";
    tk_("ttk::entry", w_backup, "-width", 40, "-textvariable", v_backup->nome());
    celula(w_backup, 3, 1, 2, "ew");
    w_pback = emp + ".pback";
    tk_("ttk::checkbutton", w_pback, "-text", "enviar", "-variable", v_p_back->nome());
    celula(w_pback, 3, 3, 1, "w");
    const std::string varios = emp + ".varios";
    tk_("ttk::label", varios, "-style", "Suave.TLabel", "-text", "Vários e-mails: separe com ponto e vírgula (;).");
    tk_("grid", varios, "-row", 4, "-column", 1, "-columnspan", 3, "-sticky", "w", "-padx", 6, "-pady", 0);
    w_excel = emp + ".excel";
    tk_("ttk::checkbutton", w_excel, "-text", "Incluir relatório Excel (uma aba por tipo de documento)", "-variable",
        v_excel->nome());
    celula(w_excel, 5, 0, 4, "w");
    const std::string ultimo = emp + ".ultimo";
    tk_("ttk::label", ultimo, "-style", "Suave.TLabel", "-textvariable", v_ultimo->nome());
    celula(ultimo, 6, 0, 4, "w");
    const std::string barra_agora = emp + ".agora";
    tk_("ttk::frame", barra_agora);
    tk_("grid", barra_agora, "-row", 7, "-column", 0, "-columnspan", 4, "-sticky", "ew");
    w_agora = barra_agora + ".botao";
    tk_("ttk::button", w_agora, "-text", "Enviar o mês anterior agora", "-command",
        tk_.comando_de(w_agora, [this] { _enviar_agora(); }));
    tk_("pack", w_agora, "-side", "left", "-padx", 6, "-pady", 4);
    l_agora = barra_agora + ".status";
    status(l_agora);
    tk_("pack", l_agora, "-side", "left", "-fill", "x", "-expand", 1, "-padx", 6);

    // Buttons.
    const std::string botoes = base + ".botoes";
    tk_("ttk::frame", botoes);
    tk_("grid", botoes, "-row", 2, "-column", 0, "-sticky", "ew");
    w_cancelar = botoes + ".cancelar";
    tk_("ttk::button", w_cancelar, "-text", "Cancelar", "-command", tk_.comando_de(w_cancelar, [this] { _cancelar(); }));
    tk_("pack", w_cancelar, "-side", "right", "-padx", 4);
    w_ok = botoes + ".salvar";
    tk_("ttk::button", w_ok, "-text", "Salvar", "-style", "Primario.TButton", "-command",
        tk_.comando_de(w_ok, [this] { _salvar(); }));
    tk_("pack", w_ok, "-side", "right", "-padx", 4);

    if (!dicas) return;
    try {
        dicas->add(w_preset, "Escolha o provedor para preencher servidor e porta automaticamente.");
        dicas->add(w_senha, "No Gmail/Outlook use uma 'senha de app', criada na segurança da conta.");
        dicas->add(w_teste, "Testa o login e envia um e-mail curto para o próprio usuário.");
        dicas->add(w_ativo, "Todo mês, a partir do dia escolhido, o programa envia os documentos do mês anterior.");
        dicas->add(w_dia, "Dia do mês (1 a 28). Se o computador estiver desligado, envia na próxima abertura.");
        dicas->add(w_contador, "E-mail(s) do contador. Separe vários com ponto e vírgula.");
        dicas->add(w_backup, "Cópia extra (ex.: seu e-mail) para guardar o pacote.");
        dicas->add(w_excel, "Anexa uma planilha com uma aba por tipo de documento (NFS-e, NF-e, CT-e).");
        dicas->add(w_agora, "Monta e envia agora os documentos do mês anterior desta empresa.");
    } catch (const std::exception&) {
    }
}

bool DialogEnvioEmail::_bool(const visual::Variavel& v) const {
    try {
        return tk_.booleano_de(v.valor());
    } catch (const visual::ErroTk&) {
        return false;
    }
}

// ---- forms ---------------------------------------------------------------------

void DialogEnvioEmail::_preset() {
    for (const auto& [rotulo, p] : envio_contador::PRESETS()) {
        if (rotulo != v_preset->valor()) continue;
        v_host->definir(p.host);
        v_porta->definir(std::to_string(p.porta));
        v_seg->definir(configuracao::texto_seguranca(p.seguranca));
        return;
    }
}

ConfigSmtp DialogEnvioEmail::_smtp_atual() const {
    ConfigSmtp c;
    c.preset = v_preset->valor();
    c.host = tx::strip(v_host->valor());
    const std::string porta = tx::strip(v_porta->valor());
    // The port travels as typed; the connection reads it from there.
    c.definir_porta_digitada(porta);
    c.seguranca = configuracao::seguranca_do_texto(v_seg->valor());
    c.usuario = tx::strip(v_user->valor());
    c.senha = v_senha->valor();
    c.remetente = tx::strip(v_rem->valor());
    return c;
}

void DialogEnvioEmail::_carregar(const std::string& cnpj) {
    const ConfigEnvio& e = _envio[cnpj];
    v_ativo->definir(e.ativo ? "1" : "0");
    v_dia->definir(std::to_string(envio_contador::dia_envio(e)));
    v_contador->definir(e.contador);
    v_backup->definir(e.backup);
    v_p_cont->definir(e.para_contador ? "1" : "0");
    v_p_back->definir(e.para_backup ? "1" : "0");
    v_excel->definir(e.excel ? "1" : "0");
    v_ultimo->definir("Último envio: " + aplicacao::rotulo_mes(e.ultimo_envio));
    tk_(l_agora, "configure", "-text", "");
}

void DialogEnvioEmail::_guardar() {
    if (!_atual || _atual->empty()) return;
    ConfigEnvio& e = _envio[*_atual];
    e.ativo = _bool(*v_ativo);
    e.dia = _dia_valido();
    e.contador = tx::strip(v_contador->valor());
    e.backup = tx::strip(v_backup->valor());
    e.para_contador = _bool(*v_p_cont);
    e.para_backup = _bool(*v_p_back);
    e.excel = _bool(*v_excel);
}

void DialogEnvioEmail::_trocar_empresa() {
    const long long i = tk_.inteiro(w_emp, "current");
    if (i < 0 || i >= static_cast<long long>(_emps.size())) return;
    _guardar();
    _atual = _emps[static_cast<std::size_t>(i)].cnpj;
    _carregar(*_atual);
}

void DialogEnvioEmail::_habilitar_empresa(bool on) {
    for (const std::string* w : {&w_ativo, &w_dia, &w_contador, &w_pcont, &w_backup, &w_pback, &w_excel, &w_agora})
        tk_(*w, "configure", "-state", on ? "normal" : "disabled");
}

int DialogEnvioEmail::_dia_valido() const { return aplicacao::dia_do_texto(v_dia->valor()); }

// ---- validation, saving, closing ---------------------------------------------------

bool DialogEnvioEmail::_erro(const std::string& texto) {
    dialogos_.aviso(TITULO_ENVIO, texto);
    return false;
}

bool DialogEnvioEmail::_mostrar(const std::optional<aplicacao::ProblemaEnvio>& p) {
    if (!p) return true;
    if (p->na_linha_do_teste)
        _msg(l_teste, p->texto, visual::VERMELHO);
    else
        _erro(p->texto);
    return false;
}

std::vector<aplicacao::EmpresaDoEnvio> DialogEnvioEmail::_empresas() const {
    std::vector<aplicacao::EmpresaDoEnvio> r;
    for (const Emp& e : _emps) r.push_back({e.nome, e.cnpj});
    return r;
}

void DialogEnvioEmail::_salvar() {
    _guardar();
    ConfigSmtp c = _smtp_atual();
    if (!_mostrar(aplicacao::problema_ao_salvar(c, v_porta->valor(), _empresas(), _envio))) return;
    c.fixar_porta(587);
    resultado = ResultadoEnvioEmail{c, _envio};
    _fechar();
}

void DialogEnvioEmail::_cancelar() {
    resultado.reset();
    _fechar();
}

void DialogEnvioEmail::_fechar() {
    _fechando = true;
    try {
        tk_("grab", "release", top);
    } catch (const visual::ErroTk&) {
    }
    if (tk_.existe(top)) tk_("destroy", top);
}

void DialogEnvioEmail::_msg(const std::string& label, const std::string& texto, const std::string& cor) {
    if (_fechando) return;
    tk_(label, "configure", "-text", texto, "-fg", cor);
}

// ---- jobs ------------------------------------------------------------------------------

void DialogEnvioEmail::_executar(std::function<Desfecho()> trabalho, const std::string& label,
                                 const std::string& texto_inicial,
                                 std::function<void(bool, const std::optional<std::string>&)> ao_fim) {
    if (_ocupado) return;
    _ocupado = true;
    _msg(label, texto_inicial, CINZA);
    for (const std::string* w : {&w_teste, &w_agora, &w_ok}) tk_(*w, "state", "disabled");
    auto protegido = [trabalho = std::move(trabalho)]() -> Desfecho {
        try {
            return trabalho();
        } catch (const std::exception& e) {
            const std::string m = e.what();
            return {false, m.empty() ? std::string("Erro inesperado") : m, std::nullopt};
        } catch (...) {
            return {false, "Erro inesperado", std::nullopt};
        }
    };
    std::weak_ptr<bool> vivo = vivo_;
    visual::em_segundo_plano(
        top, std::move(protegido),
        [this, vivo, label, ao_fim = std::move(ao_fim)](std::optional<Desfecho> d, std::exception_ptr) {
            if (auto v = vivo.lock(); !v || !*v || _fechando || !d) return;
            _ocupado = false;
            tk_(w_teste, "state", "!disabled");
            tk_(w_ok, "state", "!disabled");
            tk_(w_agora, "state", _emps.empty() ? "disabled" : "!disabled");
            const auto& [ok, texto, extra] = *d;
            _msg(label, texto, ok ? visual::VERDE : visual::VERMELHO);
            if (ao_fim) ao_fim(ok, extra);
        });
}

void DialogEnvioEmail::_testar() {
    const ConfigSmtp cfg = _smtp_atual();
    if (!_mostrar(aplicacao::problema_da_conta(cfg, v_porta->valor()))) return;
    _executar(
        [cfg]() -> Desfecho {
            const aplicacao::DesfechoEnvio r = aplicacao::testar_conta(cfg);
            return {r.ok, r.texto, std::nullopt};
        },
        l_teste, "Testando conexão e enviando e-mail de teste...");
}

void DialogEnvioEmail::_enviar_agora() {
    if (!_atual || _atual->empty()) return;
    _guardar();
    const Emp* achada = nullptr;
    for (const Emp& e : _emps)
        if (e.cnpj == *_atual) {
            achada = &e;
            break;
        }
    if (!achada) return;
    const ConfigSmtp cfg = _smtp_atual();
    if (!_mostrar(aplicacao::problema_ao_enviar_agora(cfg, v_porta->valor(), {achada->nome, achada->cnpj},
                                                      _envio[*_atual])))
        return;
    const auto [ano, mes] = envio_contador::mes_anterior(envio_contador::hoje_local());
    const std::string ref = envio_contador::referencia_mes(ano, mes);
    configuracao::Empresa emp;
    emp.nome = achada->nome;
    emp.cnpj = achada->cnpj;
    emp.envio = _envio[*_atual];
    const std::string chave = *_atual;
    const std::string pasta = _pasta;
    _executar(
        [cfg, emp, pasta, ano = ano, mes = mes, chave]() -> Desfecho {
            return {true, aplicacao::enviar_mes_agora(cfg, emp, pasta, ano, mes), chave};
        },
        l_agora, "Montando e enviando " + envio_contador::rotulo_mes(ano, mes) + "...",
        [this, ref](bool ok, const std::optional<std::string>& extra) {
            if (!ok || !extra || !_envio.count(*extra)) return;
            _envio[*extra].ultimo_envio = ref;
            if (_atual && *extra == *_atual) v_ultimo->definir("Último envio: " + aplicacao::rotulo_mes(ref));
        });
}

}  // namespace janela

// ---- the main window's action ---------------------------------------------------------

#include "main_window/app.hpp"

namespace janela {

void App::_config_email() {
    // 1. and 2. Copies, each with the month last mailed.
    const configuracao::Json est = configuracao::ler_estado_envio(estado.config.pasta_dados);
    std::vector<configuracao::Empresa> copias;
    for (const configuracao::Empresa& e : estado.config.empresas) {
        configuracao::Empresa c = e;
        if (const std::string m = configuracao::mes_enviado(est, e.cnpj_num()); !m.empty()) c.envio.ultimo_envio = m;
        copias.push_back(std::move(c));
    }
    // 3. and 4. The dialog, until it is gone.
    DialogEnvioEmail d(tk_, RAIZ, estado.config.smtp, copias, estado.config.pasta_dados, dicas.get(), *dialogos_);
    tk_("tkwait", "window", d.caminho());
    // 5. Cancelled: nothing changes.
    if (!d.resultado) return;
    // 6. The account (its other keys kept), the companies, the months, the file.
    const configuracao::ConfigSmtp& r = d.resultado->smtp;
    configuracao::ConfigSmtp& s = estado.config.smtp;
    s.preset = r.preset;
    s.host = r.host;
    s.porta = r.porta;
    s.seguranca = r.seguranca;
    s.usuario = r.usuario;
    s.senha = r.senha;
    s.remetente = r.remetente;
    std::vector<std::pair<std::string, std::string>> meses;
    for (configuracao::Empresa& e : estado.config.empresas) {
        const auto it = d.resultado->envio.find(e.cnpj_num());
        if (it == d.resultado->envio.end()) continue;
        configuracao::ConfigEnvio novo = it->second;
        if (!novo.ultimo_envio.empty()) meses.emplace_back(it->first, novo.ultimo_envio);
        novo.esquecer_ultimo_envio();
        e.envio = std::move(novo);
    }
    try {
        configuracao::registrar_envios(estado.config.pasta_dados, meses);
    } catch (const std::exception& e) {
        _log(std::string("[E-mail] não foi possível registrar os meses enviados: ") + e.what());
    }
    if (_salvar_ou_avisar()) _log("[E-mail] Configuração de envio salva.");
}

}  // namespace janela
