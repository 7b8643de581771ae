// The header beacons: colours and tips from the status file, and the
// summary of all installations fetched from a fake maker API.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "application/farois.hpp"
#include "download/farol_global.hpp"
#include "fakes/api_fabricante.hpp"

using namespace aplicacao;
using dorvalen::fakes::RespostaRoteirizada;
using Json = nlohmann::ordered_json;

namespace {

const std::vector<std::string> CHAVES = {"nfse", "dfe"};
const std::string SEM_NFSE = "NFS-e Nacional: ainda sem consulta. O farol mostra o resultado da última busca.";
const std::string SEM_DFE = "NF-e / CT-e (SEFAZ): ainda sem consulta. O farol mostra o resultado da última busca.";

struct Farois {
    std::map<std::string, std::string> cores, dicas;
    bool falhou = false;
    void redesenhar(const Json& status, const std::optional<Json>& global = std::nullopt) {
        try {
            redesenhar_farois(status, global, CHAVES, [this](const std::string& k, const std::string& c) { cores[k] = c; },
                              dicas);
        } catch (const std::exception&) {
            falhou = true;
        }
    }
};

TEST(DataHoraCurta, FormasIso) {
    struct Caso {
        const char* iso;
        std::optional<std::string> curta;
    } casos[] = {
        {"2026-03-05T14:02:11", "05/03 14:02"}, {"2026-03-05 14:02", "05/03 14:02"},
        {"2026-03-05", "05/03 00:00"},          {"2026-03-05T14:02:11.123456", "05/03 14:02"},
        {"2026-03-05T14:02:11-03:00", "05/03 14:02"}, {"2024-02-29T08:00:00", "29/02 08:00"},
        {"2026-02-29T08:00:00", std::nullopt},  {"ontem à tarde", std::nullopt},
        {"2026-13-01T00:00:00", std::nullopt},  {"2026-03-05T24:00:00", std::nullopt},
        {"", std::nullopt},                     {"2026-03-05T14:02:11x", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(data_hora_curta(c.iso), c.curta) << c.iso;
}

TEST(Farol, CadaEstadoDoArquivo) {
    struct Caso {
        Json status;
        std::string cor_nfse, dica_nfse;
    } casos[] = {
        {Json::object(), "#e2e8f0", SEM_NFSE},  // file missing or invalid: ler gives an empty map
        {{{"nfse", {{"estado", "ok"}, {"quando", "2026-03-05T14:02:11"}, {"msg", ""}}}}, "#4ade80",
         "NFS-e Nacional: funcionando\nÚltima consulta: 05/03 14:02\n"},
        {{{"nfse", {{"estado", "atencao"}, {"quando", "2026-03-05T14:02:11"}, {"msg", "HTTP 403"}}}}, "#fde047",
         "NFS-e Nacional: atenção\nÚltima consulta: 05/03 14:02\nHTTP 403"},
        {{{"nfse", {{"estado", "fora"}, {"quando", "2026-03-05T14:02:11"}, {"msg", "sem resposta"}}}}, "#fca5a5",
         "NFS-e Nacional: fora do ar / sem resposta\nÚltima consulta: 05/03 14:02\nsem resposta"},
        {{{"nfse", {{"estado", "rede"}, {"quando", "2026-03-05T14:02:11"}}}}, "#fdba74",
         "NFS-e Nacional: bloqueado pela sua rede (firewall)\nÚltima consulta: 05/03 14:02\n"},
        {{{"nfse", {{"estado", "manutencao"}, {"quando", "ontem"}, {"msg", "m"}}}}, "#e2e8f0",
         "NFS-e Nacional: manutencao\nÚltima consulta: ontem\nm"},
        {{{"nfse", Json::object()}}, "#e2e8f0", SEM_NFSE},
        {{{"nfse", nullptr}}, "#e2e8f0", SEM_NFSE},
    };
    for (const auto& c : casos) {
        Farois f;
        f.redesenhar(c.status);
        EXPECT_FALSE(f.falhou) << c.status.dump();
        EXPECT_EQ(f.cores["nfse"], c.cor_nfse) << c.status.dump();
        EXPECT_EQ(f.dicas["nfse"], c.dica_nfse) << c.status.dump();
        EXPECT_EQ(f.cores["dfe"], "#e2e8f0");
        EXPECT_EQ(f.dicas["dfe"], SEM_DFE);
    }
}

TEST(Farol, ResumoVemDepoisDaDicaAparada) {
    const Json status = {{"nfse", {{"estado", "ok"}, {"quando", "2026-03-05T14:02:11"}, {"msg", ""}}}};
    const Json global = {{"ok", true},
                         {"servicos", {{"nfse", {{"estado", "ok"}, {"total", 10}, {"ok", 9}, {"fora", 1}}}}}};
    Farois f;
    f.redesenhar(status, global);
    // The empty message leaves no line of its own above the blank one.
    EXPECT_EQ(f.dicas["nfse"], "NFS-e Nacional: funcionando\nÚltima consulta: 05/03 14:02\n\n"
                               "Todos os clientes Dorvalen: funcionando normalmente (9 de 10 sem falha nos últimos 30 min)");
    EXPECT_EQ(f.dicas["dfe"], SEM_DFE + "\n\nTodos os clientes Dorvalen: sem dados recentes");
}

TEST(Farol, RegistroIlegivelParaNoMeio) {
    const std::map<std::string, std::string> antes = {{"nfse", "velha nfse"}, {"dfe", "velha dfe"}};
    const Json global = {{"ok", true}};
    struct Caso {
        Json status;
        std::map<std::string, std::string> cores, dicas;
    } casos[] = {
        // No time: the colour is set, the tip and the label after it keep their values, no summary.
        {{{"nfse", {{"estado", "ok"}}}, {"dfe", {{"estado", "fora"}, {"quando", "2026-03-05T14:02:11"}}}},
         {{"nfse", "#4ade80"}},
         antes},
        // No state: stops before the colour.
        {{{"nfse", {{"quando", "2026-03-05T14:02:11"}}}}, {}, antes},
        // A value of another kind.
        {{{"nfse", {{"estado", 3}, {"quando", "2026-03-05T14:02:11"}}}}, {}, antes},
        {{{"nfse", "ok"}}, {}, antes},
        // The first label fine, the second unreadable.
        {{{"nfse", {{"estado", "ok"}, {"quando", "2026-03-05T14:02:11"}, {"msg", "x"}}}, {"dfe", {{"estado", "rede"}, {"msg", 5}, {"quando", 7}}}},
         {{"nfse", "#4ade80"}, {"dfe", "#fdba74"}},
         {{"nfse", "NFS-e Nacional: funcionando\nÚltima consulta: 05/03 14:02\nx"}, {"dfe", "velha dfe"}}},
    };
    for (const auto& c : casos) {
        Farois f;
        f.dicas = antes;
        f.redesenhar(c.status, global);
        EXPECT_TRUE(f.falhou) << c.status.dump();
        EXPECT_EQ(f.cores, c.cores) << c.status.dump();
        EXPECT_EQ(f.dicas, c.dicas) << c.status.dump();
    }
}

class ResumoDaApi : public ::testing::Test {
protected:
    // The tips of a status file without records, once the summary query ended.
    std::map<std::string, std::string> dicas_apos(ResumoGlobal& r) {
        r.buscar_em_fundo();
        EXPECT_TRUE(r.esperar(std::chrono::seconds(30)));
        Farois f;
        f.redesenhar(Json::object(), r.atual());
        return f.dicas;
    }
    dorvalen::fakes::AmbienteTls tls;
    dorvalen::fakes::ApiFabricante api;
};

TEST_F(ResumoDaApi, TextosPorResposta) {
    const std::string sem = "\n\nTodos os clientes Dorvalen: sem dados recentes";
    const Json normal = {{"ok", true},
                         {"servicos",
                          {{"nfse", {{"estado", "fora"}, {"total", 10}, {"ok", 4}, {"fora", 5}, {"atencao", 1}}},
                           {"dfe", {{"estado", "ok"}, {"total", 8}, {"ok", 8}}}}}};
    // Wide for the answers (a sanitized run under load takes its time), short
    // only where the server holds the request and the time-out is the case.
    std::atomic<double> limite{10};
    ResumoGlobal r([&limite] { return farol_global::consultar(limite.load()); });
    EXPECT_FALSE(r.recebido());
    api.definir_resumo(normal);
    auto d = dicas_apos(r);
    EXPECT_TRUE(r.recebido());
    EXPECT_EQ(d["nfse"], SEM_NFSE + "\n\nTodos os clientes Dorvalen: fora do ar (6 de 10 com falha nos últimos 30 min)");
    EXPECT_EQ(d["dfe"], SEM_DFE + "\n\nTodos os clientes Dorvalen: funcionando normalmente (8 de 8 sem falha nos últimos 30 min)");

    // Wrong types inside a successful reply: the lines fall back, nothing breaks.
    api.definir_resumo({{"ok", true},
                        {"servicos", {{"nfse", {{"estado", "fora"}, {"total", {{"n", 10}}}, {"fora", 2}}}, {"dfe", Json::array({1, 2})}}}});
    d = dicas_apos(r);
    EXPECT_EQ(d["nfse"], SEM_NFSE + sem);
    EXPECT_EQ(d["dfe"], SEM_DFE + sem);

    // A failed query after a good one: the summary line goes.
    api.definir_resumo(normal);
    dicas_apos(r);
    for (auto resposta : {RespostaRoteirizada{.status = 200, .corpo = R"({"ok":false})"},
                          RespostaRoteirizada{.status = 200, .corpo = "<html>não é JSON</html>", .content_type = "text/html"},
                          RespostaRoteirizada{.status = 500, .corpo = R"({"ok":true,"servicos":{}})"},
                          RespostaRoteirizada{.falha = RespostaRoteirizada::Falha::segurar}}) {
        api.servidor().responder("POST", "/api/", resposta);
        limite = resposta.falha == RespostaRoteirizada::Falha::segurar ? 0.5 : 10;
        d = dicas_apos(r);
        EXPECT_TRUE(r.recebido());
        EXPECT_FALSE(r.atual().has_value()) << resposta.corpo;
        EXPECT_EQ(d["nfse"], SEM_NFSE) << resposta.corpo;
        EXPECT_EQ(d["dfe"], SEM_DFE) << resposta.corpo;
    }
    api.servidor().liberar();
}

TEST(ResumoGlobalFundo, ConsultaQueLancaEhNenhumResumoEOEstadoSobrevive) {
    std::optional<ResumoGlobal> r;
    r.emplace([]() -> std::optional<Json> { throw std::runtime_error("falha"); });
    auto copia = *r;  // the threads hold the state, not the holder
    r->buscar_em_fundo();
    r.reset();
    ASSERT_TRUE(copia.esperar(std::chrono::seconds(30)));
    EXPECT_TRUE(copia.recebido());
    EXPECT_FALSE(copia.atual().has_value());
    EXPECT_EQ(copia.em_curso(), 0);
}

}  // namespace
