// The schedule section of the company dialog: its starting values, the time
// fields typed key by key, the end field's state, the shortcuts, the live
// summary for both certificate kinds and the dialog's Return and Escape.
#include <gtest/gtest.h>

#include "certificates/certificado.hpp"
#include "janela_teste.hpp"
#include "main_window/dialogo_empresa.hpp"

using configuracao::Json;
using janela::DialogEmpresa;

namespace {

// The whole summary while the schedule is off; the chosen days and times do not appear in it.
const char* const DESATIVADO = "Desativado — só baixa quando você clicar em ▶ Baixar notas.";
// Starts with a line break because it is appended as a second line to an ordinary summary.
const char* const TOKEN = "\n(token A3: o Windows pedirá o PIN em cada horário)";

// Works on the schedule section through a company dialog opened over the bare root window. Tests
// either set a variable and raise the event that goes with it, or send real key events to the time
// fields; both end in the summary line, read with info().
class SecaoAgenda : public teste_janela::JanelaTeste {
protected:
    // Without a record the dialog opens for a new company. A record goes through
    // Empresa::carregar, so bad or absent schedule values reach the form just as they would from a
    // saved file. The wait for the window to be mapped matters to the tests that type, since keys
    // need a window that can hold the focus.
    DialogEmpresa& abrir_dialogo(const std::optional<Json>& empresa = std::nullopt) {
        janela::DonoDialogoEmpresa dono;
        dono.janela = ".";
        dono.dialogos = &dialogos;
        dono.relogio = &relogio;
        std::optional<configuracao::Empresa> e;
        if (empresa) e = configuracao::Empresa::carregar(*empresa);
        dlg = std::make_unique<DialogEmpresa>(tk_, dono, e);
        tk_("wm", "geometry", dlg->top, "+10+10");
        tk_.processar_ate([&] { return tk_.booleano("winfo", "ismapped", dlg->top); }, 300);
        tk_.atualizar();
        return *dlg;
    }
    // The dialog uses the interpreter, the clock and the recorded boxes of the base class, so it
    // is destroyed before the base takes itself down.
    void TearDown() override {
        dlg.reset();
        JanelaTeste::TearDown();
    }
    std::string info() { return dlg->v_ag_info->valor(); }
    std::string estado_fim() { return tk_(dlg->_e_fim, "cget", "-state"); }
    std::vector<std::string> dias() {
        std::vector<std::string> r;
        for (const auto& v : dlg->v_ag_dias) r.push_back(v->valor());
        return r;
    }
    // Types one key into `w` as the keyboard does: press (the entry inserts
    // or deletes) and release (the mask).
    void tecla(const std::string& w, const std::string& keysym) {
        // "-when now" handles the event before the command returns. The press must be over before
        // the release, as the mask works on the text that the press has already changed.
        tk_("event", "generate", w, "<KeyPress>", "-keysym", keysym, "-when", "now");
        tk_("event", "generate", w, "<KeyRelease>", "-keysym", keysym, "-when", "now");
        tk_.atualizar();
    }
    // Forces the focus and waits until Tk reports it, so that the bindings for entering this field
    // and leaving the previous one have run when the call returns.
    void focar(const std::string& w) {
        tk_("focus", "-force", w);
        tk_.processar_ate([&] { return tk_("focus") == w; }, 100);
        tk_.atualizar();
    }
    // The variable alone raises no event; the generated one runs the handler that switches the end
    // field and rewrites the summary.
    void escolher_frequencia(const std::string& rotulo) {
        dlg->v_ag_freq->definir(rotulo);
        tk_("event", "generate", dlg->w_agenda + ".horas.freq", "<<ComboboxSelected>>", "-when", "now");
    }
    // Toggles the schedule, so a second call switches it off again.
    void ativar() { tk_(dlg->w_agenda + ".ativo", "invoke"); }

    std::unique_ptr<DialogEmpresa> dlg;
};

}  // namespace

