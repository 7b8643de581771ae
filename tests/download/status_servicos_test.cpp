// The status file: exact bytes, order, cuts, invalid files, failures, the
// hand-off to the beacon and concurrent writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/relogio_costura.hpp"
#include "download/diagnostico.hpp"
#include "download/diagnostico_interno.hpp"
#include "download/relatos_gravados.hpp"
#include "apoio/apoio_testes.hpp"
#include "base/relogio.hpp"

namespace {

using Relatos = std::vector<std::pair<std::string, std::string>>;

// 2026-03-05T14:07:09 in UTC, the zone the tests run in.
std::chrono::system_clock::time_point instante(int segundos_a_mais = 0) {
    // The offset moves the expected "quando" by whole seconds: 61 turns 14:07:09 into 14:08:10.
    return std::chrono::system_clock::from_time_t(1772719629 + segundos_a_mais);
}

// Each test gets its own folder, a recorder in place of the beacon's sender and a clock that
// stands still until the test moves it, so whole files can be compared byte for byte. The
// temporary folder is declared first and is therefore destroyed last, after the clock and the
// recorder.
class StatusServicos : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The folder has to be made here, because registrar does not create a missing one.
        pasta = amb.raiz() / "dados";
        std::filesystem::create_directories(pasta);
    }
    // The raw bytes, for checks on layout and escaping that the parsed result of ler would hide.
    std::string arquivo() const { return teste::ler_arquivo(diagnostico::_arq(pasta)); }
    // Names whatever else lies in the folder, such as a temporary file left behind by a write.
    std::vector<std::string> sobras() const {
        std::vector<std::string> r;
        for (const auto& e : std::filesystem::directory_iterator(pasta))
            if (e.path().filename() != "status_servicos.json") r.push_back(e.path().filename().string());
        return r;
    }

    teste::AmbienteTemporario amb;
    teste::RelatosGravados gravados;
    dorvalen::relogio::Substituto relogio{{}, [] { return instante(); }};
    std::filesystem::path pasta;
};

TEST_F(StatusServicos, PrimeiroRegistroTemALayoutExato) {
    // With no file yet, ler gives an empty object instead of failing.
    EXPECT_EQ(diagnostico::ler(pasta), nlohmann::ordered_json::object());
    diagnostico::registrar(pasta, "nfse", diagnostico::VERDE, "Em dia");
    EXPECT_EQ(arquivo(),
              "{\r\n"
              " \"nfse\": {\r\n"
              "  \"estado\": \"ok\",\r\n"
              "  \"msg\": \"Em dia\",\r\n"
              "  \"quando\": \"2026-03-05T14:07:09\"\r\n"
              " }\r\n"
              "}");
    EXPECT_EQ(diagnostico::_arq(pasta), pasta / "status_servicos.json");
    EXPECT_TRUE(sobras().empty());
    const auto lido = diagnostico::ler(pasta);
    EXPECT_EQ(lido["nfse"]["quando"], "2026-03-05T14:07:09");
}

TEST_F(StatusServicos, OrdemEEntradasDesconhecidasSobrevivem) {
    // Another program's entry, first, in a compact layout with LF line ends.
    teste::gravar_arquivo(diagnostico::_arq(pasta),
                          "{\"outro\": {\"x\": [1, 2.5, null, true], \"vazio\": {}, \"lista\": []},\n"
                          "\"nfse\": {\"estado\": \"fora\", \"msg\": \"HTTP 500\", \"quando\": \"2026-01-01T00:00:00\"}}");
    // A service not yet in the file is added at the end, after the entries already there.
    diagnostico::registrar(pasta, "dfe", diagnostico::AMARELO, "Consumo indevido (656): aguarde ~1 hora");
    // Only nfse is recorded at the later time, so dfe must keep 14:07:09 while nfse moves to
    // 14:08:10. The nfse entry also keeps its place between the other two, and the foreign entry
    // keeps its values and key order though it is laid out anew.
    dorvalen::relogio::definir_agora([] { return instante(61); });
    diagnostico::registrar(pasta, "nfse", diagnostico::VERDE, "Respondendo");
    EXPECT_EQ(arquivo(),
              "{\r\n"
              " \"outro\": {\r\n"
              "  \"x\": [\r\n"
              "   1,\r\n"
              "   2.5,\r\n"
              "   null,\r\n"
              "   true\r\n"
              "  ],\r\n"
              "  \"vazio\": {},\r\n"
              "  \"lista\": []\r\n"
              " },\r\n"
              " \"nfse\": {\r\n"
              "  \"estado\": \"ok\",\r\n"
              "  \"msg\": \"Respondendo\",\r\n"
              "  \"quando\": \"2026-03-05T14:08:10\"\r\n"
              " },\r\n"
              " \"dfe\": {\r\n"
              "  \"estado\": \"atencao\",\r\n"
              "  \"msg\": \"Consumo indevido (656): aguarde ~1 hora\",\r\n"
              "  \"quando\": \"2026-03-05T14:07:09\"\r\n"
              " }\r\n"
              "}");
}

