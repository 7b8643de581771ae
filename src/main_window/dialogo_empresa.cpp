/*
 * Builds and runs the modal form where one company is added or edited. The constructor copies the
 * record into Tk variables, then lays out the rows that are bound to them, so the variables must
 * exist before the widgets. A change to the A1 file or password restarts a short delay, after
 * which the reader decodes the file and its answer fills the certificate line and, where the rules
 * allow, the document and name. Confirming needs that reading too, checks the whole form, stores
 * `resultado` and closes through the same path as cancelling. Delayed jobs hold a weak reference
 * to `vivo_`, so one that fires late does not touch a destroyed dialog.
 */
#include "main_window/dialogo_empresa.hpp"

#include <algorithm>

#include "application/cadastro_empresa.hpp"
#include "base/texto.hpp"
#include "download/distribuicao.hpp"
#include "scheduling/agenda.hpp"
#include "ui_kit/segundo_plano.hpp"
#include "ui_kit/tema.hpp"

namespace janela {

namespace {

// Shared by the certificate line's warning tone and the note on the test environment.
constexpr const char* AMBAR = "#b45309";

std::string cor_do_tom(aplicacao::LinhaCertificado::Tom tom) {
    using Tom = aplicacao::LinhaCertificado::Tom;
    // No default case, so a compiler can point out a tone added later. The neutral tone leaves the
    // switch and takes the plain text colour below.
    switch (tom) {
        case Tom::erro:
            return visual::VERMELHO;
        case Tom::aviso:
            return AMBAR;
        case Tom::certo:
            return visual::VERDE;
        case Tom::neutro:
            break;
    }
    return visual::TEXTO2;
}

// The schedule shown when the dialog opens: the record's own values laid
// over the default schedule, its values winning.
configuracao::Agenda agenda_mostrada(const std::optional<configuracao::Empresa>& e) {
    // With no record, as when a company is being added, the default schedule is used alone.
    return e ? e->agenda.sobre(agendador::AGENDA_PADRAO) : agendador::AGENDA_PADRAO;
}

}  // namespace

// Lets Tk itself decide what counts as true. Text that Tk cannot read as a boolean becomes false,
// so no exception leaves the callbacks that use this.
bool DialogEmpresa::booleano(const visual::Variavel& v) {
    try {
        return tk_.booleano_de(v.valor());
    } catch (const visual::ErroTk&) {
        return false;
    }
}

DialogEmpresa::DialogEmpresa(visual::Tk& tk, DonoDialogoEmpresa dono,
                             const std::optional<configuracao::Empresa>& empresa,
                             std::vector<std::string> outras_chaves)
    : tk_(tk), dono_(std::move(dono)), outras_chaves_(std::move(outras_chaves)), vivo_(std::make_shared<bool>(true)) {
    // The path is settled first because the reader created below copies it, and every child
    // widget's name is built from it.
    top = tk_.novo_caminho(dono_.janela, "empresa");
    tk_("toplevel", top);
    _criar_leitor();
    tk_("wm", "title", top, "Empresa");
    tk_("wm", "resizable", top, 0, 0);
    tk_("wm", "transient", top, dono_.janela);
    // Must be set before the variables are created: the initial state of "Salvar senha" depends on
    // it.
    _editando = empresa.has_value();
    _criar_variaveis(empresa.value_or(configuracao::Empresa{}));
    _criar_variaveis_agenda(agenda_mostrada(empresa));

    form = top + ".form";
    tk_("ttk::frame", form, "-padding", 10);
    tk_("pack", form, "-fill", "both", "-expand", 1);
    tk_("grid", "columnconfigure", form, 1, "-weight", 1);
    _montar_tipo();              // row 0
    _montar_a1();                // row 1, A1 kind
    _montar_loja();              // row 1, store kind
    // Needs both row 1 frames in place, because it ends by calling `_tipo_cert`, which shows one
    // and removes the other.
    _montar_linha_cert();        // row 2
    _montar_documento_e_nome();  // rows 3 and 4
    _montar_ambiente();          // rows 5 and 6
    _montar_uf_e_documentos();   // rows 7 and 8
    _montar_agenda(9);
    _montar_botoes();  // row 10
    // Comes after all the sections, since the tips are attached to widget paths that the sections
    // fill in.
    _dicas_campos();
    _agendar_tutorial();
    _tomar_grab();
}

// Puts a caption in column 0 of the form. `sticky` lets a caption sit at the top of a tall row, as
// the environment's does with "nw".
void DialogEmpresa::_rotulo(const std::string& w, const std::string& texto, int linha, const char* sticky) {
    tk_("ttk::label", w, "-text", texto);
    tk_("grid", w, "-row", linha, "-column", 0, "-sticky", sticky, "-padx", 6, "-pady", 5);
}

void DialogEmpresa::_criar_leitor() {
    // Its answers go to the Tk thread through the background runner, which
    // drops them once the dialog's window is gone.
    leituras_ = std::make_unique<aplicacao::LeiturasA1>(
        [janela = top](std::function<aplicacao::LeituraA1()> decodificar,
                       std::function<void(aplicacao::LeituraA1)> entregar) {
            // The runner hands back either a reading or an exception. An exception is turned into
            // an `erro_ler` reading carrying its message, so the reader gets an answer in both
            // cases and a confirmation waiting on it can go on.
            visual::em_segundo_plano(
                janela, std::move(decodificar),
                [entregar = std::move(entregar)](std::optional<aplicacao::LeituraA1> l, std::exception_ptr erro) {
                    if (l) return entregar(std::move(*l));
                    aplicacao::LeituraA1 falha;
                    falha.resultado = aplicacao::LeituraA1::Resultado::erro_ler;
                    falha.erro = visual::mensagem_do_erro(erro);
                    entregar(std::move(falha));
                });
        },
        [this](const std::string& caminho, const std::string& senha, const aplicacao::LeituraA1& l) {
            // Shown only while the form still names that file and password.
            if (!aberto() || v_ctipo->valor() == certificado::TIPO_WIN ||
                dorvalen::texto::strip(v_pfx->valor()) != caminho || v_senha->valor() != senha)
                return;
            // A reading of "a.pfx" that arrives after the field was changed to "b.pfx" has already
            // been dropped above. The path is compared stripped because it was stripped when the
            // reading was asked for.
            _mostrar_leitura(l);
        });
}

// For a new company the record is a default-constructed one, so the same code fills both cases.
// These objects own the Tk variables that the widgets refer to by name.
void DialogEmpresa::_criar_variaveis(const configuracao::Empresa& e) {
    auto var = [&](const std::string& v) { return std::make_unique<visual::Variavel>(tk_, v); };
    auto bit = [&](bool b) { return var(b ? "1" : "0"); };
    v_nome = var(e.nome);
    v_cnpj = var(e.cnpj);
    v_ctipo = var(certificado::tipo(e));
    v_pfx = var(e.pfx);
    v_senha = var(e.senha);
    // The record reads an absent key as false; the dialog offers true.
    v_salvar = bit(!_editando || e.salvar_senha_ausente() ? true : e.salvar_senha);
    // Kept as a plain string, not a Tk variable, because no field shows it. It changes only when a
    // store certificate is chosen.
    v_cthumb = e.cert_thumb;
    v_cdesc = var(e.cert_desc);
    v_cinfo = var("");
    // A record that names no environment is shown as production.
    v_amb = var(e.ambiente.value_or(configuracao::AMBIENTE_PRODUCAO));
    v_amb_info = var("");
    // Put in capitals to match the form in which `_ok` saves it: a stored "sp" is shown as "SP".
    v_uf = var(dorvalen::texto::maiusculas_ascii(e.uf));
    v_nfse = bit(e.baixar_nfse);
    v_nfe = bit(e.baixar_nfe);
    v_cte = bit(e.baixar_cte);
}

// The certificate kind: A1 file or store certificate.
void DialogEmpresa::_montar_tipo() {
    _rotulo(form + ".lcert", "Certificado:", 0);
    w_tipo = form + ".tipo";
    tk_("ttk::frame", w_tipo);
    tk_("grid", w_tipo, "-row", 0, "-column", 1, "-columnspan", 2, "-sticky", "w", "-padx", 6, "-pady", 5);
    w_tipo_a1 = w_tipo + ".a1";
    w_tipo_win = w_tipo + ".win";
    // Tk runs `-command` when the button is invoked, not when its variable is set by code, so the
    // initial kind has to be applied by a direct call to `_tipo_cert`.
    tk_("ttk::radiobutton", w_tipo_a1, "-text", certificado::rotulo(certificado::TIPO_A1), "-value",
        certificado::TIPO_A1, "-variable", v_ctipo->nome(), "-command",
        tk_.comando_de(w_tipo_a1, [this] { _tipo_cert(); }));
    tk_("ttk::radiobutton", w_tipo_win, "-text", certificado::rotulo(certificado::TIPO_WIN), "-value",
        certificado::TIPO_WIN, "-variable", v_ctipo->nome(), "-command",
        tk_.comando_de(w_tipo_win, [this] { _tipo_cert(); }));
    tk_("pack", w_tipo_a1, "-side", "left");
    tk_("pack", w_tipo_win, "-side", "left", "-padx", visual::Lista{"12", "0"});
    // Disabling only blocks the click. A record that already uses a store certificate keeps that
    // kind selected.
    if (!certificado::disponivel_windows()) tk_(w_tipo_win, "state", "disabled");
}

// The A1 file and its password; changing either schedules a reading.
void DialogEmpresa::_montar_a1() {
    // The frame is created here but not placed: `_tipo_cert` puts it in row 1, which it shares
    // with the store frame.
    _fr_a1 = form + ".a1";
    tk_("ttk::frame", _fr_a1);
    tk_("grid", "columnconfigure", _fr_a1, 1, "-weight", 1);
    tk_("ttk::label", _fr_a1 + ".lpfx", "-text", "Arquivo .pfx:");
    tk_("grid", _fr_a1 + ".lpfx", "-row", 0, "-column", 0, "-sticky", "w", "-padx", 6, "-pady", 5);
    w_pfx = _fr_a1 + ".pfx";
    tk_("ttk::entry", w_pfx, "-textvariable", v_pfx->nome(), "-width", 40);
    tk_("grid", w_pfx, "-row", 0, "-column", 1, "-sticky", "ew", "-padx", 6, "-pady", 5);
    w_proc = _fr_a1 + ".proc";
    tk_("ttk::button", w_proc, "-text", "Procurar…", "-command", tk_.comando_de(w_proc, [this] { _proc(); }));
    tk_("grid", w_proc, "-row", 0, "-column", 2, "-padx", 6, "-pady", 5);
    tk_("ttk::label", _fr_a1 + ".lsenha", "-text", "Senha:");
    tk_("grid", _fr_a1 + ".lsenha", "-row", 1, "-column", 0, "-sticky", "w", "-padx", 6, "-pady", 5);
    w_senha = _fr_a1 + ".senha";
    // Masks the display only; the variable holds the real text.
    tk_("ttk::entry", w_senha, "-textvariable", v_senha->nome(), "-show", "•");
    tk_("grid", w_senha, "-row", 1, "-column", 1, "-sticky", "ew", "-padx", 6, "-pady", 5);
    w_salvar = _fr_a1 + ".salvar";
    tk_("ttk::checkbutton", w_salvar, "-text", "Salvar senha", "-variable", v_salvar->nome());
    tk_("grid", w_salvar, "-row", 1, "-column", 2, "-sticky", "w", "-padx", 6, "-pady", 5);

    // Initial values are in place: only later changes schedule a reading.
    v_senha->ao_mudar([this](const std::string&) { _agendar_leitura(); });
    // This also covers a path picked with "Procurar…", which is written to the same variable.
    v_pfx->ao_mudar([this](const std::string&) { _agendar_leitura(); });
}

// The store certificate chosen, and the token's note.
void DialogEmpresa::_montar_loja() {
    _fr_win = form + ".win";
    tk_("ttk::frame", _fr_win);
    tk_("grid", "columnconfigure", _fr_win, 1, "-weight", 1);
    tk_("ttk::label", _fr_win + ".lcert", "-text", "Certificado:");
    tk_("grid", _fr_win + ".lcert", "-row", 0, "-column", 0, "-sticky", "w", "-padx", 6, "-pady", 5);
    // Read-only to the user, yet it still follows its variable, which `_escolher_cert_win` sets.
    // The description therefore cannot drift from the thumbprint by typing.
    tk_("ttk::entry", _fr_win + ".desc", "-textvariable", v_cdesc->nome(), "-width", 40, "-state", "readonly");
    tk_("grid", _fr_win + ".desc", "-row", 0, "-column", 1, "-sticky", "ew", "-padx", 6, "-pady", 5);
    w_escolher = _fr_win + ".escolher";
    tk_("ttk::button", w_escolher, "-text", "Escolher…", "-command",
        tk_.comando_de(w_escolher, [this] { _escolher_cert_win(); }));
    tk_("grid", w_escolher, "-row", 0, "-column", 2, "-padx", 6, "-pady", 5);
    tk_("ttk::label", _fr_win + ".nota", "-foreground", visual::AZUL_ESCURO, "-justify", "left", "-text",
        "Deixe o token/cartão conectado. O Windows pede o PIN na hora de baixar\n"
        "(inclusive nos horários agendados — o computador precisa estar ligado e com você logado).");
    tk_("grid", _fr_win + ".nota", "-row", 1, "-column", 0, "-columnspan", 3, "-sticky", "w", "-padx", 6);
}

// What the certificate read or chosen gave, under the certificate fields.
void DialogEmpresa::_montar_linha_cert() {
    w_cinfo = form + ".cinfo";
    // The text follows the variable, while the colour is set on the widget by `_info_cert`. That
    // is why the widget must exist before any reading is shown.
    tk_("ttk::label", w_cinfo, "-textvariable", v_cinfo->nome(), "-justify", "left", "-wraplength", 520);
    tk_("grid", w_cinfo, "-row", 2, "-column", 1, "-columnspan", 2, "-sticky", "w", "-padx", 6);
    // Applies the initial kind and schedules the first reading, so the certificate of an A1
    // company being edited is read soon after the dialog opens, without any change by the user.
    _tipo_cert();
}

void DialogEmpresa::_montar_documento_e_nome() {
    _rotulo(form + ".lcnpj", "CNPJ ou CPF:", 3);
    w_cnpj = form + ".cnpj";
    tk_("ttk::entry", w_cnpj, "-textvariable", v_cnpj->nome());
    tk_("grid", w_cnpj, "-row", 3, "-column", 1, "-sticky", "ew", "-padx", 6, "-pady", 5);
    tk_("ttk::label", form + ".ncnpj", "-text", "(vem do certificado)", "-style", "Suave.TLabel");
    tk_("grid", form + ".ncnpj", "-row", 3, "-column", 2, "-sticky", "w", "-padx", 6, "-pady", 5);
    _rotulo(form + ".lnome", "Nome/apelido:", 4);
    w_nome = form + ".nome";
    tk_("ttk::entry", w_nome, "-textvariable", v_nome->nome(), "-width", 40);
    tk_("grid", w_nome, "-row", 4, "-column", 1, "-columnspan", 2, "-sticky", "ew", "-padx", 6, "-pady", 5);
}

// The environment and the line that explains the one chosen.
void DialogEmpresa::_montar_ambiente() {
    _rotulo(form + ".lamb", "Ambiente:", 5, "nw");
    w_amb = form + ".amb";
    tk_("ttk::frame", w_amb);
    tk_("grid", w_amb, "-row", 5, "-column", 1, "-columnspan", 2, "-sticky", "w", "-padx", 6, "-pady", 5);
    tk_("ttk::radiobutton", w_amb + ".prod", "-text", "Produção — notas reais (recomendado)", "-value",
        configuracao::AMBIENTE_PRODUCAO, "-variable", v_amb->nome(), "-command",
        tk_.comando_de(w_amb + ".prod", [this] { _amb_info(); }));
    tk_("ttk::radiobutton", w_amb + ".homol", "-text", "Homologação — só teste", "-value",
        configuracao::AMBIENTE_PRODUCAO_RESTRITA, "-variable", v_amb->nome(), "-command",
        tk_.comando_de(w_amb + ".homol", [this] { _amb_info(); }));
    tk_("pack", w_amb + ".prod", "-side", "left");
    tk_("pack", w_amb + ".homol", "-side", "left", "-padx", visual::Lista{"12", "0"});
    w_amb_info = form + ".ambinfo";
    // A classic label rather than a ttk one, so it takes no ttk style and needs its background and
    // font given here.
    tk_("label", w_amb_info, "-textvariable", v_amb_info->nome(), "-justify", "left", "-anchor", "w", "-wraplength",
        520, "-background", visual::FUNDO, "-font", visual::fonte(tk_, 9));
    tk_("grid", w_amb_info, "-row", 6, "-column", 1, "-columnspan", 2, "-sticky", "w", "-padx", 6);
    // The radio buttons call this only when clicked, so the note for the initial value is written
    // here.
    _amb_info();
}

// The state and the kinds of document to download.
void DialogEmpresa::_montar_uf_e_documentos() {
    _rotulo(form + ".luf", "UF (p/ NFe/CTe):", 7);
    visual::Lista ufs;
    for (const auto& [uf, codigo] : nfse_core::UF_CODIGO()) ufs.push_back(uf);
    // The codes are sorted here so that the list does not depend on the table's own order. The box
    // is read-only, so the user can pick only a listed code.
    std::sort(ufs.begin(), ufs.end());
    w_uf = form + ".uf";
    tk_("ttk::combobox", w_uf, "-textvariable", v_uf->nome(), "-state", "readonly", "-width", 6, "-values", ufs);
    tk_("grid", w_uf, "-row", 7, "-column", 1, "-sticky", "w", "-padx", 6, "-pady", 5);
    _rotulo(form + ".lbaixar", "Baixar:", 8);
    w_docs = form + ".docs";
    tk_("ttk::frame", w_docs);
    tk_("grid", w_docs, "-row", 8, "-column", 1, "-columnspan", 2, "-sticky", "w", "-padx", 6, "-pady", 5);
    // `n` names the boxes .k0, .k1 and .k2 and sets the left gap: 0 for the first and 10 for the
    // others.
    int n = 0;
    for (auto [texto, v] :
         {std::pair{"NFS-e", v_nfse.get()}, std::pair{"NFe", v_nfe.get()}, std::pair{"CT-e", v_cte.get()}}) {
        const std::string c = w_docs + ".k" + std::to_string(n);
        tk_("ttk::checkbutton", c, "-text", texto, "-variable", v->nome());
        tk_("pack", c, "-side", "left", "-padx", visual::Lista{n ? "10" : "0", "0"});
        ++n;
    }
}

// The buttons, "Cancelar" rightmost, and the keys bound on the window.
void DialogEmpresa::_montar_botoes() {
    const std::string botoes = form + ".botoes";
    tk_("ttk::frame", botoes);
    tk_("grid", botoes, "-row", 10, "-column", 0, "-columnspan", 3, "-sticky", "e", "-pady", visual::Lista{"12", "0"});
    w_cancelar = botoes + ".cancelar";
    tk_("ttk::button", w_cancelar, "-text", "Cancelar", "-command",
        tk_.comando_de(w_cancelar, [this] { _cancelar(); }));
    tk_("pack", w_cancelar, "-side", "right", "-padx", 4);
    w_ok = botoes + ".ok";
    tk_("ttk::button", w_ok, "-text", "Salvar empresa", "-style", "Primario.TButton", "-command",
        tk_.comando_de(w_ok, [this] { _ok(); }));
    // Packed to the right after "Cancelar", so it lands to the left of it.
    tk_("pack", w_ok, "-side", "right", "-padx", 4);

    // Bound on the window, so they act whichever field has the focus.
    tk_.vincular(top, "<Return>", [this] { _ok(); });
    tk_.vincular(top, "<Escape>", [this] { _cancelar(); });
    // The window's close button goes through `_cancelar` as well, so a pending reading is called
    // off instead of the window just being destroyed.
    tk_("wm", "protocol", top, "WM_DELETE_WINDOW", tk_.comando_de(top, [this] { _cancelar(); }));
}

// The dialog's own tour, after a pause, when the owner wants it.
void DialogEmpresa::_agendar_tutorial() {
    // The owner's question is optional, and without a clock the tour cannot be delayed, so it is
    // not offered by itself.
    if (!(dono_.quer_tutorial_empresa && dono_.quer_tutorial_empresa() && dono_.relogio)) return;
    std::weak_ptr<bool> vivo = vivo_;
    job_tutorial_ = dono_.relogio->depois(ATRASO_TUTORIAL_MS, [this, vivo] {
        if (auto v = vivo.lock(); v && *v) {
            // The job has fired, so its id is forgotten before the tour starts; the destructor
            // then has nothing to cancel.
            job_tutorial_.reset();
            if (aberto()) _tutorial();
        }
    });
}

// Modal: the input grab now, or once the window is mapped.
void DialogEmpresa::_tomar_grab() {
    // Tk refuses a grab on a window that is not viewable, which is usual just after creation. The
    // error is therefore an expected path, not a failure of the dialog.
    try {
        tk_("grab", "set", top);
    } catch (const visual::ErroTk&) {
        // Not viewable yet: take the grab once it is mapped.
        std::weak_ptr<bool> vivo = vivo_;
        // A binding on a toplevel also receives its children's events, so this can run several
        // times; setting the same grab again changes nothing.
        tk_.vincular(top, "<Map>", [this, vivo] {
            if (auto v = vivo.lock(); v && *v && aberto()) {
                try {
                    tk_("grab", "set", top);
                } catch (const visual::ErroTk&) {
                }
            }
        });
    }
}

// The flag goes false first, so a callback still held by someone does nothing. Pending jobs are
// then cancelled, and the window is destroyed if it is still open. A Tk error from that is
// swallowed because an exception leaving a destructor would end the program.
DialogEmpresa::~DialogEmpresa() {
    *vivo_ = false;
    if (dono_.relogio) {
        if (_job_ler) dono_.relogio->cancelar(*_job_ler);
        if (job_tutorial_) dono_.relogio->cancelar(*job_tutorial_);
    }
    if (aberto()) {
        try {
            tk_("destroy", top);
        } catch (const visual::ErroTk&) {
        }
    }
}

// Asks Tk rather than keeping a flag, because the window can also vanish from outside, for example
// when its parent is destroyed.
bool DialogEmpresa::aberto() { return !top.empty() && tk_.existe(top); }

// `tkwait` keeps handling events until the window is destroyed, which `_cancelar` does for both
// confirming and cancelling. If the window is already gone, this returns at once.
void DialogEmpresa::esperar() {
    if (aberto()) tk_("tkwait", "window", top);
}

void DialogEmpresa::_retomar_grab() {
    // A nested box or chooser may have ended with the grab released: the
    // main window must not take input while this dialog is open.
    if (!aberto()) return;
    // A refused grab is ignored: the form still works, only without blocking the main window.
    try {
        tk_("grab", "set", top);
    } catch (const visual::ErroTk&) {
    }
}

// The common way out, also used by `_ok` after success. It leaves `resultado` alone, so a result
// stored beforehand survives the closing. Destroying the window comes last because that is what
// ends `esperar`.
void DialogEmpresa::_cancelar() {
    if (dono_.relogio && _job_ler) dono_.relogio->cancelar(*_job_ler);
    _job_ler.reset();
    if (leituras_) leituras_->desistir();
    if (aberto()) tk_("destroy", top);
}

// ---- certificate section ------------------------------------------------------

void DialogEmpresa::_tipo_cert() {
    const bool win = v_ctipo->valor() == certificado::TIPO_WIN;
    // `grid remove` hides the frame that does not apply. The other then takes row 1, so exactly
    // one of the two is shown there.
    tk_("grid", "remove", win ? _fr_a1 : _fr_win);
    tk_("grid", win ? _fr_win : _fr_a1, "-row", 1, "-column", 0, "-columnspan", 3, "-sticky", "ew");
    if (v_cinfo) {
        // Clears the line so that it does not describe a certificate of the previous kind.
        // Scheduling is harmless for the store kind, because `_ler_a1` returns at once in that
        // case.
        v_cinfo->definir("");
        _agendar_leitura();
    }
    // The first call comes from row 2, before the schedule section is built, so its widgets are
    // updated only once they have a path.
    if (!_e_fim.empty()) _ag_atualiza();
}

// Each change cancels the waiting job and starts the delay again, so eight password characters
// typed quickly give one reading, after the last one. Without a clock there is no automatic
// reading, but `_ok` still asks for one.
void DialogEmpresa::_agendar_leitura() {
    if (!dono_.relogio) return;
    if (_job_ler) dono_.relogio->cancelar(*_job_ler);
    std::weak_ptr<bool> vivo = vivo_;
    _job_ler = dono_.relogio->depois(ATRASO_LEITURA_MS, [this, vivo] {
        if (auto v = vivo.lock(); v && *v && aberto()) _ler_a1();
    });
}

void DialogEmpresa::_info_cert(const std::string& texto, const std::string& cor) {
    v_cinfo->definir(texto);
    tk_(w_cinfo, "configure", "-foreground", cor);
}

void DialogEmpresa::_ler_a1() {
    // This job has just run, so its id must not be cancelled later as though it were still
    // waiting.
    _job_ler.reset();
    // The kind may have been switched during the delay, and a store certificate has no file to
    // read.
    if (v_ctipo->valor() == certificado::TIPO_WIN) return;
    // A file to decode goes to the background (it takes a moment and may sit
    // on a slow disk); its answer comes through the reader's `ao_ler`.
    if (auto l = leituras_->ler(dorvalen::texto::strip(v_pfx->valor()), v_senha->valor())) _mostrar_leitura(*l);
}

void DialogEmpresa::_mostrar_leitura(const aplicacao::LeituraA1& l) {
    if (l.resultado == aplicacao::LeituraA1::Resultado::lido) {
        _aplicar_cert(l.dados.titular, l.dados.doc, l.dados.validade, l.dados.vencido);
    } else if (l.resultado == aplicacao::LeituraA1::Resultado::sem_arquivo) {
        // No file is a normal state while the form is being filled in, so the line is emptied
        // rather than showing an error.
        v_cinfo->definir("");
    } else {
        const aplicacao::LinhaCertificado linha = aplicacao::linha_da_leitura(l);
        _info_cert(linha.texto, cor_do_tom(linha.tom));
    }
}

void DialogEmpresa::_aplicar_cert(const std::string& titular, const std::string& doc_bruto,
                                  certificado::Instante validade, bool vencido) {
    const aplicacao::CertificadoNoFormulario r = aplicacao::aplicar_certificado(
        titular, doc_bruto, validade, vencido, v_cnpj->valor(), v_nome->valor(), _editando);
    // The application rules decide what may be replaced, given the present values and whether a
    // record is being edited. An absent value means the field keeps what it holds.
    if (r.cnpj) v_cnpj->definir(*r.cnpj);
    if (r.nome) v_nome->definir(*r.nome);
    _info_cert(r.linha.texto, cor_do_tom(r.linha.tom));
}

void DialogEmpresa::_proc() {
    PedidoAbrir pedido;
    pedido.titulo = "Selecione o certificado A1";
    pedido.tipos = {{"Certificado A1", "*.pfx *.p12"}, {"Todos", "*.*"}};
    // The chooser belongs to this dialog, not to the main window.
    pedido.dono = top;
    auto caminho = dono_.dialogos->abrir_arquivo(pedido);
    // Comes before the check on the answer, so the grab is taken back after a cancelled choice
    // too.
    _retomar_grab();
    if (!caminho || caminho->empty()) return;
    // Writing the variable is what schedules the reading. The focus then moves to the password,
    // the next thing needed.
    v_pfx->definir(*caminho);
    if (aberto()) tk_("focus", w_senha);
}

void DialogEmpresa::_escolher_cert_win() {
    if (!dono_.escolher_cert_windows) return;
    // The chooser may process events while it is open, and this dialog may be closed or destroyed
    // meanwhile. The weak reference is a local, so it can be checked afterwards before any member
    // is touched.
    std::weak_ptr<bool> vivo = vivo_;
    auto escolhido = dono_.escolher_cert_windows(top);
    if (auto v = vivo.lock(); !v || !*v || !aberto()) return;
    _retomar_grab();
    if (!escolhido) return;
    // The thumbprint is what `_ok` saves as `cert_thumb`; the text below it is only for display.
    v_cthumb = escolhido->thumb;
    v_cdesc->definir(escolhido->titular + " — válido até " + aplicacao::data_validade(escolhido->validade));
    // Keeps the part before the first colon: "ACME LTDA:12345678000195" gives "ACME LTDA". Without
    // a colon, `find` returns npos and the whole name is kept.
    const std::string nome = dorvalen::texto::strip(escolhido->titular.substr(0, escolhido->titular.find(':')));
    _aplicar_cert(nome, escolhido->doc, escolhido->validade, escolhido->vencido);
}

void DialogEmpresa::_amb_info() {
    // Whatever is not read as production gets the warning, so the reassuring text appears for
    // production alone.
    if (configuracao::ambiente_do_texto(v_amb->valor()) == configuracao::Ambiente::producao) {
        v_amb_info->definir(
            "Produção: baixa as notas REAIS da empresa direto do governo. É a opção certa para o dia a dia.");
        tk_(w_amb_info, "configure", "-foreground", visual::VERDE);
    } else {
        v_amb_info->definir(
            "⚠ Homologação é o ambiente de TESTE do governo: NÃO traz as suas notas reais (normalmente vem vazio ou só "
            "com notas de teste). Use apenas se o seu contador ou o suporte pedir para testar a comunicação.");
        tk_(w_amb_info, "configure", "-foreground", AMBAR);
    }
}

// ---- confirmation ----------------------------------------------------------------

std::vector<std::string> DialogEmpresa::_problemas(const aplicacao::LeituraA1& leitura) {
    // Collects the fields as they stand now and leaves the judgement to the application rules. For
    // a store certificate `leitura` is just a default value, and `windows` tells the rules which
    // kind applies.
    aplicacao::FormularioEmpresa f;
    f.nome = v_nome->valor();
    f.cnpj = v_cnpj->valor();
    f.windows = v_ctipo->valor() == certificado::TIPO_WIN;
    f.thumb = v_cthumb;
    f.pfx = dorvalen::texto::strip(v_pfx->valor());
    f.senha = v_senha->valor();
    f.baixar_nfe = booleano(*v_nfe);
    f.baixar_cte = booleano(*v_cte);
    f.uf = v_uf->valor();
    f.agenda = _agenda_atual();
    f.salvar_senha = booleano(*v_salvar);
    return aplicacao::problemas_empresa(f, outras_chaves_, leitura);
}

void DialogEmpresa::_ok() {
    // This can be called again later by the reader, when the window may already be closed.
    if (!aberto()) return;
    aplicacao::LeituraA1 leitura;
    if (v_ctipo->valor() != certificado::TIPO_WIN) {
        // The A1 file is checked by its reading: the one in, or the one on
        // its way, and this confirmation goes on when it comes back.
        auto l = leituras_->para_confirmar(dorvalen::texto::strip(v_pfx->valor()), v_senha->valor(), [this] { _ok(); });
        // The reading is not ready. The dialog stays open and `_ok` runs again from the start when
        // it arrives, so the fields are taken as they are then, not as they were at the click.
        if (!l) return;
        leitura = std::move(*l);
    }
    const auto problemas = _problemas(leitura);
    if (!problemas.empty()) {
        std::string texto;
        // One problem per line, with no line break before the first or after the last.
        for (const auto& l : problemas) texto += (texto.empty() ? "" : "\n") + l;
        dono_.dialogos->aviso_de(top, "Empresa", texto);
        _retomar_grab();
        return;
    }
    const bool win = v_ctipo->valor() == certificado::TIPO_WIN;
    ResultadoEmpresa r;
    // Each kind saves only its own data: a store certificate leaves the file and password empty,
    // and an A1 file leaves the thumbprint and description empty. Leftovers from switching kinds
    // in the form are not saved.
    configuracao::Empresa& e = r.empresa;
    e.nome = dorvalen::texto::strip(v_nome->valor());
    // Saved in the key form of the document, not as typed.
    e.cnpj = configuracao::chave_documento(v_cnpj->valor());
    e.pfx = win ? "" : dorvalen::texto::strip(v_pfx->valor());
    e.cert_tipo = win ? certificado::TIPO_WIN : certificado::TIPO_A1;
    e.cert_thumb = win ? v_cthumb : "";
    e.cert_desc = win ? v_cdesc->valor() : "";
    e.salvar_senha = booleano(*v_salvar);
    // Goes into the record only for an A1 file with the box ticked.
    e.senha = !win && e.salvar_senha ? v_senha->valor() : "";
    e.ambiente = v_amb->valor();
    e.uf = dorvalen::texto::maiusculas_ascii(v_uf->valor());
    e.baixar_nfse = booleano(*v_nfse);
    e.baixar_nfe = booleano(*v_nfe);
    e.baixar_cte = booleano(*v_cte);
    e.agenda = _agenda_atual();
    // Hands over the typed A1 password whatever the box says. With "abc" typed and the box clear,
    // the record's `senha` is "" and this is "abc", so the caller still has it without its being
    // part of the record.
    r._senha_mem = win ? "" : v_senha->valor();
    // Stored before closing, because the destroyed window releases whoever waits in `esperar` and
    // the result must be there by then.
    resultado = std::move(r);
    _cancelar();
}

// ---- tips and tour -----------------------------------------------------------------

void DialogEmpresa::_dicas_campos() {
    if (!dono_.dicas) return;
    // Points to the path members rather than copying them; they are read in the loop below, when
    // the sections have already set them.
    const std::pair<const std::string*, const char*> dicas[] = {
        {&w_nome, "Vem do certificado. Pode trocar por um nome curto para reconhecer na lista."},
        {&w_cnpj,
         "Preenchido sozinho a partir do certificado (CNPJ de 14 caracteres, com ou sem letras, ou CPF de 11 "
         "dígitos)."},
        {&w_amb, "Produção = notas reais (use esta). Homologação = teste do governo, sem as suas notas."},
        {&w_proc, "Escolha o arquivo do certificado A1 (termina em .pfx ou .p12)."},
        {&w_senha, "A senha do certificado A1. Com 'Salvar senha' ela fica criptografada, só neste computador."},
        {&w_escolher, "Lista os certificados instalados no Windows (token/cartão A3)."},
        {&w_uf, "Estado da empresa — necessário para baixar NF-e e CT-e."},
        {&w_ok, "Salva a empresa. Depois é só clicar em ▶ Baixar notas."},
    };
    for (const auto& [w, texto] : dicas) dono_.dicas->add(*w, texto);
}

std::vector<visual::PassoTutorial> DialogEmpresa::_passos_tutorial() {
    using Alvo = std::function<std::optional<std::string>()>;
    // Steps name their widget through a function, so the target is worked out when it is asked for
    // and not when the list is built.
    auto fixo = [this](const std::string* w) -> Alvo { return [w] { return std::optional<std::string>(*w); }; };
    // Read at the moment of the question, so switching kind during the tour moves step 2 between
    // "Procurar…" and "Escolher…", and leaves step 3 without a target for a store certificate.
    auto win = [this] { return v_ctipo->valor() == certificado::TIPO_WIN; };
    return {
        {"1. Tipo de certificado",
         "Comece pelo certificado digital — o programa lê o CNPJ e o nome da empresa dele.\n• A1: é um ARQUIVO (.pfx) "
         "com senha — o mais comum.\n• Instalado no Windows: token ou cartão (A3), ou um A1 que você já instalou no "
         "Windows.",
         fixo(&w_tipo), std::nullopt},
        {"2. Escolha o certificado",
         "A1: clique em Procurar… e selecione o arquivo .pfx (ou .p12).\nToken A3: conecte o token e clique em "
         "Escolher…",
         [this, win] { return std::optional<std::string>(win() ? w_escolher : w_proc); }, std::nullopt},
        {"3. Senha do certificado",
         "Digite a senha do A1. Deixe 'Salvar senha' marcado para a busca automática funcionar sozinha — ela fica "
         "guardada CRIPTOGRAFADA, só neste computador. (No token A3 o Windows pede o PIN.)",
         [this, win] { return win() ? std::nullopt : std::optional<std::string>(w_senha); }, std::nullopt},
        {"4. Conferência automática",
         "Com a senha certa aparece aqui, em verde: o nome do titular, o CNPJ/CPF e a validade. Se aparecer em "
         "vermelho, a senha está errada ou o certificado venceu.",
         [this] { return std::optional<std::string>(v_cinfo->valor().empty() ? w_cnpj : w_cinfo); }, std::nullopt},
        {"5. CNPJ ou CPF", "Preenchido sozinho a partir do certificado. Só digite se ficar vazio.", fixo(&w_cnpj),
         std::nullopt},
        {"6. Nome da empresa", "Também vem do certificado. Pode trocar por um apelido curto para reconhecer na lista.",
         fixo(&w_nome), std::nullopt},
        {"7. Ambiente: deixe em PRODUÇÃO",
         "• PRODUÇÃO = baixa as notas REAIS da empresa. É o que você quer no dia a dia.\n• HOMOLOGAÇÃO = ambiente de "
         "TESTE do governo: não traz suas notas reais. Só use se o suporte pedir.",
         fixo(&w_amb), std::nullopt},
        {"8. Estado (UF)", "Obrigatório para NF-e e CT-e (é o estado da empresa).", fixo(&w_uf), std::nullopt},
        {"9. O que baixar", "Marque NFS-e (serviços), NFe (produtos) e/ou CT-e (fretes).", fixo(&w_docs), std::nullopt},
        {"10. Busca automática (opcional)",
         "Marque a caixinha, escolha os dias e a frequência. O Windows busca as notas sozinho nesses horários, mesmo "
         "com o programa fechado (o computador precisa estar ligado).",
         fixo(&w_agenda), std::nullopt},
        {"11. Salvar", "Clique em 'Salvar empresa'. Pronto: a empresa aparece na lista e já pode baixar.", fixo(&w_ok),
         std::nullopt},
    };
}

void DialogEmpresa::_tutorial() {
    // Copied so that the callback at the end of the tour needs nothing from this dialog, which may
    // be gone by then.
    auto fim = dono_.fim_tutorial_empresa;
    tour = visual::Tutorial::iniciar(
        tk_, top, _passos_tutorial(),
        [fim](bool pulou) {
            // The owner may have given no callback; otherwise it learns whether the tour was
            // skipped.
            if (fim) fim(pulou);
        },
        "Cadastro da empresa");
}

}  // namespace janela
