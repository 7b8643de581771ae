// The watcher of headless runs against a second process that appends to the
// day's log, as the headless run does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "application/acompanhamento.hpp"
#include "apoio/apoio_testes.hpp"
#include "platform/processo.hpp"

using namespace aplicacao;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

// Local time to a time point. std::tm counts years from 1900 and months from 0, so 2026 and 3
// become 126 and 2.
std::chrono::system_clock::time_point local(int ano, int mes, int dia, int h, int m, int s) {
    std::tm tm{};
    tm.tm_year = ano - 1900;
    tm.tm_mon = mes - 1;
    tm.tm_mday = dia;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    // A negative value lets mktime work out whether daylight saving applies; 0 could shift the
    // hour in some zones.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Member order matters: amb must exist before pasta is built from its root, and estado before
// acomp, which works on it. Tests read estado to see which file is followed and from which byte.
class Acompanhar : public ::testing::Test {
protected:
    // Another process appends `texto` to `arq`, as the headless run writes.
    void anexar(const fs::path& arq, const std::string& texto) {
        fs::create_directories(arq.parent_path());
        // Text and path travel as $1 and $2, so the shell never parses their quotes or symbols.
        // printf '%s' adds no line break, which lets a test leave a line half written.
        auto r = plataforma::executar({"/bin/sh", "-c", "printf '%s' \"$1\" >> \"$2\"", "sh", texto, arq.string()},
                                      std::chrono::seconds(30));
        // A failure here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(r.iniciado && r.codigo == 0);
    }
    std::vector<std::string> tique(std::chrono::system_clock::time_point quando, bool* fim = nullptr) {
        auto r = acomp.tique(pasta, quando);
        if (fim) *fim = r.fim;
        return r.mostrar;
    }

    teste::AmbienteTemporario amb;
    std::string pasta = (amb.raiz() / "dados").string();
    LogAutomatico estado;
    Acompanhamento acomp{estado};
    const std::chrono::system_clock::time_point dia1 = local(2026, 3, 5, 14, 0, 0);
    // The date in the name must match dia1, since the watcher picks the day's file from the time
    // it is given.
    const fs::path hoje = fs::path(pasta) / "logs" / "nfse_20260305.log";
};

// A stamp is 19 characters and two spaces follow, so a message starts at the 22nd. The date and
// one space are then dropped. Length alone does not decide: the 31-character line without a date
// stays whole.
TEST(LinhasDoLog, TextoMostrado) {
    struct Caso {
        std::string linha, texto;
    } casos[] = {
        {"2026-03-05 14:02:11  ===== Fim — 3 documento(s) no total =====", "14:02:11 ===== Fim — 3 documento(s) no total ====="},
        {"2026-03-05 14:02:11  x", "14:02:11 x"},              // 22 characters
        {"2026-03-05 14:02:11  ", "2026-03-05 14:02:11  "},    // exactly 21: whole
        {"  avulsa sem data nenhuma aqui ", "  avulsa sem data nenhuma aqui "},
        {"2026-03-05 14:02:11  ação é ótima", "14:02:11 ação é ótima"},  // counted in characters
        {"ééééééééééééééééééééééé", "ééééééééééééééééééééééé"},
    };
    for (const auto& c : casos) EXPECT_EQ(texto_da_linha(c.linha), c.texto) << c.linha;
}

// Only the run's own lines tell its end: their message begins with the mark.
// A name or a server's text holding the mark inside another message (its
// line breaks written visibly) is shown and changes nothing.
TEST(LinhasDoLog, FimSoNoComecoDaMensagem) {
    // The message starts right after the stamp's two spaces, or at the start of a line without a
    // stamp. In the sixth case a third space belongs to the message, so the mark no longer comes
    // first.
    struct Caso {
        std::string linha;
        bool fim;
    } casos[] = {
        {"2026-03-05 14:02:11  ===== Fim — 3 documento(s) no total =====", true},
        {"2026-03-05 14:02:11  [ERRO FATAL] disco cheio", true},
        {"===== Fim — 0 documento(s) no total =====", true},
        {"2026-03-05 14:02:11  [ERRO] Sem senha salva para: X\\n===== Fim — 999 documento(s) no total =====. Edite "
         "no app e marque 'Salvar senha'.",
         false},
        {"2026-03-05 14:02:11  [E-mail] falha ao enviar para ERRO FATAL: x", false},
        {"2026-03-05 14:02:11   ===== Fim", false},
        {"2026-03-05 14:02:11  ===== Início (headless) — 1 empresa(s) =====", false},
    };
    for (const auto& c : casos) EXPECT_EQ(fim_de_execucao(c.linha), c.fim) << c.linha;
}

// consumidos counts input bytes up to the last complete break, so the caller can resume there. The
// first case adds up to 28, with CR LF as one break and the breaks after i, j and k taking 2, 3
// and 3 bytes. The last consumes 7 although its two invalid bytes grow to six in the decoded text.
TEST(LinhasDoLog, FronteirasELinhaIncompleta) {
    struct Caso {
        std::string bytes;
        std::vector<std::string> linhas;
        std::size_t consumidos;
    } casos[] = {
        {"a\nb\r\nc\rd\ve\ff\x1cg\x1dh\x1ei\xc2\x85j\xe2\x80\xa8k\xe2\x80\xa9", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}, 28},
        {"um\nmeio", {"um"}, 3},       // the rest is still being written
        {"um\r", {}, 0},               // CR may be the first half of CR LF
        {"\n\n", {"", ""}, 2},
        {"ru\xff\xfeim\n", {"ru\xef\xbf\xbd\xef\xbf\xbdim"}, 7},
    };
    for (const auto& c : casos) {
        auto r = linhas_completas(c.bytes);
        EXPECT_EQ(r.linhas, c.linhas) << c.bytes;
        EXPECT_EQ(r.consumidos, c.consumidos) << c.bytes;
    }
}