TEST_F(SecaoAgenda, EmpresaNovaComecaDesativadaComOPadrao) {
    auto& d = abrir_dialogo();
    EXPECT_EQ(d.v_ag_ativo->valor(), "0");
    EXPECT_EQ(dias(), (std::vector<std::string>{"1", "1", "1", "1", "1", "0", "0"}));
    EXPECT_EQ(d.v_ag_ini->valor(), "00:00");
    EXPECT_EQ(d.v_ag_fim->valor(), "23:59");
    EXPECT_EQ(d.v_ag_freq->valor(), "a cada 4 horas");
    EXPECT_EQ(info(), DESATIVADO);
    EXPECT_EQ(estado_fim(), "normal");
    EXPECT_EQ(tk_(d.w_agenda, "cget", "-text"), "Agendamento automático (Agendador do Windows)");
    EXPECT_EQ(tk_.lista(d.w_agenda + ".horas.freq", "cget", "-values"),
              (visual::Lista{"1 vez por dia", "a cada 1 hora", "a cada 2 horas", "a cada 3 horas", "a cada 4 horas",
                             "a cada 6 horas", "a cada 8 horas", "a cada 12 horas"}));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(tk_(d.w_agenda + ".d" + std::to_string(i), "cget", "-text"),
                  (std::vector<std::string>{"Seg", "Ter", "Qua", "Qui", "Sex", "Sab", "Dom"})[static_cast<std::size_t>(i)]);

    // Switched on with the defaults: every four hours from midnight.
    ativar();
    // From 00:00 in steps of four hours, 20:00 is the last run, as the next would fall past 23:59:
    // six in all. The brackets hold the first and last run, not the limits typed.
    EXPECT_EQ(info(), "Seg-Sex · 6x/dia (00:00…20:00)  →  00:00, 04:00, 08:00, 12:00, 16:00, 20:00");
    // Off again: the chosen values are still what the section returns.
    ativar();
    // Days are counted from 0 for Monday, so the five ticked boxes come out as 0 to 4, and "a cada
    // 4 horas" as an interval of 4.
    EXPECT_EQ(d._agenda_atual().salvar().dump(),
              R"({"ativo":false,"dias":[0,1,2,3,4],"inicio":"00:00","fim":"23:59","intervalo_h":4})");
}

// An interval of 0 means once a day. The end time is then neither used nor judged, so "lixo"
// raises no warning, yet it is kept in the field and in what the section returns.
TEST_F(SecaoAgenda, UmaVezPorDiaDesligaOFimQueGuardaSeuTexto) {
    auto& d = abrir_dialogo(Json{{"nome", "X"}, {"cnpj", "12345678000195"},
                                 {"agenda", {{"ativo", true}, {"dias", {0, 2, 4}}, {"inicio", "07:30"}, {"fim", "lixo"},
                                             {"intervalo_h", 0}}}});
    EXPECT_EQ(d.v_ag_freq->valor(), "1 vez por dia");
    EXPECT_EQ(estado_fim(), "disabled");
    EXPECT_EQ(info(), "Seg,Qua,Sex · 07:30  →  07:30");
    EXPECT_EQ(d._agenda_atual().fim, "lixo");
    // With an interval the end time counts again: the field is enabled and the text kept in it is
    // now reported as invalid.
    escolher_frequencia("a cada 4 horas");
    EXPECT_EQ(estado_fim(), "normal");
    EXPECT_EQ(info(), "⚠ horário final inválido (use HH:MM).");
    // Also while the schedule is off.
    ativar();
    // The end field follows the frequency even while the schedule is off; just the summary stays
    // at its fixed text.
    escolher_frequencia("1 vez por dia");
    EXPECT_EQ(estado_fim(), "disabled");
    EXPECT_EQ(info(), DESATIVADO);
}

