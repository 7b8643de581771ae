// The due rule, the month before a date and the monthly text.
#include <gtest/gtest.h>

#include "base/relogio_costura.hpp"
#include "email/mensal.hpp"

namespace {

using envio_contador::Data;

// The routine's today is the program's clock (the one tests and the
// headless run set), not the system's: midday UTC is the same date in every
// zone a company can be in.
TEST(HojeLocal, PeloRelogioDoPrograma) {
    using namespace std::chrono;
    // sys_days gives midnight UTC of 15 March 2024 and the twelve hours move it to midday, so the
    // expected date below is 2024-3-15.
    const system_clock::time_point meio_dia = sys_days(2024y / 3 / 15) + hours(12);
    // The lambda captures meio_dia by reference, so meio_dia has to be declared first and outlive
    // s.
    const dorvalen::relogio::Substituto s({}, [&] { return meio_dia; });
    const Data hoje = envio_contador::hoje_local();
    EXPECT_EQ(hoje.ano, 2024);
    EXPECT_EQ(hoje.mes, 3);
    EXPECT_EQ(hoje.dia, 15);
}

// January wraps to December and takes one off the year: 2025-1 gives 2024-12. The day plays no
// part, so 31 March gives February although February has no 31st.
TEST(MesAnterior, Tabela) {
    EXPECT_EQ(envio_contador::mes_anterior({2025, 1, 15}), std::make_pair(2024, 12));
    EXPECT_EQ(envio_contador::mes_anterior({2024, 3, 31}), std::make_pair(2024, 2));
    EXPECT_EQ(envio_contador::mes_anterior({2024, 12, 1}), std::make_pair(2024, 11));
}

// A routine is due when it is active, today's day has reached the configured day, and the last
// month sent sorts before the month preceding today. With day 10 and today 10 May 2024 the month
// owed is 2024-04, so "2024-03" is due and "2024-04" is not.
TEST(RotinaPendente, Tabela) {
    struct Caso {
        configuracao::Json envio;
        Data hoje;
        bool pendente;
    };
    // Days are held to 1..28, and text that is no number counts as 1. The largest unsigned 64-bit
    // value must end at 28: wrapped to -1 it would read as 1 and be due on the 27th. Spaces round
    // the stored month must go too, since a leading space sorts before "2" and would make 2024-04
    // due again. "2024-5" sorts after "2024-04" because "5" is greater than "0".
    const std::vector<Caso> casos{
        {{{"ativo", true}, {"dia", 31}}, {2024, 3, 27}, false},  // 31 reads as 28
        {{{"ativo", true}, {"dia", 31}}, {2024, 3, 28}, true},
        {{{"ativo", true}, {"dia", "99999999999999999999999"}}, {2024, 3, 27}, false},  // overflow: 28
        {{{"ativo", true}, {"dia", "99999999999999999999999"}}, {2024, 3, 28}, true},
        {{{"ativo", true}, {"dia", "-99999999999999999999999"}}, {2024, 3, 1}, true},  // 1
        {{{"ativo", true}, {"dia", 0}}, {2024, 3, 1}, true},
        {configuracao::Json::parse(R"({"ativo": true, "dia": 1})"), {2024, 3, 1}, true},  // parsed: unsigned
        {{{"ativo", true}, {"dia", 18446744073709551615ull}}, {2024, 3, 27}, false},
        {{{"ativo", true}, {"dia", "abc"}}, {2024, 3, 1}, true},
        {{{"ativo", true}, {"dia", " 5 "}}, {2024, 3, 4}, false},
        {{{"ativo", true}, {"dia", -3}}, {2024, 3, 1}, true},
        {{{"ativo", false}, {"dia", 1}}, {2024, 3, 20}, false},
        {{{"ativo", true}, {"dia", 10}, {"ultimo_envio", "2024-03"}}, {2024, 5, 10}, true},
        {{{"ativo", true}, {"dia", 10}, {"ultimo_envio", " 2024-04 "}}, {2024, 5, 10}, false},
        {{{"ativo", true}, {"dia", 10}, {"ultimo_envio", "2024-06"}}, {2024, 5, 10}, false},
        {{{"ativo", true}, {"dia", 10}}, {2024, 5, 9}, false},
        {{{"ativo", true}, {"dia", 10}, {"ultimo_envio", "2024-11"}}, {2025, 1, 10}, true},
        {{{"ativo", true}, {"dia", 10}, {"ultimo_envio", "2024-12"}}, {2025, 1, 10}, false},
        {{{"ativo", true}, {"ultimo_envio", "2024-5"}}, {2024, 5, 10}, false},  // text order
    };
    for (const Caso& c : casos) {
        // Each row passes through the loader, so the reading of odd day values and the due rule
        // are checked together.
        const auto p = envio_contador::rotina_pendente(configuracao::ConfigEnvio::carregar(c.envio), c.hoje);
        EXPECT_EQ(p.pendente, c.pendente) << c.envio.dump() << " " << c.hoje.dia;
        // Year and month are packed into one number: May 2024 expects 202404 and January 2025
        // expects 202412. Rows that are not due are checked as well, so the month has to be filled
        // in either way.
        EXPECT_EQ(p.ano * 100 + p.mes, c.hoje.mes == 1 ? (c.hoje.ano - 1) * 100 + 12 : c.hoje.ano * 100 + c.hoje.mes - 1);
    }
}

TEST(CorpoPadrao, AssuntoELinhas) {
    // Only one count is passed, under the key NFSE. The body prints it as NFS-e and still lists
    // the two absent types with 0.
    const auto [assunto, corpo] =
        envio_contador::corpo_padrao("Empresa X", "12.345.678/0001-95", 2024, 5, {{"NFSE", 12}});
    EXPECT_EQ(assunto, "Documentos fiscais 05/2024 - Empresa X (12.345.678/0001-95)");
    EXPECT_EQ(corpo,
              "Olá,\n\nSegue em anexo os documentos fiscais de 05/2024 da empresa Empresa X (CNPJ 12.345.678/0001-95)."
              "\n\nNFS-e: 12\nNF-e: 0\nCT-e: 0\n\nOs XMLs estão organizados em pastas por tipo de documento dentro do "
              "arquivo .zip e, quando disponível, segue também a planilha Excel com o resumo.\n\nQualquer dúvida, "
              "estamos à disposição.\n\nAtenciosamente.\n\nEnviado automaticamente pelo Dorvalen.");
    // With no counts at all the three lines stay, each showing 0.
    EXPECT_NE(envio_contador::corpo_padrao("E", "1", 2024, 5, {}).second.find("NFS-e: 0\nNF-e: 0\nCT-e: 0"),
              std::string::npos);
}

}  // namespace
