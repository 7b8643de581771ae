#include "config/estado_envio.hpp"

#include "base/erros.hpp"

#include "apoio/apoio_testes.hpp"

#include <gtest/gtest.h>

using namespace configuracao;

namespace {

class EstadoEnvioLeitura : public ::testing::Test {
protected:
    teste::AmbienteTemporario amb;
};

}  // namespace

// Both readers of envio_estado.json: the window's, which takes anything it
// cannot use for "nothing sent", and the routine's, which refuses a state
// whose JSON is not an object.
TEST_F(EstadoEnvioLeitura, ArquivoDeCadaForma) {
    const std::filesystem::path pasta = amb.home() / "dados";
    struct Caso {
        const char* bytes;  // nullptr: no file
        const char* lido;
        const char* exigindo;  // "ERRO" when it raises
    };
    const std::string fundo = std::string(10000, '[') + std::string(10000, ']');
    for (const Caso& c : std::vector<Caso>{
             {nullptr, "{}", "{}"},
             {R"({"1":"2025-01","2":null})", R"({"1":"2025-01","2":null})", R"({"1":"2025-01","2":null})"},
             {"\xEF\xBB\xBF{\"1\":\"2025-01\"}", R"({"1":"2025-01"})", R"({"1":"2025-01"})"},
             {"", "{}", "{}"},
             {"{quebrado", "{}", "{}"},
             {"\xff\xfe{}", "{}", "{}"},
             {fundo.c_str(), "{}", "{}"},
             {"[1]", "{}", "ERRO"},
             {"null", "{}", "ERRO"},
             {"\"2025-01\"", "{}", "ERRO"},
         }) {
        std::filesystem::remove_all(pasta);
        if (c.bytes) teste::gravar_arquivo(pasta / ARQ_ESTADO_ENVIO, c.bytes);
        const std::string nome = c.bytes ? std::string(c.bytes).substr(0, 20) : "(sem arquivo)";
        EXPECT_EQ(ler_estado_envio(pasta).dump(), c.lido) << nome;
        std::string exigindo;
        try {
            exigindo = ler_estado_envio_exigindo_objeto(pasta).dump();
        } catch (const dorvalen::Erro& e) {
            EXPECT_STREQ(e.what(), "envio_estado.json não contém um objeto JSON.");
            exigindo = "ERRO";
        }
        EXPECT_EQ(exigindo, c.exigindo) << nome;
    }
    const Json estado = Json::parse(R"({"1":"2025-01","2":202501,"3":null})");
    for (const auto& [digitos, mes] : std::vector<std::pair<std::string, std::string>>{
             {"1", "2025-01"}, {"2", "202501"}, {"3", ""}, {"4", ""}}) {
        EXPECT_EQ(mes_enviado(estado, digitos), mes) << digitos;
    }
}

// The months are kept under the company's key: a CNPJ with letters stored
// masked or in lower case and the same CNPJ stored bare are one company, and
// the later month of that key wins as for a numeric one.
TEST_F(EstadoEnvioLeitura, ChaveDaEmpresa) {
    const std::filesystem::path pasta = amb.home() / "dados";
    const auto chave = [](const char* cnpj) { return Empresa::carregar(Json{{"cnpj", cnpj}}).cnpj_num(); };
    registrar_envios(pasta, {{chave("12.abc.345/01de-35"), "2026-08"}, {chave("12.345.678/0001-95"), "2026-07"}});
    registrar_envios(pasta, {{chave("12ABC34501DE35"), "2026-07"}});
    const Json estado = ler_estado_envio(pasta);
    EXPECT_EQ(estado.dump(), R"({"12ABC34501DE35":"2026-08","12345678000195":"2026-07"})");
    EXPECT_EQ(mes_enviado(estado, chave("12abc34501de35")), "2026-08");
}