// Follows the mask after each key and the completion on leaving. While typing, non-digits are
// dropped, a colon is put in from the third digit on and digits past the fourth are ignored.
// Leaving turns what is there into a full time.
TEST_F(SecaoAgenda, HorariosDigitadosTeclaATecla) {
    auto& d = abrir_dialogo();
    ativar();
    struct Caso {
        std::vector<std::string> teclas;
        std::vector<std::string> vistos;
        std::string ao_sair;
        // Left empty in the cases where the summary is not looked at.
        std::string resumo_digitando;  // the summary before leaving
    };
    // Three digits are read on leaving as one for the hour and two for the minutes: "12:3" becomes
    // 01:23 and "73:0" becomes 07:30, although the latter is an invalid hour while being typed.
    // One or two digits are an hour: "14" gives 14:00. Deleting the 3 of "12:3" also takes the
    // colon, leaving "12".
    const std::vector<Caso> casos = {
        {{"0", "7", "3", "0"}, {"0", "07", "07:3", "07:30"}, "07:30", ""},
        {{"7", "3", "0"}, {"7", "73", "73:0"}, "07:30", "⚠ horário inicial inválido (use HH:MM)."},
        {{"1", "2", "3"}, {"1", "12", "12:3"}, "01:23", ""},
        {{"1", "2", "3", "4", "5"}, {"1", "12", "12:3", "12:34", "12:34"}, "12:34", ""},
        {{"1", "2", "3", "BackSpace"}, {"1", "12", "12:3", "12"}, "12:00", ""},
        {{"a", "b", "1", "c", "2"}, {"", "", "1", "1", "12"}, "12:00", ""},
        {{"1", "4"}, {"1", "14"}, "14:00", ""},
    };
    for (const Caso& c : casos) {
        // Entering selects the old text, so the first key replaces the time left by the previous
        // case; without that the digits would be added to it.
        focar(d._e_ini);
        EXPECT_EQ(tk_(d._e_ini, "selection", "present"), "1") << "entering selects the whole text";
        std::vector<std::string> vistos;
        for (const auto& k : c.teclas) {
            tecla(d._e_ini, k);
            vistos.push_back(d.v_ag_ini->valor());
        }
        EXPECT_EQ(vistos, c.vistos) << c.ao_sair;
        if (!c.resumo_digitando.empty()) {
            EXPECT_EQ(info(), c.resumo_digitando);
        }
        // Moving to the other field is what triggers the completion.
        focar(d._e_fim);
        EXPECT_EQ(d.v_ag_ini->valor(), c.ao_sair);
    }
    // Leaving an emptied field keeps it empty; the summary names the problem.
    d.v_ag_ini->definir("");
    focar(d._e_ini);
    focar(d._e_fim);
    EXPECT_EQ(d.v_ag_ini->valor(), "");
    EXPECT_EQ(info(), "⚠ horário inicial inválido (use HH:MM).");
}

TEST_F(SecaoAgenda, TeclasDeMovimentoNaoMexemNoTexto) {
    auto& d = abrir_dialogo();
    focar(d._e_fim);
    // Setting the variable goes round the mask, which lets in a text the mask would change. With
    // the cursor at 1, a wrong clean-up shows twice: in the text and in the cursor's place.
    d.v_ag_fim->definir("1x2");
    tk_(d._e_fim, "icursor", 1);
    for (const char* k : {"Left", "Right", "Home", "End", "Shift_L", "Shift_R"}) {
        tk_(d._e_fim, "icursor", 1);
        // A release without a press moves and inserts nothing by itself, so a difference could
        // come only from the mask.
        tk_("event", "generate", d._e_fim, "<KeyRelease>", "-keysym", k, "-when", "now");
        EXPECT_EQ(d.v_ag_fim->valor(), "1x2") << k;
        EXPECT_EQ(tk_(d._e_fim, "index", "insert"), "1") << k;
    }
    // Any other key cleans it and puts the cursor at the end.
    tk_("event", "generate", d._e_fim, "<KeyRelease>", "-keysym", "x", "-when", "now");
    EXPECT_EQ(d.v_ag_fim->valor(), "12");
    EXPECT_EQ(tk_(d._e_fim, "index", "insert"), "2");
}

TEST_F(SecaoAgenda, AtalhosDeDiasEResumos) {
    auto& d = abrir_dialogo();
    ativar();
    tk_(d.w_agenda + ".atalhos.todos", "invoke");
    EXPECT_EQ(dias(), std::vector<std::string>(7, "1"));
    escolher_frequencia("a cada 1 hora");
    // Twenty-four runs, but the list stops after eight and ends in an ellipsis; the six runs of
    // the other summaries are listed in full.
    EXPECT_EQ(info(), "Todo dia · 24x/dia (00:00…23:00)  →  00:00, 01:00, 02:00, 03:00, 04:00, 05:00, 06:00, 07:00 …");
    tk_(d.w_agenda + ".atalhos.uteis", "invoke");
    EXPECT_EQ(dias(), (std::vector<std::string>{"1", "1", "1", "1", "1", "0", "0"}));
    // The times are set before the frequency event, so the summary read next reflects the three of
    // them. The end is inclusive: 08:00 to 18:00 every two hours gives six runs, with 18:00 among
    // them.
    d.v_ag_ini->definir("08:00");
    d.v_ag_fim->definir("18:00");
    escolher_frequencia("a cada 2 horas");
    EXPECT_EQ(info(), "Seg-Sex · 6x/dia (08:00…18:00)  →  08:00, 10:00, 12:00, 14:00, 16:00, 18:00");
    // An end equal to the start is refused when there is an interval. Once a day the same two
    // values are fine, because the end is ignored.
    d.v_ag_fim->definir("08:00");
    escolher_frequencia("a cada 4 horas");
    EXPECT_EQ(info(), "⚠ o horário final deve ser depois do inicial.");
    escolher_frequencia("1 vez por dia");
    EXPECT_EQ(info(), "Seg-Sex · 08:00  →  08:00");
    // Monday to Friday are the ticked days here, so invoking these five once leaves none.
    for (int i = 0; i < 5; ++i) tk_(d.w_agenda + ".d" + std::to_string(i), "invoke");
    EXPECT_EQ(info(), "⚠ marque pelo menos um dia da semana.");
}