TEST_F(StatusServicos, MensagemCortadaEmCaracteresEEscapada) {
    diagnostico::registrar(pasta, "nfse", "ok", std::string(301, 'a'));
    EXPECT_EQ(diagnostico::ler(pasta)["nfse"]["msg"], std::string(300, 'a'));

    // Each "é" takes two bytes, so the limit of 300 shows here as 600 bytes: a cut counted in
    // bytes would leave only 150 of them.
    std::string acentos;
    for (int i = 0; i < 400; ++i) acentos += "é";
    diagnostico::registrar(pasta, "nfse", "ok", acentos);
    std::string esperado;
    for (int i = 0; i < 300; ++i) esperado += "é";
    EXPECT_EQ(diagnostico::ler(pasta)["nfse"]["msg"], esperado);
    EXPECT_NE(arquivo().find("\"msg\": \"" + esperado + "\",\r\n"), std::string::npos);
    EXPECT_EQ(arquivo().find("\\u"), std::string::npos);

    // Line breaks, tabs, quotes and backslashes get their short escapes, and the other control
    // characters the four-digit form, so the message stays on one line of the file.
    diagnostico::registrar(pasta, "nfse", "fora", "linha 1\nlinha 2\t\"aspas\" \\ \x01 \x1f fim");
    EXPECT_NE(arquivo().find("  \"msg\": \"linha 1\\nlinha 2\\t\\\"aspas\\\" \\\\ \\u0001 \\u001f fim\",\r\n"),
              std::string::npos);
    // A cut never splits a character; invalid bytes are stored as U+FFFD.
    diagnostico::registrar(pasta, "nfse", "ok", std::string(299, 'b') + "ção");
    // The 300th character is the "ç", kept whole although it ends at byte 301.
    EXPECT_EQ(diagnostico::ler(pasta)["nfse"]["msg"], std::string(299, 'b') + "ç");
    // The literal is in two pieces because "\xffb" would be read as a single hexadecimal escape.
    diagnostico::registrar(pasta, "nfse", "ok", "a\xff" "b");
    EXPECT_EQ(diagnostico::ler(pasta)["nfse"]["msg"], "a\xEF\xBF\xBD" "b");
    // The message may be left out and is then stored as empty text.
    diagnostico::registrar(pasta, "nfse", "ok");
    EXPECT_EQ(diagnostico::ler(pasta)["nfse"]["msg"], "");
}