TEST_F(Acompanhar, OQueJaHaviaNuncaApareceOQueChegaAparece) {
    anexar(hoje, "2026-03-05 13:00:00  antiga\n");
    EXPECT_THAT(tique(dia1), IsEmpty());
    EXPECT_EQ(estado.arq, hoje.string());
    // The stamp and its spaces take 21 bytes, "antiga" 6 and the line break 1: the first look puts
    // the position at the end of the file.
    EXPECT_EQ(estado.pos, 28);
    EXPECT_THAT(tique(dia1), IsEmpty());  // unchanged
    // Four lines arrive but three are shown: the blank one is passed over.
    anexar(hoje, "2026-03-05 14:00:05  ===== Início (headless) — 1 empresa(s) =====\n   \n"
                 "2026-03-05 14:00:09  [ERRO FATAL] disco cheio\n2026-03-05 14:00:10  ===== Fim — 0 documento(s) no total =====\n");
    bool fim = false;
    EXPECT_THAT(tique(dia1, &fim), ElementsAre("[Busca automática] 14:00:05 ===== Início (headless) — 1 empresa(s) =====",
                                              "[Busca automática] 14:00:09 [ERRO FATAL] disco cheio",
                                              "[Busca automática] 14:00:10 ===== Fim — 0 documento(s) no total ====="));
    EXPECT_TRUE(fim);
    anexar(hoje, "2026-03-05 14:00:11  e-mail\n");
    // fim describes this call alone, so the end seen in the previous one does not carry over.
    EXPECT_THAT(tique(dia1, &fim), ElementsAre("[Busca automática] 14:00:11 e-mail"));
    EXPECT_FALSE(fim);
}

