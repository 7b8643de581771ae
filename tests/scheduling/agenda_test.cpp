/*
 * Checks the scheduling functions through tables of JSON input and expected result. A case's text
 * goes through agenda_de to become an Agenda, which is then passed to validar, horarios_do_dia or
 * resumo, while _hhmm, _min and chave_documento are also called with plain text. The cases share
 * no changing state, so they can be added or reordered freely. A failing row prints its own input.
 */
#include "scheduling/agenda.hpp"
#include "scheduling/agenda_interno.hpp"

#include <gtest/gtest.h>

using agendador::Agenda;
using nlohmann::ordered_json;

namespace {

// validar's messages must match to the letter, and the tests below expect them in this order: day,
// start, end, order of the two times.
const std::string DIA = "• Agendamento: marque pelo menos um dia da semana.";
const std::string INI = "• Agendamento: horário inicial inválido (use HH:MM).";
const std::string FIM = "• Agendamento: horário final inválido (use HH:MM).";
const std::string ORDEM = "• Agendamento: o horário final deve ser depois do inicial.";

using Lista = std::vector<std::string>;

// Malformed JSON throws here, before carregar runs. Wrong types and missing keys get through,
// which is how the tables reach carregar's own handling of them.
Agenda agenda_de(const char* json) { return Agenda::carregar(ordered_json::parse(json)); }

}  // namespace

TEST(Agenda, PadraoNaOrdemCerta) {
    // Comparing the dumped text pins the key order as well as the values, since ordered_json keeps
    // the order of insertion.
    EXPECT_EQ(agendador::AGENDA_PADRAO.salvar().dump(),
              R"({"ativo":false,"dias":[0,1,2,3,4],"inicio":"00:00","fim":"23:59","intervalo_h":4})");
    EXPECT_EQ(agendador::FREQUENCIAS[0].first, "1 vez por dia");
    EXPECT_EQ(agendador::FREQUENCIAS[7].second, 12);
    EXPECT_EQ(agendador::dia_exibido(5), "Sab");
}

TEST(Agenda, Hhmm) {
    // Without a colon the last two digits are the minutes, so "730" is 7 and 30, while "1260"
    // fails on minute 60. Minutes need two digits ("7:5" fails), and blanks are accepted around
    // the time but not inside it. The last row's hour is a non-ASCII decimal digit, read as 7.
    const std::vector<std::pair<std::string, std::optional<std::string>>> casos = {
        {"7:30", "07:30"},   {"  7:30\t ", "07:30"}, {"0730", "07:30"},     {"730", "07:30"},
        {"0:00", "00:00"},   {"23:59", "23:59"},     {"7:5", std::nullopt},  {"24:00", std::nullopt},
        {"23:60", std::nullopt}, {"1260", std::nullopt}, {"7h30", std::nullopt}, {"", std::nullopt},
        {"7 :30", std::nullopt}, {"07:30:00", std::nullopt}, {"12345", std::nullopt}, {"30", std::nullopt},
        {"::30", std::nullopt},  {"\u0667:30", "07:30"},
    };
    for (const auto& [entrada, esperado] : casos) EXPECT_EQ(agendador::_hhmm(entrada), esperado) << entrada;
    // A time stored as a number, or not at all.
    EXPECT_EQ(agendador::_hhmm(agenda_de(R"({"inicio": 730})").inicio), "07:30");
    EXPECT_EQ(agendador::_hhmm(agenda_de(R"({"inicio": null})").inicio), std::nullopt);
    // Minutes since midnight: 7 * 60 + 30 = 450.
    EXPECT_EQ(agendador::_min("07:30"), 450);
}

// The company key the tasks are named and run by.
TEST(Agenda, Num) {
    using configuracao::chave_documento;
    EXPECT_EQ(chave_documento("12.345.678/0001-95"), "12345678000195");
    EXPECT_EQ(chave_documento(configuracao::Empresa::carregar({{"cnpj", nullptr}}).cnpj), "");
    EXPECT_EQ(chave_documento(configuracao::Empresa::carregar({{"cnpj", 12345678901LL}}).cnpj), "12345678901");
    // Only ASCII letters and digits reach a task's name and the crontab:
    // superscript digits are left out.
    EXPECT_EQ(chave_documento("1²3"), "13");
    // Letters without a single digit give an empty key, although letters beside digits are kept
    // and put in upper case, as the next case shows.
    EXPECT_EQ(chave_documento("sem dígitos"), "");
    EXPECT_EQ(chave_documento("12.abc.345/01de-35"), "12ABC34501DE35");
}

