// Error explanation: every sentence from a table of (kind, text, address),
// the address rules, and the interception probe against local TLS servers.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "download/diagnostico.hpp"
#include "fakes/servidor_emissor.hpp"
#include "fakes/servidor_https.hpp"

namespace {

using dorvalen::fakes::ServidorEmissor;

std::string tls(const std::string& host, const std::string& nome) {
    return "Falha na conexão segura com " + host + " (" + nome +
           "). Verifique se a data/hora do computador está certa e se algum antivírus/firewall está inspecionando "
           "HTTPS.";
}
std::string tempo(const std::string& host) {
    return "O servidor" + (host.empty() ? "" : " " + host) +
           " não respondeu a tempo (pode estar fora do ar ou lento). Tente mais tarde.";
}
std::string conexao(const std::string& host) {
    return "Sem conexão com " + host +
           ". Verifique a internet; se ela estiver ok, o servidor pode estar fora do ar ou bloqueado pelo firewall da "
           "empresa.";
}
std::string interceptacao(const std::string& emissor) {
    return "Sua rede está interceptando conexões seguras (firewall/proxy com inspeção HTTPS). O certificado recebido "
           "foi emitido por \"" +
           emissor +
           "\", não pelo site verdadeiro. Peça ao TI para liberar sem inspeção (whitelist/splice): dorvalen.invalid e "
           ".gov.br.";
}

std::string repetir(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

struct Caso {
    std::string nome, texto, url, frase, estado;
};

TEST(ExplicarErro, UmaFrasePorCaso) {
    ::unsetenv("DORVALEN_DOMINIO");
    // TLS-looking cases point at a closed loopback port: the probe fails and
    // no interception can be claimed.
    const std::string fechado = "https://127.0.0.1:" + std::to_string(dorvalen::fakes::porta_fechada()) + "/x";
    const std::string h = "127.0.0.1";
    const std::string longo = repetir("á", 250);
    const std::vector<Caso> casos = {
        // TLS: the kind holds "SSL", or the text holds the verification marker.
        {"SSLError", "[SSL] handshake failure", fechado, tls(h, "SSLError"), "fora"},
        {"SSLError", "x", "", tls("o servidor", "SSLError"), "fora"},
        {"SSLError", "", "https:///sem-host", tls("o servidor", "SSLError"), "fora"},
        {"SSLError", "", "/caminho/relativo", tls("o servidor", "SSLError"), "fora"},
        {"SSLError", "", "https://usuario@/x", tls("o servidor", "SSLError"), "fora"},
        {"ConnectionError", "([SSL: CERTIFICATE_VERIFY_FAILED] ...)", fechado, tls(h, "ConnectionError"), "fora"},
        {"SSLReadTimeout", "x", fechado, tls(h, "SSLReadTimeout"), "fora"},
        // Time-outs, before the connection test.
        {"ReadTimeout", "O servidor não respondeu em 60 s", "https://Usuario:Senha@SEFAZ.Exemplo.INVALID:8443/ws",
         tempo("sefaz.exemplo.invalid"), "fora"},
        {"ReadTimeout", "x", "", tempo(""), "fora"},
        {"ConnectTimeout", "NewConnectionError: tempo esgotado", "https://adn.exemplo.invalid/x",
         tempo("adn.exemplo.invalid"), "fora"},
        {"Timeout", "", "https:///x", tempo(""), "fora"},
        // Connection.
        {"ConnectionError", "Não foi possível conectar (falha na rede local)", "https://api.exemplo.invalid/api/",
         conexao("api.exemplo.invalid"), "fora"},
        {"ConnectionError", "", "", conexao("o servidor"), "fora"},
        {"ProxyError", "Falha (NewConnectionError: recusada)", "https://[2001:db8::1]:9443/x", conexao("2001:db8::1"),
         "fora"},
        {"ProxyError", "getaddrinfo falhou", "/relativo", conexao("o servidor"), "fora"},
        {"RequestException", "Name or service not known (getaddrinfo)", "https://h.invalid", conexao("h.invalid"),
         "fora"},
        // Anything else: the kind and the first 200 characters of the text.
        {"ProxyError", std::string(250, 'p'), "https://h.invalid", "ProxyError: " + std::string(200, 'p'), "fora"},
        {"ContentDecodingError", longo, "", "ContentDecodingError: " + repetir("á", 200), "fora"},
        {"TooManyRedirects", "", "https://h.invalid", "TooManyRedirects: ", "fora"},
        {"HTTPError", "curto", "", "HTTPError: curto", "fora"},
        // "CERTIFICATE" alone is not the TLS case of the sentence.
        {"RequestException", "CERTIFICATE expired", fechado, "RequestException: CERTIFICATE expired", "fora"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome + " | " + c.texto.substr(0, 40) + " | " + c.url);
        EXPECT_EQ(diagnostico::explicar_erro(c.nome, c.texto, c.url), c.frase);
        EXPECT_EQ(diagnostico::estado_de_excecao(c.nome, c.texto, c.url), c.estado);
        // The error object gives the same as its two strings.
        const certificado::ErroRequisicao e(c.nome, c.texto);
        EXPECT_EQ(diagnostico::explicar_erro(e, c.url), c.frase);
        EXPECT_EQ(diagnostico::estado_de_excecao(e, c.url), c.estado);
    }
    // The address may be left out.
    EXPECT_EQ(diagnostico::explicar_erro(certificado::ErroTempo("x")), tempo(""));
}

TEST(ExplicarErro, EnderecoHostEPorta) {
    struct C {
        std::string url, host;
        int porta;
    };
    for (const auto& c : std::vector<C>{
             {"https://Exemplo.GOV.br/x?y=1", "exemplo.gov.br", 443},
             {"https://u:s@H:8443/x", "h", 8443},
             {"https://h:0/", "h", 443},
             {"https://h:/", "h", 443},
             {"http://h", "h", 443},
             {"https://[::1]:9/", "::1", 9},
             {"//h:7", "h", 7},
             {"", "", 443},
             {"https:///x", "", 443},
             {"h:8443/x", "", 443},
             {"mailto:alguem@h", "", 443},
         }) {
        SCOPED_TRACE(c.url);
        const auto d = diagnostico::_destino(c.url);
        EXPECT_EQ(d.host, c.host);
        EXPECT_EQ(d.porta, c.porta);
    }
    // An address that cannot be taken apart fails, and the failure reaches the caller.
    for (const char* ruim : {"https://h:abc/", "https://h:70000/", "https://h:-1/", "https://[::1/"}) {
        SCOPED_TRACE(ruim);
        EXPECT_ANY_THROW(diagnostico::_destino(ruim));
        EXPECT_ANY_THROW(diagnostico::explicar_erro("ReadTimeout", "", ruim));
    }
}

TEST(ExplicarErro, DominioDoFabricanteEUmAjuste) {
    ServidorEmissor proxy(ServidorEmissor::Nome{{"O", "Proxy Corporativo"}});
    ::setenv("DORVALEN_DOMINIO", "exemplo.com.br", 1);
    const std::string frase = diagnostico::explicar_erro("SSLError", "", proxy.base() + "/");
    ::unsetenv("DORVALEN_DOMINIO");
    EXPECT_NE(frase.find("(whitelist/splice): exemplo.com.br e .gov.br."), std::string::npos) << frase;
}

TEST(Interceptacao, FragmentosDasAutoridadesPublicas) {
    EXPECT_EQ(diagnostico::_CAS_PUBLICAS.size(), 36u);
    EXPECT_EQ(diagnostico::_CAS_PUBLICAS[27], "ac ");
    EXPECT_EQ(diagnostico::_CAS_PUBLICAS[0], "let's encrypt");
    struct C {
        const char* emissor;
        bool interceptado;
    };
    for (const auto& c : std::vector<C>{
             {"", false},
             {"R11 / Let's Encrypt", false},
             {"DIGICERT INC", false},
             {"AC SOLUTI Multipla v5", false},
             {"Autoridade Certificadora Raiz Brasileira v10", false},
             {"Google Trust Services", false},
             {"Proxy Corporativo", true},
             {"C=BR", true},
             {"Fortinet CA", true},
             {"AC", true},  // "ac " needs the blank
             {"Segurança Total", true},
         }) {
        SCOPED_TRACE(c.emissor);
        EXPECT_EQ(diagnostico::_parece_interceptado(c.emissor), c.interceptado);
    }
}

struct CasoSonda {
    std::vector<std::pair<std::string, std::string>> emissor;
    std::string texto;
    bool interceptado;
};

TEST(Interceptacao, SondaLeOEmissorDoServidor) {
    const std::vector<CasoSonda> casos = {
        // A public authority's look-alike: CN first, then O.
        {{{"C", "US"}, {"O", "Let's Encrypt"}, {"CN", "R11"}}, "R11 / Let's Encrypt", false},
        {{{"O", "DIGICERT INC"}}, "DIGICERT INC", false},
        // A corporate inspection authority.
        {{{"O", "Proxy Corporativo"}}, "Proxy Corporativo", true},
        {{{"OU", "Inspeção"}, {"O", "Firewall X"}, {"OU", "Filial 2"}, {"CN", "Inspetor"}},
         "Inspetor / Firewall X / Inspeção / Filial 2", true},
        // No CN, O or OU: the RFC 4514 form, most specific first.
        {{{"C", "BR"}}, "C=BR", true},
        {{{"C", "BR"}, {"ST", "SP"}}, "ST=SP,C=BR", true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        ServidorEmissor srv(c.emissor);
        const std::string url = srv.base() + "/contribuintes/DFe/0";
        EXPECT_EQ(diagnostico::_emissor("127.0.0.1", srv.porta()), c.texto);
        EXPECT_EQ(diagnostico::_parece_interceptado(c.texto), c.interceptado);
        EXPECT_EQ(diagnostico::explicar_erro("SSLError", "[SSL] erro", url),
                  c.interceptado ? interceptacao(c.texto) : tls("127.0.0.1", "SSLError"));
        EXPECT_EQ(diagnostico::eh_erro_de_rede_local("SSLError", "[SSL] erro", url), c.interceptado);
        EXPECT_EQ(diagnostico::estado_de_excecao("SSLError", "[SSL] erro", url), c.interceptado ? "rede" : "fora");
        // A host-less address is never probed.
        EXPECT_EQ(diagnostico::estado_de_excecao("SSLError", "x", ""), "fora");
        // The probe only shakes hands: not one byte of application data.
        EXPECT_EQ(srv.bytes_recebidos(), 0u);
    }
}

TEST(Interceptacao, MarcadorLargoDoEstadoSemFraseDeInterceptacao) {
    ServidorEmissor proxy(ServidorEmissor::Nome{{"O", "Proxy Corporativo"}});
    const std::string url = proxy.base() + "/";
    // "CERTIFICATE" without the verification marker, under a kind without
    // "SSL": the sentence is the generic one, the state is "rede".
    EXPECT_EQ(diagnostico::explicar_erro("ConnectionError", "CERTIFICATE unknown", url), conexao("127.0.0.1"));
    EXPECT_TRUE(diagnostico::eh_erro_de_rede_local("ConnectionError", "CERTIFICATE unknown", url));
    EXPECT_EQ(diagnostico::estado_de_excecao("ConnectionError", "CERTIFICATE unknown", url), "rede");
    // Two probes so far (the sentence made none). Neither marker: no probe.
    ASSERT_TRUE(proxy.aguardar_handshakes(2));
    const auto antes = proxy.handshakes();
    EXPECT_EQ(antes, 2u);
    EXPECT_EQ(diagnostico::estado_de_excecao("ConnectTimeout", "NewConnectionError", url), "fora");
    EXPECT_EQ(diagnostico::estado_de_excecao("ConnectionError", "x", url), "fora");
    EXPECT_EQ(proxy.handshakes(), antes);
    // One probe per call that reaches it.
    diagnostico::explicar_erro("SSLError", "", url);
    EXPECT_TRUE(proxy.aguardar_handshakes(antes + 1));
    EXPECT_EQ(proxy.handshakes(), antes + 1);
}

TEST(Interceptacao, NomeDoServidorIndicadoSoParaNomes) {
    ServidorEmissor srv(ServidorEmissor::Nome{{"O", "Proxy Corporativo"}});
    EXPECT_EQ(diagnostico::_emissor("localhost", srv.porta()), "Proxy Corporativo");
    EXPECT_EQ(diagnostico::_emissor("127.0.0.1", srv.porta()), "Proxy Corporativo");
    ASSERT_TRUE(srv.aguardar_handshakes(2));
    EXPECT_EQ(srv.nomes_indicados(), (std::vector<std::string>{"localhost", ""}));
}

TEST(Interceptacao, CertificadoDaAcDeTeste) {
    // The test root "AC Raiz Teste Dorvalen" (O "Dorvalen Testes") reads as public.
    // The probe leaves right after the handshake; the fake may still write to
    // the closed connection.
    std::signal(SIGPIPE, SIG_IGN);
    dorvalen::fakes::ServidorBruto srv(dorvalen::fakes::ServidorBruto::Modo::tls_e_fechar);
    const std::string emissor = diagnostico::_emissor("127.0.0.1", srv.porta());
    EXPECT_EQ(emissor, "AC Raiz Teste Dorvalen / Dorvalen Testes");
    EXPECT_FALSE(diagnostico::_parece_interceptado(emissor));
    EXPECT_EQ(diagnostico::estado_de_excecao("SSLError", "", srv.base() + "/"), "fora");
}

TEST(Interceptacao, SondaQueFalhaDaTextoVazio) {
    EXPECT_EQ(diagnostico::_emissor("127.0.0.1", dorvalen::fakes::porta_fechada(), 1.0), "");
    EXPECT_EQ(diagnostico::_emissor("", 443), "");
    // Not TLS at all: the connection closes at once.
    dorvalen::fakes::ServidorBruto fecha(dorvalen::fakes::ServidorBruto::Modo::fechar);
    EXPECT_EQ(diagnostico::_emissor("127.0.0.1", fecha.porta(), 1.0), "");
}

TEST(Interceptacao, ServidorQueNuncaRespondeEsgotaOTempo) {
    // Accepts the TCP connection and never answers the handshake.
    dorvalen::fakes::ServidorBruto mudo(dorvalen::fakes::ServidorBruto::Modo::calar);
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(diagnostico::_emissor("127.0.0.1", mudo.porta(), 0.3), "");
    const double gasto = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    EXPECT_GE(gasto, 0.25);
    EXPECT_LT(gasto, 5.0);
    EXPECT_EQ(mudo.aceitas(), 1u);
}

}  // namespace
