// The schedule section's decisions: typing mask, completion, frequencies,
// the schedule it starts from and returns, and the summary line.
#include "application/secao_agenda.hpp"

#include <gtest/gtest.h>

#include "scheduling/agenda.hpp"

using namespace aplicacao;
using configuracao::Json;

namespace {

// Each key typed into the field in turn (Tk has already inserted it when
// the key is released), then what leaving the field makes of it.
struct Digitacao {
    std::string teclas;
    std::vector<std::string> vistos;  // the field after each release
    std::string ao_sair;
};

}  // namespace

TEST(SecaoAgenda, MascaraAoDigitarEConclusaoAoSair) {
    const std::vector<Digitacao> casos = {
        {"0730", {"0", "07", "07:3", "07:30"}, "07:30"},
        {"730", {"7", "73", "73:0"}, "07:30"},
        {"123", {"1", "12", "12:3"}, "01:23"},
        {"930", {"9", "93", "93:0"}, "09:30"},
        {"7", {"7"}, "07:00"},
        {"14", {"1", "14"}, "14:00"},
        {"12345", {"1", "12", "12:3", "12:34", "12:34"}, "12:34"},
        {"12:", {"1", "12", "12"}, "12:00"},  // a typed colon after two digits goes at once
        {"ab1c2", {"", "", "1", "1", "12"}, "12:00"},
        {"9900", {"9", "99", "99:0", "99:00"}, "99:00"},  // no range check here
    };
    for (const Digitacao& c : casos) {
        std::string campo;
        std::vector<std::string> vistos;
        for (char t : c.teclas) {
            campo.push_back(t);
            campo = mascara_hora(campo);
            vistos.push_back(campo);
        }
        EXPECT_EQ(vistos, c.vistos) << c.teclas;
        EXPECT_EQ(completa_hora(campo).value_or(campo), c.ao_sair) << c.teclas;
    }
}

TEST(SecaoAgenda, MascaraDeTextoColadoOuApagado) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"12:", "12"},          // Backspace on "12:3"
        {"ab1c2", "12"},
        {"07:30", "07:30"},
        {" 7:3 ", "73"},
        {"", ""},
        {"1:2:3:4:5", "12:34"},
        {"١٢٣", ""},  // only ASCII digits count
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(mascara_hora(texto), esperado) << texto;
}

TEST(SecaoAgenda, ConclusaoSemDigitoNaoMexe) {
    for (const char* t : {"", "  ", "ab", ":"}) EXPECT_EQ(completa_hora(t), std::nullopt) << t;
    EXPECT_EQ(completa_hora("07:30"), std::optional<std::string>("07:30"));
    EXPECT_EQ(completa_hora("7:3"), std::optional<std::string>("73:00"));  // two digits are the hour
    EXPECT_EQ(completa_hora("7:30"), std::optional<std::string>("07:30"));
}

TEST(SecaoAgenda, TeclasQueNaoMascaram) {
    for (const char* k : {"Left", "Right", "Home", "End", "Tab", "ISO_Left_Tab", "Shift_L", "Shift_R"})
        EXPECT_TRUE(tecla_sem_mascara_hora(k)) << k;
    for (const char* k : {"BackSpace", "Delete", "7", "colon", "a", "Up", "Control_L", ""})
        EXPECT_FALSE(tecla_sem_mascara_hora(k)) << k;
}

TEST(SecaoAgenda, Frequencias) {
    const std::vector<std::pair<int, std::string>> rotulos = {
        {0, "1 vez por dia"}, {1, "a cada 1 hora"}, {4, "a cada 4 horas"}, {12, "a cada 12 horas"},
        {5, "a cada 4 horas"}, {23, "a cada 4 horas"}, {-1, "a cada 4 horas"},
    };
    for (const auto& [h, r] : rotulos) EXPECT_EQ(rotulo_frequencia(h), r) << h;
    for (const auto& [r, h] : agendador::FREQUENCIAS) EXPECT_EQ(horas_da_frequencia(r), h) << r;
    for (const char* r : {"", "a cada 5 horas", "1 VEZ POR DIA"}) EXPECT_EQ(horas_da_frequencia(r), 4) << r;
}