TEST(Agenda, Validar) {
    struct Caso {
        const char* json;
        Lista esperado;
    };
    // Errors add up in a fixed order, and an inactive schedule has none. The end time matters only
    // when the interval gives several runs: with interval 0, 08:00 to 08:00 passes, with 2 it is
    // an order error. An unreadable start is reported by itself, without comparing the two times.
    const std::vector<Caso> casos = {
        {R"({})", {}},
        {R"({"ativo":true})", {DIA, INI}},
        {R"({"ativo":true,"dias":[0],"inicio":"08:00","fim":"08:00","intervalo_h":2})", {ORDEM}},
        {R"({"ativo":true,"dias":[0],"inicio":"08:00","fim":"08:00","intervalo_h":0})", {}},
        {R"({"ativo":true,"dias":[0],"inicio":"x","fim":"07:00","intervalo_h":4})", {INI}},
        {R"({"ativo":false,"dias":[],"inicio":"x","fim":"y","intervalo_h":4})", {}},
        {R"({"ativo":true,"dias":[],"inicio":"x","fim":"y","intervalo_h":4})", {DIA, INI, FIM}},
        {R"({"ativo":true,"dias":[1],"inicio":"09:00","fim":"08:00","intervalo_h":1})", {ORDEM}},
        {R"({"ativo":true,"dias":[1],"inicio":"09:00","fim":"lixo"})", {}},
        // Values no dialog writes: an interval that is not a whole number of
        // hours 1-23 means one run a day, and days outside 0-6 do not count.
        {R"({"ativo":true,"dias":[9],"inicio":"09:00","fim":"lixo","intervalo_h":-2})", {DIA}},
        {R"({"ativo":true,"dias":[1],"inicio":"09:00","fim":"lixo","intervalo_h":1.5})", {}},
    };
    for (const Caso& c : casos) EXPECT_EQ(agendador::validar(agenda_de(c.json)), c.esperado) << c.json;
}

TEST(Agenda, HorariosDoDia) {
    struct Caso {
        const char* json;
        Lista esperado;
    };
    // The end is inclusive: 08:00 to 20:00 by 4 still yields 20:00, but 08:00 to 18:00 by 3 stops
    // at 17:00, as 20:00 is past it. An unreadable start counts as 00:00 and an unreadable end
    // lets the runs go on through the day. An end before the start yields an empty list.
    const std::vector<Caso> casos = {
        {R"({})", {"00:00"}},
        {R"({"ativo":true,"inicio":"00:00","fim":"23:59","intervalo_h":4})",
         {"00:00", "04:00", "08:00", "12:00", "16:00", "20:00"}},
        {R"({"inicio":"08:00","fim":"20:00","intervalo_h":4})", {"08:00", "12:00", "16:00", "20:00"}},
        {R"({"inicio":"08:00","fim":"18:00","intervalo_h":3})", {"08:00", "11:00", "14:00", "17:00"}},
        {R"({"inicio":"nada","intervalo_h":0})", {"00:00"}},
        {R"({"inicio":"22:00","fim":"23:59","intervalo_h":12})", {"22:00"}},
        {R"({"inicio":"10:00","fim":"09:00","intervalo_h":2})", {}},
        {R"({"inicio":"10:00","fim":"10:00","intervalo_h":2})", {"10:00"}},
        {R"({"inicio":"10:00","fim":"lixo","intervalo_h":"6"})", {"10:00", "16:00", "22:00"}},
        {R"({"inicio":"10:00","intervalo_h":-4})", {"10:00"}},
        {R"({"inicio":"10:00","intervalo_h":"abc"})", {"10:00"}},
        {R"({"inicio":"10:00","intervalo_h":1e300})", {"10:00"}},
    };
    for (const Caso& c : casos) EXPECT_EQ(agendador::horarios_do_dia(agenda_de(c.json)), c.esperado) << c.json;
    const Lista todas = agendador::horarios_do_dia(agenda_de(R"({"inicio":"00:00","fim":"23:59","intervalo_h":1})"));
    // Must stop the test on an empty list, because back() on the next line would then be
    // undefined.
    ASSERT_EQ(todas.size(), 24u);
    EXPECT_EQ(todas.back(), "23:00");
}

TEST(Agenda, Resumo) {
    // Days are sorted before they are named, but repeats stay. Monday to Friday and the full week
    // have short forms, while Monday to Saturday is spelled out. With several runs the text gives
    // their count and the first and last time: 00:00 to 23:59 by 4 makes six, ending at 20:00.
    const std::vector<std::pair<const char*, std::string>> casos = {
        {R"({})", "—"},
        {R"(null)", "—"},
        {R"({"ativo":false,"dias":[0]})", "—"},
        {R"({"ativo":true,"dias":[0,1,2,3,4],"inicio":"00:00","fim":"23:59","intervalo_h":4})",
         "Seg-Sex · 6x/dia (00:00…20:00)"},
        {R"({"ativo":true,"dias":[6,5,4,3,2,1,0],"inicio":"7:30","intervalo_h":0})", "Todo dia · 07:30"},
        {R"({"ativo":true,"dias":[4,0,2],"inicio":"08:00","intervalo_h":0})", "Seg,Qua,Sex · 08:00"},
        {R"({"ativo":true,"dias":[0,1,2,3,4,5],"inicio":"08:00","intervalo_h":0})", "Seg,Ter,Qua,Qui,Sex,Sab · 08:00"},
        {R"({"ativo":true,"dias":[5,6],"inicio":"08:00","intervalo_h":0})", "Sab,Dom · 08:00"},
        {R"({"ativo":true,"dias":[0,0],"inicio":"08:00","intervalo_h":0})", "Seg,Seg · 08:00"},
        {R"({"ativo":true,"dias":[],"inicio":"08:00","intervalo_h":0})", " · 08:00"},
        {R"({"ativo":true,"dias":[1],"inicio":"10:00","fim":"09:00","intervalo_h":2})",
         "Ter · sem horário (o final é antes do inicial)"},
    };
    for (const auto& [json, esperado] : casos) EXPECT_EQ(agendador::resumo(agenda_de(json)), esperado) << json;
}