TEST_F(SecaoAgenda, LinhaDoTokenSegueOTipoDeCertificado) {
    auto& d = abrir_dialogo(Json{{"nome", "X"}, {"cnpj", "12345678000195"},
                                 {"agenda", {{"ativo", true}, {"dias", {0, 2, 4}}, {"inicio", "07:30"}, {"intervalo_h", 0}}}});
    EXPECT_EQ(info(), "Seg,Qua,Sex · 07:30  →  07:30");
    // Setting the kind does not refresh the section, so _tipo_cert() is called after each change.
    // The schedule itself is untouched; just the token line comes and goes.
    d.v_ctipo->definir(certificado::TIPO_WIN);
    d._tipo_cert();
    EXPECT_EQ(info(), std::string("Seg,Qua,Sex · 07:30  →  07:30") + TOKEN);
    d.v_ctipo->definir(certificado::TIPO_A1);
    d._tipo_cert();
    EXPECT_EQ(info(), "Seg,Qua,Sex · 07:30  →  07:30");
    // Problems and the off state get no token line.
    d.v_ctipo->definir(certificado::TIPO_WIN);
    d._tipo_cert();
    d.v_ag_ini->definir("99:00");
    d._ag_atualiza();
    EXPECT_EQ(info(), "⚠ horário inicial inválido (use HH:MM).");
}

TEST_F(SecaoAgenda, ReturnConfirmaDeQualquerCampoEEscapeFecha) {
    auto& d = abrir_dialogo();
    ativar();
    d.v_ag_ini->definir("7");  // not completed before the confirmation
    focar(d._e_ini);
    // The focus is still in the field, so "7" has not been completed to a full time and is judged
    // as it stands.
    tk_("event", "generate", d._e_ini, "<KeyPress>", "-keysym", "Return", "-when", "now");
    tk_.atualizar();
    ASSERT_FALSE(dialogos.caixas.empty()) << "Return in a field runs the confirmation";
    // Searched for within the message, because the new company's other missing data is reported in
    // the same box.
    EXPECT_NE(dialogos.caixas.back().mensagem.find("• Agendamento: horário inicial inválido (use HH:MM)."),
              std::string::npos)
        << dialogos.caixas.back().mensagem;
    EXPECT_TRUE(d.aberto());
    // Escape is sent to a different field than Return was, and closes the dialog without a result.
    focar(d._e_fim);
    tk_("event", "generate", d._e_fim, "<KeyPress>", "-keysym", "Escape", "-when", "now");
    tk_.atualizar();
    EXPECT_FALSE(d.aberto());
    EXPECT_FALSE(d.resultado);
}

TEST_F(SecaoAgenda, Captura) {
    auto& d = abrir_dialogo(Json{{"nome", "Padaria São João"}, {"cnpj", "12345678000195"},
                                 {"agenda", {{"ativo", true}, {"dias", {0, 1, 2, 3, 4}}, {"inicio", "08:00"},
                                             {"fim", "18:00"}, {"intervalo_h", 2}}}});
    d.v_ctipo->definir(certificado::TIPO_WIN);
    d._tipo_cert();
    // Lets Tk redraw with the store-certificate part in place before the picture is taken.
    tk_.atualizar();
    EXPECT_TRUE(capturar("dialogo_empresa_agenda.png"));
    // What the picture shows: the store-certificate part in place of the
    // file's, and the schedule on with its summary.
    EXPECT_TRUE(tk_.booleano("winfo", "ismapped", d._fr_win));
    EXPECT_FALSE(tk_.booleano("winfo", "ismapped", d._fr_a1));
    EXPECT_EQ(d.v_ag_ativo->valor(), "1");
    EXPECT_FALSE(d.v_ag_info->valor().empty());
}