TEST(SecaoAgenda, AgendaExibidaSobreOPadrao) {
    struct Caso {
        Json guardada;
        bool ativo;
        std::vector<int> dias;
        std::string ini, fim, freq;
    };
    const std::vector<Caso> casos = {
        {Json(), false, {0, 1, 2, 3, 4}, "00:00", "23:59", "a cada 4 horas"},
        {Json::object(), false, {0, 1, 2, 3, 4}, "00:00", "23:59", "a cada 4 horas"},
        {{{"ativo", true}}, true, {0, 1, 2, 3, 4}, "00:00", "23:59", "a cada 4 horas"},
        {{{"intervalo_h", 0}, {"fim", "17:00"}}, false, {0, 1, 2, 3, 4}, "00:00", "17:00", "1 vez por dia"},
        {{{"intervalo_h", nullptr}}, false, {0, 1, 2, 3, 4}, "00:00", "23:59", "1 vez por dia"},
        {{{"intervalo_h", 5}, {"dias", Json::array()}}, false, {}, "00:00", "23:59", "a cada 4 horas"},
        {{{"ativo", true}, {"dias", {6, 0}}, {"inicio", "7:30"}, {"intervalo_h", 2}}, true, {6, 0}, "7:30", "23:59",
         "a cada 2 horas"},
    };
    for (const Caso& c : casos) {
        const auto ag = agenda_exibida(configuracao::Agenda::carregar(c.guardada));
        EXPECT_EQ(ag.ativo, c.ativo) << c.guardada;
        EXPECT_EQ(ag.dias, c.dias) << c.guardada;
        EXPECT_EQ(ag.inicio, c.ini) << c.guardada;
        EXPECT_EQ(ag.fim, c.fim) << c.guardada;
        EXPECT_EQ(rotulo_frequencia(ag.intervalo_h), c.freq) << c.guardada;
    }
    // The default record itself is never changed.
    EXPECT_FALSE(agendador::AGENDA_PADRAO.ativo);
    EXPECT_EQ(agendador::AGENDA_PADRAO.intervalo_h, 4);
}

TEST(SecaoAgenda, AgendaDosCampos) {
    const auto ag = agenda_dos_campos(false, {true, false, true, false, true, false, false}, "  07:30 ", "\t18:00",
                                      "a cada 2 horas");
    EXPECT_EQ(ag.salvar().dump(),
              R"({"ativo":false,"dias":[0,2,4],"inicio":"07:30","fim":"18:00","intervalo_h":2})");
    // Unvalidated: empty days, any text, an unknown label counts as 4.
    const auto livre = agenda_dos_campos(true, {}, "x", "", "?");
    EXPECT_TRUE(livre.dias.empty());
    EXPECT_EQ(livre.inicio, "x");
    EXPECT_EQ(livre.intervalo_h, 4);
    EXPECT_TRUE(fim_habilitado(livre));
    EXPECT_FALSE(fim_habilitado(agenda_dos_campos(true, {}, "", "", "1 vez por dia")));
}

TEST(SecaoAgenda, ResumoDaSecao) {
    using D = std::array<bool, 7>;
    const D seg_sex{true, true, true, true, true, false, false};
    const D todos{true, true, true, true, true, true, true};
    const D seg_qua_sex{true, false, true, false, true, false, false};
    struct Caso {
        bool ativo;
        D dias;
        const char *ini, *fim, *freq;
        bool token;
        std::string esperado;
    };
    const std::vector<Caso> casos = {
        {false, {}, "lixo", "", "a cada 4 horas", true, "Desativado — só baixa quando você clicar em ▶ Baixar notas."},
        {true, {}, "99:00", "x", "a cada 4 horas", false, "⚠ marque pelo menos um dia da semana."},
        {true, seg_sex, "25:00", "23:59", "a cada 4 horas", false, "⚠ horário inicial inválido (use HH:MM)."},
        {true, seg_sex, "99:00", "23:59", "1 vez por dia", false, "⚠ horário inicial inválido (use HH:MM)."},
        {true, seg_sex, "", "23:59", "a cada 4 horas", true, "⚠ horário inicial inválido (use HH:MM)."},
        {true, seg_sex, "73:0", "23:59", "a cada 4 horas", false, "⚠ horário inicial inválido (use HH:MM)."},
        {true, seg_sex, "08:00", "8:0", "a cada 4 horas", false, "⚠ horário final inválido (use HH:MM)."},
        {true, seg_sex, "08:00", "08:00", "a cada 4 horas", false, "⚠ o horário final deve ser depois do inicial."},
        {true, seg_sex, "08:00", "08:00", "1 vez por dia", false, "Seg-Sex · 08:00  →  08:00"},
        {true, seg_sex, "08:00", "18:00", "a cada 2 horas", false,
         "Seg-Sex · 6x/dia (08:00…18:00)  →  08:00, 10:00, 12:00, 14:00, 16:00, 18:00"},
        {true, seg_sex, "00:00", "23:59", "a cada 4 horas", false,
         "Seg-Sex · 6x/dia (00:00…20:00)  →  00:00, 04:00, 08:00, 12:00, 16:00, 20:00"},
        {true, todos, "00:00", "23:59", "a cada 1 hora", false,
         "Todo dia · 24x/dia (00:00…23:00)  →  00:00, 01:00, 02:00, 03:00, 04:00, 05:00, 06:00, 07:00 …"},
        {true, todos, "00:00", "07:00", "a cada 1 hora", false,
         "Todo dia · 8x/dia (00:00…07:00)  →  00:00, 01:00, 02:00, 03:00, 04:00, 05:00, 06:00, 07:00"},
        {true, seg_qua_sex, "07:30", "", "1 vez por dia", true,
         "Seg,Qua,Sex · 07:30  →  07:30\n(token A3: o Windows pedirá o PIN em cada horário)"},
        {true, seg_qua_sex, "07:30", "", "1 vez por dia", false, "Seg,Qua,Sex · 07:30  →  07:30"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(resumo_da_secao(agenda_dos_campos(c.ativo, c.dias, c.ini, c.fim, c.freq), c.token), c.esperado)
            << c.ini << "-" << c.fim << " " << c.freq;
}
