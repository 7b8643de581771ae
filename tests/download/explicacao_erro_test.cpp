// Error explanation: every sentence from a table of (kind, text, address),
// the address rules, and the interception probe against local TLS servers.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "download/diagnostico.hpp"
#include "download/diagnostico_interno.hpp"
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

certificado::ErroConexao erro_tls(const std::string& texto = "") {
    return certificado::ErroConexao(texto, "SSLError", certificado::Causa::tls);
}

std::string repetir(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

std::string cortada(const std::string& host) {
    return "A resposta de " + host +
           " foi interrompida antes do fim (a conexão caiu no meio do envio). Tente de novo mais tarde.";
}

using certificado::Causa;

struct Caso {
    Causa causa;
    std::string nome, texto, url, frase, estado;
};

// The sentence and the state follow the cause; the kind name and the text
// only fill the sentence in, and a text that looks like another case changes
// nothing.
TEST(ExplicarErro, UmaFrasePorCausa) {
    ::unsetenv("DORVALEN_DOMINIO");
    // TLS cases point at a closed loopback port: the probe fails and no
    // interception can be claimed.
    const std::string fechado = "https://127.0.0.1:" + std::to_string(dorvalen::fakes::porta_fechada()) + "/x";
    const std::string h = "127.0.0.1";
    const std::string longo = repetir("á", 250);
    const std::string lento = "O servidor 127.0.0.1 enviou a resposta devagar demais e ela não terminou no tempo "
                              "limite (o serviço está lento ou instável). Tente mais tarde.";
    const std::vector<Caso> casos = {
        // TLS: the server's certificate, a refusal, any other secure-channel failure.
        {Causa::tls, "SSLError", "[SSL] handshake failure", fechado, tls(h, "SSLError"), "fora"},
        {Causa::tls, "SSLError", "x", "", tls("o servidor", "SSLError"), "fora"},
        {Causa::tls, "SSLError", "", "https:///sem-host", tls("o servidor", "SSLError"), "fora"},
        {Causa::tls, "SSLError", "", "/caminho/relativo", tls("o servidor", "SSLError"), "fora"},
        {Causa::tls, "SSLError", "", "https://usuario@/x", tls("o servidor", "SSLError"), "fora"},
        {Causa::certificado_servidor, "SSLError", "([SSL: CERTIFICATE_VERIFY_FAILED] ...)", fechado,
         tls(h, "SSLError"), "fora"},
        {Causa::certificado_recusado, "SSLError", "recusou o certificado da empresa", fechado, tls(h, "SSLError"),
         "atencao"},
        // Time-outs.
        {Causa::tempo_leitura, "ReadTimeout", "O servidor não respondeu em 60 s",
         "https://Usuario:Senha@SEFAZ.Exemplo.INVALID:8443/ws", tempo("sefaz.exemplo.invalid"), "fora"},
        {Causa::tempo_leitura, "ReadTimeout", "x", "", tempo(""), "fora"},
        {Causa::tempo_conexao, "ConnectTimeout", "NewConnectionError: tempo esgotado", "https://adn.exemplo.invalid/x",
         tempo("adn.exemplo.invalid"), "fora"},
        // The whole answer too slow (a server dripping bytes).
        {Causa::tempo_total, "ReadTimeout", "não terminou de enviar a resposta", fechado, lento, "fora"},
        // Connection.
        {Causa::conexao, "ConnectionError", "Não foi possível conectar (falha na rede local)",
         "https://api.exemplo.invalid/api/", conexao("api.exemplo.invalid"), "fora"},
        {Causa::conexao, "ConnectionError", "", "", conexao("o servidor"), "fora"},
        {Causa::conexao_recusada, "ConnectionError", "(NewConnectionError: recusada)", "https://[2001:db8::1]:9443/x",
         conexao("2001:db8::1"), "fora"},
        {Causa::nome_nao_resolvido, "ProxyError", "getaddrinfo falhou", "/relativo", conexao("o servidor"), "fora"},
        {Causa::conexao_interrompida, "ConnectionError", "Connection aborted", "https://h.invalid", conexao("h.invalid"),
         "fora"},
        // A text that names a TLS marker does not make a connection failure a TLS one.
        {Causa::conexao, "ConnectionError", "CERTIFICATE_VERIFY_FAILED", fechado, conexao(h), "fora"},
        // The answer came cut off: the server's answer was interrupted, a warning.
        {Causa::resposta_cortada, "ConnectionError", "Connection broken: IncompleteRead", "https://h.invalid/x",
         cortada("h.invalid"), "atencao"},
        {Causa::resposta_grande, "ResponseTooLarge", "passou do limite de 64 MiB", "https://h.invalid/x",
         "A resposta de h.invalid passou do tamanho máximo aceito e foi descartada. Tente de novo mais tarde; se "
         "continuar, avise o suporte.",
         "atencao"},
        // Anything else: the kind and the first 200 characters of the text.
        {Causa::proxy, "ProxyError", std::string(250, 'p'), "https://h.invalid", "ProxyError: " + std::string(200, 'p'),
         "fora"},
        {Causa::resposta_invalida, "ContentDecodingError", longo, "", "ContentDecodingError: " + repetir("á", 200),
         "fora"},
        {Causa::redirecionamentos, "TooManyRedirects", "", "https://h.invalid", "TooManyRedirects: ", "fora"},
        {Causa::status_http, "HTTPError", "curto", "", "HTTPError: curto", "fora"},
        {Causa::desconhecida, "RequestException", "Name or service not known (getaddrinfo)", "https://h.invalid",
         "RequestException: Name or service not known (getaddrinfo)", "fora"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(certificado::nome_causa(c.causa)) + " | " + c.texto.substr(0, 40) + " | " + c.url);
        const certificado::ErroRequisicao e(c.nome, c.texto, c.causa);
        EXPECT_EQ(diagnostico::explicar_erro(e, c.url), c.frase);
        EXPECT_EQ(diagnostico::estado_de_excecao(e, c.url), c.estado);
    }
    // The address may be left out.
    EXPECT_EQ(diagnostico::explicar_erro(certificado::ErroTempo("x")), tempo(""));
}

// Which failures the shared status beacon may hear of: the service's own.
TEST(ExplicarErro, SoFalhasDoServicoVaoAoFarol) {
    for (Causa c : {Causa::conexao_interrompida, Causa::tempo_leitura, Causa::tempo_total, Causa::resposta_cortada,
                    Causa::resposta_grande, Causa::resposta_invalida, Causa::redirecionamentos, Causa::status_http})
        EXPECT_TRUE(diagnostico::_relatavel(c)) << certificado::nome_causa(c);
    for (Causa c : {Causa::desconhecida, Causa::requisicao_invalida, Causa::nome_nao_resolvido,
                    Causa::conexao_recusada, Causa::tempo_conexao, Causa::proxy, Causa::certificado_servidor,
                    Causa::certificado_recusado, Causa::certificado_empresa, Causa::tls, Causa::conexao})
        EXPECT_FALSE(diagnostico::_relatavel(c)) << certificado::nome_causa(c);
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
        EXPECT_ANY_THROW(diagnostico::explicar_erro(certificado::ErroTempo(""), ruim));
    }
}

