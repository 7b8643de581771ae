/*
 * Checks how a company record is read as a certificate choice, which name each HTTP failure
 * reports, and how a session is opened. The first two tests build records from JSON through E and
 * ask free functions for the kind, readiness and description. The error test throws one class and
 * catches another, to check which failures are caught together. The last test swaps the registered
 * session opener for one that makes a recording session, so it must put the former opener back
 * before it ends.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "certificates/certificado.hpp"
#include "certificates/erros_http.hpp"
#include "certificates/sessao.hpp"

using namespace certificado;
using nlohmann::ordered_json;

namespace {
configuracao::Empresa E(const ordered_json& j) { return configuracao::Empresa::carregar(j); }
}  // namespace

TEST(Tipos, RotulosETipos) {
    ASSERT_EQ(ROTULO.size(), 2u);
    EXPECT_EQ(ROTULO[0].first, "A1");
    EXPECT_EQ(ROTULO[0].second, "A1 (arquivo .pfx)");
    EXPECT_EQ(ROTULO[1].first, "WIN");
    EXPECT_EQ(rotulo(TIPO_WIN), "Instalado no Windows (token A3)");
    EXPECT_TRUE(disponivel_windows());

    // Null, an empty object, an empty text and a number fall back to A1. So does "win": the kind
    // is matched with its case.
    for (const ordered_json& emp : {ordered_json(), ordered_json::object(), ordered_json{{"cert_tipo", "win"}},
                                    ordered_json{{"cert_tipo", ""}}, ordered_json{{"cert_tipo", 3}}}) {
        EXPECT_EQ(tipo(E(emp)), "A1") << emp.dump();
        EXPECT_TRUE(precisa_senha(E(emp)));
        EXPECT_FALSE(eh_windows(E(emp)));
    }
    const configuracao::Empresa win = E({{"cert_tipo", "WIN"}});
    EXPECT_EQ(tipo(win), "WIN");
    EXPECT_FALSE(precisa_senha(win));
}

TEST(Tipos, ConfiguradoEDescricao) {
    const std::string thumb = "0123456789ABCDEF0123456789ABCDEF01234567";
    EXPECT_FALSE(configurado(E({{"cert_tipo", "WIN"}, {"cert_thumb", ""}})));
    EXPECT_TRUE(configurado(E({{"cert_tipo", "WIN"}, {"cert_thumb", thumb}})));
    // Without cert_desc the text is built from the first 12 of the 40 thumbprint characters.
    EXPECT_EQ(descricao(E({{"cert_tipo", "WIN"}, {"cert_thumb", thumb}})), "Windows: 0123456789AB");
    EXPECT_EQ(descricao(E({{"cert_tipo", "WIN"}})), "Windows: ");
    EXPECT_EQ(descricao(E({{"cert_tipo", "WIN"}, {"cert_desc", "EMPRESA X"}, {"cert_thumb", thumb}})), "EMPRESA X");

    const auto pasta = std::filesystem::temp_directory_path();
    EXPECT_TRUE(configurado(E({{"pfx", pasta.string()}})));  // a folder counts
    // A file certificate counts as configured when its path exists, so a well-formed path is not
    // enough.
    EXPECT_FALSE(configurado(E({{"pfx", (pasta / "nao-existe-9f3a.pfx").string()}})));
    EXPECT_FALSE(configurado(E({{"pfx", ""}})));
    EXPECT_FALSE(configurado(E(ordered_json())));
    EXPECT_EQ(descricao(E({{"pfx", "/x/y.pfx"}})), "/x/y.pfx");
    EXPECT_EQ(descricao(E(ordered_json::object())), "");
}

TEST(ErrosHttp, FamiliaENomes) {
    // A connect time-out is caught both as a connection and as a time-out error.
    try {
        throw ErroTempoConexao("Tempo esgotado ao conectar a 127.0.0.1:1");
    } catch (const ErroConexao& e) {
        // No kind was passed, so the class supplies the name; below, tipo_erro::SSL replaces it.
        EXPECT_EQ(e.nome(), "ConnectTimeout");
        EXPECT_NE(dynamic_cast<const ErroTempo*>(&e), nullptr);
        EXPECT_EQ(e.texto(), "Tempo esgotado ao conectar a 127.0.0.1:1");
    }
    try {
        throw ErroConexao("x", tipo_erro::SSL);
    } catch (const ErroRequisicao& e) {
        EXPECT_EQ(e.nome(), "SSLError");
        EXPECT_EQ(dynamic_cast<const ErroTempo*>(&e), nullptr);
    }
    try {
        throw ErroTempo("y");
    } catch (const dorvalen::Erro& e) {
        // The reference cast throws std::bad_cast if the family is wrong, which also fails the
        // test.
        EXPECT_EQ(dynamic_cast<const ErroRequisicao&>(e).nome(), "ReadTimeout");
        EXPECT_EQ(dynamic_cast<const ErroConexao*>(&e), nullptr);
    }
}

namespace {
// A session of a third kind, to show the interface is all a caller needs.
class SessaoGravadora : public SessaoCertificado {
public:
    Resposta request(const std::string& metodo, const std::string& url, const std::optional<std::string>& data,
                     const Cabecalhos& h, Limite timeout) override {
        // The call's headers are laid over the session's own, so ultimo.h holds the merged set.
        ultimo = {metodo, url, data, headers.sobreposto(h), timeout.ler};
        return Resposta(200, {}, "{}", url);
    }
    void close() override { fechada = true; }
    struct {
        std::string metodo, url;
        std::optional<std::string> data;
        Cabecalhos h;
        double t = 0;
    } ultimo;
    bool fechada = false;
};
}  // namespace

TEST(Sessao, InterfaceEAbridorDoWindows) {
    SessaoGravadora s;
    EXPECT_EQ(s.headers.obter("Accept"), "application/json");
    EXPECT_EQ(s.headers.obter("User-Agent"), "zor-evad-avuvarud/1.1");
    SessaoCertificado& base = s;
    // get is called on the base and ends in the overridden request, passing no body and a limit of
    // 60.
    base.get("https://h/a");
    EXPECT_EQ(s.ultimo.metodo, "GET");
    EXPECT_FALSE(s.ultimo.data);
    EXPECT_EQ(s.ultimo.t, 60);
    base.post("https://h/b", std::string("ç"), {{"User-Agent", "Mozilla/5.0"}}, 7);
    EXPECT_EQ(s.ultimo.metodo, "POST");
    EXPECT_EQ(s.ultimo.data, "ç");
    // The call's value replaced the session's User-Agent, and the lookup ignores case.
    EXPECT_EQ(s.ultimo.h.obter("user-agent"), "Mozilla/5.0");
    EXPECT_EQ(s.ultimo.t, 7);

    // Without a registered opener, a store company fails with the distinct kind.
    auto antes = registrar_sessao_windows({});
    EXPECT_THROW(sessao(E({{"cert_tipo", "WIN"}, {"cert_thumb", "AB"}})), ErroComponenteAusente);

    // Starts with a text the opener is not given, so the checks below prove that it ran.
    std::optional<std::string> visto = std::string("nada");
    registrar_sessao_windows([&](const std::optional<std::string>& thumb) {
        visto = thumb;
        return std::make_unique<SessaoGravadora>();
    });
    auto aberta = sessao(E({{"cert_tipo", "WIN"}, {"cert_thumb", "AB12"}}));
    ASSERT_TRUE(aberta);
    EXPECT_EQ(visto, "AB12");
    sessao(E({{"cert_tipo", "WIN"}}));
    EXPECT_FALSE(visto.has_value());  // absent thumbprint reaches the opener as none
    // The lambda refers to visto, so it must be unregistered before visto goes out of scope.
    registrar_sessao_windows(antes);
}