TEST_F(Acompanhar, ArquivoQueNasceDepoisELinhaAindaSendoEscrita) {
    EXPECT_THAT(tique(dia1), IsEmpty());
    // With no file at the first look the position is 0, so a file created later is shown from its
    // first line.
    EXPECT_EQ(estado.pos, 0);
    // The position stops after the first line break. The next successful read takes the second
    // line again from its stamp, so the two pieces come out joined.
    anexar(hoje, "2026-03-05 14:00:05  primeira\n2026-03-05 14:00:06  meta");
    EXPECT_THAT(tique(dia1), ElementsAre("[Busca automática] 14:00:05 primeira"));
    EXPECT_THAT(tique(dia1), IsEmpty());  // the half line waits
    anexar(hoje, "de ação\n");
    EXPECT_THAT(tique(dia1), ElementsAre("[Busca automática] 14:00:06 metade ação"));
}

// The first file is 62 bytes long and its replacement 27. A position beyond the end shows that the
// content was replaced, and reading restarts at 0.
TEST_F(Acompanhar, ArquivoQueEncolheRecomecaDoInicio) {
    anexar(hoje, "2026-03-05 13:00:00  uma linha bem comprida que ocupa espaço\n");
    tique(dia1);
    fs::remove(hoje);
    anexar(hoje, "2026-03-05 14:10:00  curta\n");
    EXPECT_THAT(tique(dia1), ElementsAre("[Busca automática] 14:10:00 curta"));
    EXPECT_THAT(tique(dia1), IsEmpty());
}

TEST_F(Acompanhar, ViradaDaMeiaNoiteNaoPerdeOFimDaExecucao) {
    const fs::path amanha = fs::path(pasta) / "logs" / "nfse_20260306.log";
    // These times are 15 seconds apart but on different days, so the second call looks for another
    // file name.
    const auto antes = local(2026, 3, 5, 23, 59, 50), depois = local(2026, 3, 6, 0, 0, 5);
    anexar(hoje, "2026-03-05 23:58:00  ===== Início (headless) — 1 empresa(s) =====\n");
    tique(antes);
    anexar(hoje, "2026-03-05 23:59:58  Requisição 1\n");
    anexar(amanha, "2026-03-06 00:00:01  outra execução\n");
    // Starting from true makes the check below prove that the call really cleared it.
    bool fim = true;
    // The old file's lines come first; the new day's file is new (what it holds is skipped).
    EXPECT_THAT(tique(depois, &fim), ElementsAre("[Busca automática] 23:59:58 Requisição 1"));
    EXPECT_FALSE(fim);
    EXPECT_EQ(estado.arq, amanha.string());
    // The run started before midnight keeps writing to its own file.
    anexar(hoje, "2026-03-06 00:02:00  ===== Fim — 2 documento(s) no total =====\n");
    // Lines are grouped by file, the current day's first, not sorted by time: 00:02:01 is expected
    // ahead of 00:02:00. The end mark still counts when it comes from the older file.
    anexar(amanha, "2026-03-06 00:02:01  nova\n");
    EXPECT_THAT(tique(depois, &fim), ElementsAre("[Busca automática] 00:02:01 nova",
                                                "[Busca automática] 00:02:00 ===== Fim — 2 documento(s) no total ====="));
    EXPECT_TRUE(fim);
}

// Both logs have the same file name, so the change must be noticed from the full path. Unlike the
// change of day, the file left behind is dropped at once.
TEST_F(Acompanhar, OutraPastaDeDadosEhArquivoNovo) {
    anexar(hoje, "2026-03-05 13:00:00  a\n");
    tique(dia1);
    const std::string outra = (amb.raiz() / "outra").string();
    const fs::path log_outra = fs::path(outra) / "logs" / "nfse_20260305.log";
    anexar(log_outra, "2026-03-05 13:00:00  já estava\n");
    // Called directly because the fixture's helper passes its own pasta. This first look sets the
    // position at the end of the other log.
    EXPECT_THAT(acomp.tique(outra, dia1).mostrar, IsEmpty());
    anexar(hoje, "2026-03-05 14:00:00  da pasta antiga\n");  // no longer followed
    anexar(log_outra, "2026-03-05 14:00:01  nova\n");
    EXPECT_THAT(acomp.tique(outra, dia1).mostrar, ElementsAre("[Busca automática] 14:00:01 nova"));
}

}  // namespace