TEST(ExplicarErro, DominioDoFabricanteEUmAjuste) {
    ServidorEmissor proxy(ServidorEmissor::Nome{{"O", "Proxy Corporativo"}});
    ::setenv("DORVALEN_DOMINIO", "exemplo.com.br", 1);
    const std::string frase = diagnostico::explicar_erro(erro_tls(), proxy.base() + "/");
    ::unsetenv("DORVALEN_DOMINIO");
    EXPECT_NE(frase.find("(whitelist/splice): exemplo.com.br e .gov.br."), std::string::npos) << frase;
}

TEST(Interceptacao, FragmentosDasAutoridadesPublicas) {
    EXPECT_EQ(diagnostico::CAS_PUBLICAS.size(), 36u);
    EXPECT_EQ(diagnostico::CAS_PUBLICAS[27], "ac ");
    EXPECT_EQ(diagnostico::CAS_PUBLICAS[0], "let's encrypt");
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
        EXPECT_EQ(diagnostico::explicar_erro(erro_tls("[SSL] erro"), url),
                  c.interceptado ? interceptacao(c.texto) : tls("127.0.0.1", "SSLError"));
        EXPECT_EQ(diagnostico::eh_erro_de_rede_local(erro_tls("[SSL] erro"), url), c.interceptado);
        EXPECT_EQ(diagnostico::estado_de_excecao(erro_tls("[SSL] erro"), url), c.interceptado ? "rede" : "fora");
        // A host-less address is never probed.
        EXPECT_EQ(diagnostico::estado_de_excecao(erro_tls("x"), ""), "fora");
        // The probe only shakes hands: not one byte of application data.
        EXPECT_EQ(srv.bytes_recebidos(), 0u);
    }
}

// Only a failure of the secure channel probes the host, once per call; a
// refused company certificate or a connection failure never does, whatever
// its text says.
TEST(Interceptacao, SoFalhasTlsSondamOServidor) {
    ServidorEmissor proxy(ServidorEmissor::Nome{{"O", "Proxy Corporativo"}});
    const std::string url = proxy.base() + "/";
    EXPECT_EQ(diagnostico::estado_de_excecao(certificado::ErroConexao("CERTIFICATE unknown"), url), "fora");
    EXPECT_EQ(diagnostico::explicar_erro(certificado::ErroConexao("CERTIFICATE unknown"), url), conexao("127.0.0.1"));
    const certificado::ErroConexao recusa("recusou o certificado da empresa", "SSLError",
                                          certificado::Causa::certificado_recusado);
    EXPECT_FALSE(diagnostico::eh_erro_de_rede_local(recusa, url));
    EXPECT_EQ(diagnostico::estado_de_excecao(recusa, url), "atencao");
    EXPECT_EQ(diagnostico::estado_de_excecao(certificado::ErroTempoConexao("NewConnectionError"), url), "fora");
    EXPECT_EQ(proxy.handshakes(), 0u);
    // The server's certificate failing verification: interception.
    const certificado::ErroConexao verificacao("[SSL: CERTIFICATE_VERIFY_FAILED]", "SSLError",
                                               certificado::Causa::certificado_servidor);
    EXPECT_EQ(diagnostico::estado_de_excecao(verificacao, url), "rede");
    ASSERT_TRUE(proxy.aguardar_handshakes(1));
    diagnostico::explicar_erro(erro_tls(), url);
    EXPECT_TRUE(proxy.aguardar_handshakes(2));
    EXPECT_EQ(proxy.handshakes(), 2u);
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
    EXPECT_EQ(diagnostico::estado_de_excecao(erro_tls(), srv.base() + "/"), "fora");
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