TEST_F(StatusServicos, ArquivoInvalidoESubstituido) {
    const std::vector<std::string> invalidos = {
        "",                                                                      // empty
        "{\"nfse\": {\"estado\": \"ok\"",                                        // cut short
        "não é json",                                                            // not JSON
        "{\"dfe\": {\"msg\": \"\xff\"}}",                                        // not UTF-8
        "\xEF\xBB\xBF{\"dfe\": {\"estado\": \"ok\", \"quando\": \"x\"}}",        // byte-order mark
        "[1, 2]",                                                                // not an object
        "{\"a\": " + std::string(10000, '[') + std::string(10000, ']') + "}",   // nested 10,000 deep
    };
    // Every content has to read as an empty object and then give way to a new record. The deeply
    // nested one is well-formed JSON, yet it must be turned down like the others and not exhaust
    // the stack.
    for (const auto& conteudo : invalidos) {
        SCOPED_TRACE(conteudo);
        teste::gravar_arquivo(diagnostico::_arq(pasta), conteudo);
        EXPECT_EQ(diagnostico::ler(pasta), nlohmann::ordered_json::object());
        diagnostico::registrar(pasta, "nfse", "ok", "Em dia");
        const auto lido = diagnostico::ler(pasta);
        // A size of one shows that nothing was salvaged from the old text, not even the readable
        // dfe entry behind the byte-order mark.
        ASSERT_EQ(lido.size(), 1u);
        EXPECT_EQ(lido["nfse"]["estado"], "ok");
    }
    // CR LF and LF both read.
    teste::gravar_arquivo(diagnostico::_arq(pasta), "{\r\n \"dfe\": {\"estado\": \"ok\"}\r\n}");
    EXPECT_EQ(diagnostico::ler(pasta)["dfe"]["estado"], "ok");
}

TEST_F(StatusServicos, SoOkAtencaoEForaVaoAoFarol) {
    for (const char* estado : {"rede", "ok", "desconhecido", "atencao", "fora"})
        diagnostico::registrar(pasta, "dfe", estado, "m");
    // Five records, three reports: "rede" and "desconhecido" are not passed on. Waiting for three
    // before the sentinel is recorded keeps the steps apart, since the reports arrive from
    // elsewhere in their own time.
    ASSERT_TRUE(gravados.aguardar(3));
    // The reporter sends in order, so the sentinel proves nothing else is queued.
    diagnostico::registrar(pasta, "nfse", "ok", "sentinela");
    ASSERT_TRUE(gravados.aguardar(4));
    EXPECT_EQ(gravados.relatos(), (Relatos{{"dfe", "ok"}, {"dfe", "atencao"}, {"dfe", "fora"}, {"nfse", "ok"}}));
    // "rede" and an unknown state are stored all the same.
    EXPECT_EQ(diagnostico::ler(pasta)["dfe"]["estado"], "fora");
}

TEST_F(StatusServicos, PastaAusenteNaoEFalhaENadaCria) {
    const auto ausente = amb.raiz() / "nao-existe";
    diagnostico::registrar(ausente, "nfse", "atencao", "Certificado recusado (HTTP 403)");
    // This state is not for the beacon, so the list below holds just the "atencao" of the call
    // before: a report goes out even when its record could not be stored.
    diagnostico::registrar(ausente, "nfse", "rede", "x");
    EXPECT_FALSE(std::filesystem::exists(ausente));
    EXPECT_EQ(diagnostico::ler(ausente), nlohmann::ordered_json::object());
    ASSERT_TRUE(gravados.aguardar(1));
    EXPECT_EQ(gravados.relatos(), (Relatos{{"nfse", "atencao"}}));
}

TEST_F(StatusServicos, TrocaRecusadaMantemOAnteriorESemSobras) {
    diagnostico::registrar(pasta, "nfse", "ok", "Em dia");
    const std::string antes = arquivo();
    // A folder in the file's place: the rename is refused.
    const auto outra = amb.raiz() / "outra";
    // The subfolder makes the directory at the file's path non-empty, so no rename can replace it.
    std::filesystem::create_directories(diagnostico::_arq(outra) / "sub");
    diagnostico::registrar(outra, "nfse", "fora", "x");
    EXPECT_TRUE(std::filesystem::is_directory(diagnostico::_arq(outra)));
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(outra)) ++n;
    // The one entry is that directory itself; a temporary file left by the refused write would
    // make it two.
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(arquivo(), antes);
}

