/*
 * Asks the user which event to send for the selected notes, then starts the sending. _manifestar
 * picks the notes, runs DialogManifestar as a modal window and, if that leaves a resultado, goes
 * by its modelo to one of three branches. The dialog builds one screen from the kind of its notes,
 * and _ok has the input checked before it stores the result and closes. Each branch tests again
 * that no operation is running, prepares its data, shows the status and hands a job owning copies
 * of its inputs to the shared operation.
 */
#include "main_window/manifestacao.hpp"

#include <utility>

#include "application/constantes.hpp"
#include "application/tabela_notas.hpp"
#include "ui_kit/tema.hpp"

namespace janela {

namespace {

// Builds the two-element list Tk takes for uneven padding: par_numeros(12, 0) as -pady gives 12
// pixels above and none below, and par_numeros(22, 0) as -padx indents by 22 on the left alone.
visual::Lista par_numeros(int a, int b) { return {std::to_string(a), std::to_string(b)}; }
constexpr const char* TITULO_MANIFESTAR = "Manifestar";

}  // namespace

// The whole window is built here, but the event loop is left to esperar. The kind of the notes
// picks the screen, so notas_ must be filled before the switch reads it.
DialogManifestar::DialogManifestar(visual::Tk& tk, const std::string& master, std::vector<nfse_core::Nota> notas,
                                   Dialogos& dialogos)
    : tk_(tk), dialogos_(dialogos), notas_(std::move(notas)), master_(master) {
    top_ = tk_.novo_caminho(master_, "manifestar");
    // Read before this window takes the grab, so _fechar can give it back to its former holder;
    // empty when no window held it.
    anterior_grab_ = tk_("grab", "current");
    tk_("toplevel", top_);
    tk_("wm", "title", top_, "Manifestar notas");
    tk_("wm", "resizable", top_, 0, 0);
    tk_("wm", "transient", top_, master_);
    v_ev = std::make_unique<visual::Variavel>(tk_, "");
    v_motivo = std::make_unique<visual::Variavel>(tk_, "");
    const std::string f = top_ + ".f";
    tk_("ttk::frame", f, "-padding", 14);
    tk_("pack", f, "-fill", "both", "-expand", 1);
    // Both CT-e cases share a screen, and _tela_cte tells them apart by the count. The mixed case
    // leaves modelo empty and offers just a close button.
    switch (aplicacao::tela_para(notas_)) {
        case aplicacao::TelaManifestacao::nfe:
            _tela_nfe(f);
            break;
        case aplicacao::TelaManifestacao::cte:
        case aplicacao::TelaManifestacao::cte_varios:
            _tela_cte(f);
            break;
        case aplicacao::TelaManifestacao::nfse:
            _tela_nfse(f);
            break;
        case aplicacao::TelaManifestacao::misturada:
            _recusa(f,
                    "Selecione notas de UM tipo só (só NF-e, só CT-e ou só NFS-e): cada tipo tem manifestações "
                    "diferentes no governo.");
            break;
    }
    tk_.vincular(top_, "<Escape>", [this] { _fechar(); });
    tk_("grab", "set", top_);
    tk_("focus", top_);
}

// The callbacks capture this, so the window must not outlive the object. Closing it here also
// returns the grab when the dialog goes out of scope still open.
DialogManifestar::~DialogManifestar() {
    if (aberto()) _fechar();
}

bool DialogManifestar::aberto() { return tk_.existe(top_); }

// If processar_ate comes back with the window still there, the loop starts another round, so this
// returns only once the window is gone, whichever way it was closed.
void DialogManifestar::esperar() {
    while (aberto()) tk_.processar_ate([this] { return !aberto(); }, 1000);
}

// Cancel, Escape, a finished _ok and the destructor all end here, and a second call does nothing.
// It leaves resultado alone, so closing without _ok means no result.
void DialogManifestar::_fechar() {
    if (!aberto()) return;
    tk_("grab", "release", top_);
    tk_("destroy", top_);
    // The earlier holder may have been destroyed while this dialog was up, and Tk raises an error
    // for a grab on a missing window.
    if (!anterior_grab_.empty() && tk_.existe(anterior_grab_)) tk_("grab", "set", anterior_grab_);
}

// Creates the label without packing it: the caller places it through the returned path. An empty
// estilo or a largura of 0 leaves that option out, so Tk's default applies.
std::string DialogManifestar::_rotulo(const std::string& pai, const std::string& texto, const std::string& estilo,
                                      int largura) {
    std::string w = tk_.novo_caminho(pai, "l");
    std::vector<visual::Arg> a{"ttk::label", w, "-text", texto, "-justify", "left"};
    if (!estilo.empty()) a.insert(a.end(), {"-style", estilo});
    if (largura > 0) a.insert(a.end(), {"-wraplength", largura});
    tk_.chamar(a);
    return w;
}

// Records the path in txt, where _ok reads the text. One dialog has room for one such box, as a
// second would overwrite txt; the caller packs it.
std::string DialogManifestar::_caixa_texto(const std::string& pai) {
    txt = pai + ".txt";
    tk_("text", txt, "-height", 3, "-width", 60, "-wrap", "word");
    visual::estilizar_texto(tk_, txt);
    return txt;
}

// Takes the place of a form: with no send button _ok is not reachable from the screen, so
// resultado stays empty.
void DialogManifestar::_recusa(const std::string& f, const std::string& texto) {
    tk_("pack", _rotulo(f, texto, "", 460), "-anchor", "w");
    const std::string b = f + ".fechar";
    tk_("ttk::button", b, "-text", "Fechar", "-command", tk_.comando_de(b, [this] { _fechar(); }));
    tk_("pack", b, "-anchor", "e", "-pady", par_numeros(12, 0));
}

void DialogManifestar::_tela_nfe(const std::string& f) {
    const std::size_t n = notas_.size();
    tk_("pack", _rotulo(f, std::to_string(n) + " NF-e selecionada(s)", "Titulo.TLabel", 0), "-anchor", "w");
    tk_("pack", _rotulo(f, "Escolha o que informar à SEFAZ:", "Suave.TLabel", 0), "-anchor", "w", "-pady",
        par_numeros(2, 8));
    // Preset so that _ok has a code even if no button is touched. _muda hides the justification
    // for this code, which matches fr_just starting unpacked.
    v_ev->definir("210210");
    int i = 0;
    for (const auto& o : aplicacao::OPCOES_NFE()) {
        const std::string fr = f + ".op" + std::to_string(i++);
        tk_("ttk::frame", fr);
        tk_("pack", fr, "-fill", "x", "-pady", 3);
        const std::string rb = fr + ".rb";
        tk_("ttk::radiobutton", rb, "-text", o.rotulo, "-value", o.codigo, "-variable", v_ev->nome(), "-command",
            tk_.comando_de(rb, [this] { _muda(); }));
        // Availability depends on the number of notes as well as the code, so a button can be open
        // for one note and disabled for several.
        if (!aplicacao::opcao_habilitada(o.codigo, n)) tk_(rb, "state", "disabled");
        tk_("pack", rb, "-anchor", "w");
        tk_("pack", _rotulo(fr, aplicacao::explicacao_nfe(o, n), "Suave.TLabel", 470), "-anchor", "w", "-padx",
            par_numeros(22, 0));
        radios.push_back(rb);
    }
    // Created but not packed: _muda shows it when the chosen event calls for it.
    fr_just = f + ".just";
    tk_("ttk::frame", fr_just);
    tk_("pack", _rotulo(fr_just, "Justificativa (15 a 255 caracteres):", "", 0), "-anchor", "w");
    tk_("pack", _caixa_texto(fr_just), "-fill", "x");
    _botoes(f);
    modelo = "NFE";
}

void DialogManifestar::_tela_cte(const std::string& f) {
    // Set before the count test, so the refusal screen for several CT-e also reports this modelo.
    modelo = "CTE";
    if (notas_.size() != 1) {
        _recusa(f, "No CT-e o desacordo é registrado UMA nota por vez. Selecione apenas um CT-e.");
        return;
    }
    tk_("pack", _rotulo(f, aplicacao::titulo_cte(notas_[0]), "Titulo.TLabel", 0), "-anchor", "w");
    tk_("pack",
        _rotulo(f,
                "Prestação do Serviço em Desacordo: informa à SEFAZ que você (TOMADOR do frete) não concorda com este "
                "CT-e. Não cancela o CT-e — permite à transportadora emitir um CT-e substituto.\n\n"
                "• Só quem aparece como TOMADOR no CT-e pode registrar (senão a SEFAZ recusa: 755).\n"
                "• Prazo: até 45 dias da autorização do CT-e.\n"
                "• É definitivo (só pode ser cancelado por outro evento).",
                "Suave.TLabel", 480),
        "-anchor", "w", "-pady", par_numeros(6, 8));
    // There is a single event here, hence no radio buttons. fr_just stays empty and the text box
    // is visible from the start.
    v_ev->definir("610110");
    tk_("pack", _rotulo(f, "Motivo (15 a 255 caracteres):", "", 0), "-anchor", "w");
    tk_("pack", _caixa_texto(f), "-fill", "x");
    _botoes(f);
}

void DialogManifestar::_tela_nfse(const std::string& f) {
    modelo = "NFSE";
    const std::size_t n = notas_.size();
    tk_("pack", _rotulo(f, std::to_string(n) + " NFS-e selecionada(s)", "Titulo.TLabel", 0), "-anchor", "w");
    tk_("pack",
        _rotulo(f,
                "Manifestação do TOMADOR no Ambiente Nacional (só NFS-e do padrão nacional, chave de 50 posições). Só "
                "uma manifestação por nota — é DEFINITIVA.",
                "Suave.TLabel", 480),
        "-anchor", "w", "-pady", par_numeros(2, 8));
    v_ev->definir("203202");
    struct Op {
        const char *codigo, *rotulo, *explicacao;
    } ops[] = {
        {"203202", "Confirmação do Tomador (aceite)", "Confirma que o serviço foi prestado como descrito na nota."},
        {"203206", "Rejeição do Tomador (recusa)", "Informa que a nota tem problema (escolha o motivo)."}};
    int i = 0;
    for (const auto& o : ops) {
        const std::string rb = f + ".rb" + std::to_string(i);
        tk_("ttk::radiobutton", rb, "-text", o.rotulo, "-value", o.codigo, "-variable", v_ev->nome(), "-command",
            tk_.comando_de(rb, [this] { _muda(); }));
        // Kept in a variable because it drives two things: the button's state and the note added
        // to its explanation.
        const bool habilitada = aplicacao::opcao_habilitada(o.codigo, n);
        if (!habilitada) tk_(rb, "state", "disabled");
        // The gap separates the options: the first button gets 0 pixels above, the second 6.
        tk_("pack", rb, "-anchor", "w", "-pady", par_numeros(i ? 6 : 0, 0));
        tk_("pack",
            _rotulo(f, std::string(o.explicacao) + (habilitada ? "" : "  (uma nota por vez)"), "Suave.TLabel", 460),
            "-anchor", "w", "-padx", par_numeros(22, 0));
        radios.push_back(rb);
        ++i;
    }
    fr_just = f + ".just";
    tk_("ttk::frame", fr_just);
    tk_("pack", _rotulo(fr_just, "Motivo:", "", 0), "-anchor", "w");
    _motivos = aplicacao::motivos_nfse();
    const std::string cb = fr_just + ".cb";
    visual::Lista valores(_motivos.begin(), _motivos.end());
    // Read-only, so v_motivo holds either one of the listed reasons or the initial empty string;
    // nothing is preselected.
    tk_("ttk::combobox", cb, "-textvariable", v_motivo->nome(), "-values", valores, "-state", "readonly", "-width", 70);
    tk_("pack", cb, "-fill", "x");
    tk_("pack", _rotulo(fr_just, "Detalhe (obrigatório em 'Outros'; 15 a 255 caracteres):", "", 0), "-anchor", "w",
        "-pady", par_numeros(6, 0));
    tk_("pack", _caixa_texto(fr_just), "-fill", "x");
    _botoes(f);
}

// Runs on each radio click. Showing a frame already packed merely places it again, and hiding it
// keeps the typed text for when the event is chosen again.
void DialogManifestar::_muda() {
    if (fr_just.empty()) return;
    const std::string ev = v_ev->valor();
    if (ev == "210240" || ev == "203206") {
        // Without -before the frame would be appended below the buttons. _fr_bt must therefore
        // exist and be packed before a click can arrive, which _botoes ensures.
        tk_("pack", fr_just, "-fill", "x", "-pady", par_numeros(8, 0), "-before", _fr_bt);
    } else {
        tk_("pack", "forget", fr_just);
    }
}

void DialogManifestar::_botoes(const std::string& f) {
    _fr_bt = f + ".bt";
    tk_("ttk::frame", _fr_bt);
    tk_("pack", _fr_bt, "-fill", "x", "-pady", par_numeros(14, 0));
    const std::string cancelar = _fr_bt + ".cancelar";
    tk_("ttk::button", cancelar, "-text", "Cancelar", "-command", tk_.comando_de(cancelar, [this] { _fechar(); }));
    // With -side right the first button packed sits at the far edge, so Cancelar ends up to the
    // right of the send button.
    tk_("pack", cancelar, "-side", "right", "-padx", 4);
    w_enviar = _fr_bt + ".enviar";
    tk_("ttk::button", w_enviar, "-text", "Enviar à SEFAZ", "-style", "Primario.TButton", "-command",
        tk_.comando_de(w_enviar, [this] { _ok(); }));
    tk_("pack", w_enviar, "-side", "right", "-padx", 4);
}

// A warning or a single "no" returns with the window open and the input intact. The result is
// stored only after every question got a yes.
void DialogManifestar::_ok() {
    // Tk's text widget always ends in a newline of its own; "end-1c" leaves it out, so an
    // untouched box gives an empty string.
    const std::string texto = txt.empty() ? std::string() : tk_(txt, "get", "1.0", "end-1c");
    const aplicacao::Envio e =
        aplicacao::verificar_envio(modelo, v_ev->valor(), texto, v_motivo->valor(), notas_.size(),
                                   aplicacao::contar_conclusivas(notas_));
    // Called after each message, since a nested modal window can take the grab. The window may
    // also have been closed meanwhile, hence the test.
    auto devolver_grab = [this] {
        if (aberto()) tk_("grab", "set", top_);
    };
    if (!e.aviso.empty()) {
        dialogos_.aviso(TITULO_MANIFESTAR, e.aviso);
        devolver_grab();
        return;
    }
    for (const auto& p : e.perguntas) {
        const bool sim = dialogos_.sim_nao(TITULO_MANIFESTAR, p);
        devolver_grab();
        if (!sim) return;
    }
    // Stored before closing, because the end of the window is what lets esperar return to the
    // caller that reads it.
    resultado = e.resultado;
    _fechar();
}

// ---- the button and its branches ----------------------------------------------

namespace {
const std::string NOME_JANELA(aplicacao::APP_NOME);
}

// The action captures this, so the object has to stay at the same address for as long as the table
// can call it.
Manifestacao::Manifestacao(JanelaManifestacao janela) : j_(std::move(janela)) {
    j_.acoes["_manifestar"] = [this] { _manifestar(); };
}

// Also tells the user to wait when it returns true, so callers just return without a message of
// their own.
bool Manifestacao::_ocupado() {
    if (!j_.ocupado.operacao.em_curso()) return false;
    j_.comum.dialogos.info(NOME_JANELA, aplicacao::MSG_AGUARDE);
    return true;
}

// Called once preparation has succeeded, so a refused request leaves the panel as it was.
void Manifestacao::_status(const std::string& texto) {
    j_.ocupado.liberar_baixar(false);
    j_.ocupado.mostrar_status(texto);
}

void Manifestacao::_manifestar() {
    if (_ocupado()) return;
    // The selection is put in display order first and then reduced to the notes that can be used,
    // which may leave none.
    const auto notas = aplicacao::notas_para_manifestar(
        j_.comum.estado, aplicacao::em_ordem_de_exibicao(j_.comum.estado, j_.selecionados()));
    if (notas.empty()) {
        j_.comum.dialogos.info(NOME_JANELA, aplicacao::MSG_SEM_NOTAS);
        return;
    }
    // Declared outside the block so the result survives the dialog. The block destroys the dialog
    // before any branch runs, and dialogo_ is cleared before it could dangle.
    std::optional<aplicacao::ResultadoManifestacao> r;
    {
        DialogManifestar d(j_.comum.tk, ".", notas, j_.comum.dialogos);
        dialogo_ = &d;
        d.esperar();
        dialogo_ = nullptr;
        r = d.resultado;
    }
    if (!r) return;
    if (r->modelo == "NFE") {
        // An empty text becomes nullopt, so the preparation can tell "no justification" from a
        // given one.
        _dar_ciencia(notas, r->evento, r->texto.empty() ? std::nullopt : std::optional<std::string>(r->texto));
    } else if (r->modelo == "CTE") {
        // The CT-e screen offers its send button for exactly one note, so front() is the whole
        // selection.
        _desacordo_cte(notas.front(), r->texto);
    } else if (r->modelo == "NFSE") {
        _manifestar_nfse(notas, r->evento, r->motivo, r->texto);
    }
}

void Manifestacao::_dar_ciencia(const std::vector<nfse_core::Nota>& notas, const std::string& tp_evento,
                                const std::optional<std::string>& xjust) {
    // Tested again: a timer may have started an operation while the dialog was open.
    if (_ocupado()) return;
    auto prep = aplicacao::preparar_manifestacao_nfe(j_.comum.estado, notas, tp_evento, xjust);
    if (!prep.aviso.empty()) {
        j_.comum.dialogos.aviso(NOME_JANELA, prep.aviso);
        return;
    }
    j_.abrir_armazenamento();
    _status("Enviando manifestação…");
    // Enabled in this branch alone: its job passes the stop token on, while the other two ignore
    // theirs.
    j_.ocupado.liberar_parar(true);
    j_.ocupado.operacao.iniciar("Enviando manifestação…",
                                [p = std::move(prep.params)](std::stop_token t, const auto& postar) {
                                    aplicacao::rodar_ciencia(p, t, postar);
                                });
}

void Manifestacao::_desacordo_cte(const nfse_core::Nota& nota, const std::string& texto) {
    if (_ocupado()) return;
    auto prep = aplicacao::preparar_desacordo(j_.comum.estado, nota);
    if (!prep.aviso.empty()) {
        j_.comum.dialogos.aviso(NOME_JANELA, prep.aviso);
        return;
    }
    _status("Enviando desacordo…");
    // The captures are copies, the data folder included, because the job can run after this call
    // and its reference parameters are gone.
    j_.ocupado.operacao.iniciar(
        "Enviando desacordo…",
        [emp = std::move(prep.empresa), nota, texto, pasta = j_.comum.estado.config.pasta_dados](
            std::stop_token, const auto& postar) { aplicacao::rodar_desacordo(emp, nota, texto, pasta, postar); });
}

void Manifestacao::_manifestar_nfse(const std::vector<nfse_core::Nota>& notas, const std::string& codigo,
                                    const std::string& motivo, const std::string& texto) {
    if (_ocupado()) return;
    auto prep = aplicacao::preparar_nfse(j_.comum.estado, notas);
    // Logged before the empty test, so the lines reach the user even when no task is left to send.
    for (const auto& l : prep.linhas) j_.comum.log(l);
    if (prep.tarefas.empty()) return;
    _status("Enviando manifestação da NFS-e…");
    j_.ocupado.operacao.iniciar(
        "Enviando manifestação da NFS-e…",
        [t = std::move(prep.tarefas), codigo, motivo, texto, pasta = j_.comum.estado.config.pasta_dados](
            std::stop_token, const auto& postar) { aplicacao::rodar_nfse(t, codigo, motivo, texto, pasta, postar); });
}

}  // namespace janela
