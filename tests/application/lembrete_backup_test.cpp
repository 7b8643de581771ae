// The backup reminder's rule on its own: the dates it reads and what it asks
// on a given day.
#include <gtest/gtest.h>

#include "application/lembrete_backup.hpp"

using namespace aplicacao;
using namespace std::chrono;

TEST(LembreteBackup, DatasIso) {
    struct Caso {
        const char* texto;
        std::optional<year_month_day> data;
    };
    const year_month_day d{year(2025), month(3), day(5)};
    const Caso casos[] = {
        {"2025-03-05", d},
        {"2025-03-05T10:20", d},
        {"2025-03-05T10:20:30.123-03:00", d},
        {"2025-03-05 23:59:59", d},
        {"2024-02-29", year_month_day{year(2024), month(2), day(29)}},
        {"2025-02-29", std::nullopt},  // no such day
        {"2025-13-01", std::nullopt},
        {"2025-03-05T24:00", std::nullopt},
        {"2025-03-05T10:60", std::nullopt},
        {"2025-03-05T10", std::nullopt},
        {"2025-03-05X10:20", std::nullopt},
        {"2025/03/05", std::nullopt},
        {"25-03-05", std::nullopt},
        {"2025-3-05x", std::nullopt},
        {"2025-03-0a", std::nullopt},
        {"", std::nullopt},
        {"ontem", std::nullopt},
    };
    for (const Caso& c : casos) EXPECT_EQ(data_iso(c.texto), c.data) << c.texto;
    EXPECT_EQ(texto_iso(d), "2025-03-05");
    EXPECT_EQ(texto_iso(year_month_day{year(987), month(12), day(1)}), "0987-12-01");
}

TEST(LembreteBackup, QuandoPerguntaEOQueDiz) {
    const year_month_day hoje{year(2025), month(3), day(20)};
    struct Caso {
        long long dias;
        const char* ultimo;
        const char* adiado_em;
        std::optional<std::string> frase;
    };
    const Caso casos[] = {
        {15, "", "", "Você ainda não fez nenhum backup."},
        {15, "não é data", "", "Você ainda não fez nenhum backup."},
        {15, "2025-03-05T08:00:00", "", "Seu último backup foi em 05/03/2025 (há 15 dias)."},
        {15, "2025-03-06", "", std::nullopt},  // 14 days: not yet
        {1, "2025-03-19", "", "Seu último backup foi em 19/03/2025 (há 1 dias)."},
        {30, "2024-12-31", "", "Seu último backup foi em 31/12/2024 (há 79 dias)."},
        {15, "", "2025-03-20", std::nullopt},  // put off today
        {15, "", "2025-03-19", "Você ainda não fez nenhum backup."},  // put off yesterday
        {0, "", "", std::nullopt},  // reminder off
        {-3, "", "", std::nullopt},
        {15, "2025-03-21", "", std::nullopt},  // a backup "from the future" (clock moved back)
    };
    for (const Caso& c : casos)
        EXPECT_EQ(frase_lembrete_backup({c.dias, c.ultimo, c.adiado_em, hoje}), c.frase)
            << c.dias << " " << c.ultimo << " " << c.adiado_em;
    EXPECT_TRUE(lembrete_backup_ligado(15, true));
    EXPECT_FALSE(lembrete_backup_ligado(15, false));
    EXPECT_FALSE(lembrete_backup_ligado(0, true));
}