TEST_F(StatusServicos, EscritoresSimultaneosNuncaPublicamArquivoMisturado) {
    // Two writers (like the window's worker and a headless run) and a reader.
    diagnostico::registrar(pasta, "nfse", "ok", "inicio");
    // Set only after both writers are joined, so the reader keeps reading for as long as anything
    // is written.
    std::atomic<bool> fim{false};
    std::atomic<int> leituras_vazias{0};
    std::thread leitor([&] {
        while (!fim) {
            // ler gives an empty object for a missing or half-written file alike, so one empty
            // read would betray a moment when the file was not whole.
            if (diagnostico::ler(pasta).empty()) ++leituras_vazias;
        }
    });
    auto escritor = [&](const char* servico) {
        for (int i = 0; i < 150; ++i) diagnostico::registrar(pasta, servico, "ok", std::string(200, 'x'));
    };
    std::thread a(escritor, "nfse"), b(escritor, "dfe");
    a.join();
    b.join();
    fim = true;
    leitor.join();
    EXPECT_EQ(leituras_vazias.load(), 0);
    EXPECT_TRUE(sobras().empty());
    const auto lido = diagnostico::ler(pasta);
    // The nfse entry was there before the threads began, and a writer that reads a whole file
    // carries it over, whichever of the two writes last.
    EXPECT_TRUE(lido.contains("nfse"));
}

// The clock moves on before each stage, so "quando" tells which call wrote the file: the first
// record at 14:07:09, the repeat at 14:08:09, the end of the pass at 14:09:09.
TEST_F(StatusServicos, RegistroRepetidoEsperaOFimDaPassada) {
    diagnostico::registrar(pasta, "nfse", "ok", "Respondendo");
    const std::string primeiro = arquivo();
    // The same record a minute later: not written again, only remembered.
    dorvalen::relogio::definir_agora([] { return instante(60); });
    diagnostico::registrar(pasta, "nfse", "ok", "Respondendo");
    EXPECT_EQ(arquivo(), primeiro);
    // The end of the company's pass writes it with the time of now.
    dorvalen::relogio::definir_agora([] { return instante(120); });
    diagnostico::gravar_pendentes(pasta);
    // The time is that of the writing, not the 14:08:09 at which the repeat was recorded.
    EXPECT_EQ(diagnostico::ler(pasta)["nfse"]["quando"], "2026-03-05T14:09:09");
    const std::string segundo = arquivo();
    diagnostico::gravar_pendentes(pasta);  // nothing left to write
    EXPECT_EQ(arquivo(), segundo);

    // A change of message or state is written at once.
    dorvalen::relogio::definir_agora([] { return instante(180); });
    diagnostico::registrar(pasta, "nfse", "ok", "Em dia");
    EXPECT_EQ(diagnostico::ler(pasta)["nfse"]["msg"], "Em dia");
    EXPECT_EQ(diagnostico::ler(pasta)["nfse"]["quando"], "2026-03-05T14:10:09");
    // Same message and same clock as the call before: a different state alone is enough for an
    // immediate write.
    diagnostico::registrar(pasta, "nfse", "fora", "Em dia");
    EXPECT_EQ(diagnostico::ler(pasta)["nfse"]["estado"], "fora");

    // Someone else rewrote the file: the same record is written again at
    // once, over what they left, keeping their entries.
    teste::gravar_arquivo(diagnostico::_arq(pasta), "{\"outro\": 1}");
    // Identical to the last record, so comparing records alone would only put it off and leave the
    // file without nfse; what the file now holds has to count as well.
    diagnostico::registrar(pasta, "nfse", "fora", "Em dia");
    const auto lido = diagnostico::ler(pasta);
    EXPECT_EQ(lido["outro"], 1);
    EXPECT_EQ(lido["nfse"]["estado"], "fora");
    // And so when the file is gone.
    std::filesystem::remove(diagnostico::_arq(pasta));
    diagnostico::registrar(pasta, "nfse", "fora", "Em dia");
    EXPECT_EQ(diagnostico::ler(pasta)["nfse"]["estado"], "fora");
    // Every record still reaches the beacon, written or not.
    ASSERT_TRUE(gravados.aguardar(6));
    // Six calls of registrar, six reports: the repeat that was put off is among them, and
    // gravar_pendentes adds none of its own.
    EXPECT_EQ(gravados.relatos().size(), 6u);
}

}  // namespace
