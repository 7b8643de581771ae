// The SMTP connection against a real server on 127.0.0.1: each security
// mode, the login, the one retry on the implicit-TLS port, the steps named
// in the failures, and the account checks that never touch the network.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "base/texto.hpp"
#include "email/apoio.hpp"
#include "email/smtp.hpp"
#include "email/smtp_costura.hpp"
#include "email/smtp_interno.hpp"
#include "fakes/servidor_https.hpp"

namespace {

using namespace teste_email;
using dorvalen::fakes::ServidorSmtp;
using dorvalen::fakes::porta_fechada;
using envio_contador::testar_smtp;

constexpr const char* OK = "Conexão e login realizados com sucesso.";

TEST(ContaSmtp, RecusasAntesDaRede) {
    struct Caso {
        std::string host;
        configuracao::Json porta;
        std::string seguranca, usuario, esperado;
    };
    const std::string seg_invalida = "Tipo de segurança inválido (use ssl, starttls ou nenhuma).";
    const std::vector<Caso> casos{
        {"  ", "abc", "ssl", "", "Informe o servidor SMTP."},
        {"smtp.exemplo.com.br", "abc", "ssl", "", "Porta do servidor inválida."},
        {"smtp.exemplo.com.br", nullptr, "ssl", "", "Porta do servidor inválida."},
        {"smtp.exemplo.com.br", 587, "SSL", "", seg_invalida},
        {"smtp.exemplo.com.br", 587, "tls", "", seg_invalida},
        // A password never travels in clear to another machine.
        {"smtp.exemplo.com.br", 25, "nenhuma", "eu@exemplo.com.br",
         "Sem criptografia a senha passaria aberta pela rede: para enviar com usuário e senha use a segurança ssl ou "
         "starttls."},
    };
    for (const Caso& c : casos) {
        configuracao::Json j{{"host", c.host}, {"seguranca", c.seguranca}, {"usuario", c.usuario}, {"senha", "x"}};
        if (!c.porta.is_null()) j["porta"] = c.porta;
        const auto cfg = configuracao::ConfigSmtp::carregar(j);
        const auto r = testar_smtp(cfg);
        EXPECT_FALSE(r.ok) << c.host;
        EXPECT_EQ(r.mensagem, c.esperado) << c.host << " " << c.porta.dump();
    }
    // Accepted forms of the port: a text with blanks, and 0 itself.
    for (const configuracao::Json& p : {configuracao::Json(" 587 "), configuracao::Json(0), configuracao::Json("0")}) {
        const auto cfg = configuracao::ConfigSmtp::carregar({{"host", "h"}, {"porta", p}});
        EXPECT_NO_THROW(envio_contador::_validar_cfg(cfg)) << p.dump();
    }
}

// The security mode at the file's edge: what each stored value reads as,
// what the dialog shows of it and what a save writes back. An unknown text
// stays in the file until a mode is chosen.
TEST(ContaSmtp, ModoDeSegurancaNoArquivoENaJanela) {
    using configuracao::ConfigSmtp;
    using configuracao::Json;
    using configuracao::SegurancaSmtp;
    struct Caso {
        Json guardado;  // null: no key
        SegurancaSmtp lido;
        std::string mostrado;
    };
    const std::vector<Caso> casos{
        {nullptr, SegurancaSmtp::starttls, "starttls"},
        {"", SegurancaSmtp::starttls, "starttls"},
        {"starttls", SegurancaSmtp::starttls, "starttls"},
        {"ssl", SegurancaSmtp::ssl, "ssl"},
        {"nenhuma", SegurancaSmtp::nenhuma, "nenhuma"},
        {"SSL", SegurancaSmtp::desconhecida, "SSL"},
        {" ssl", SegurancaSmtp::desconhecida, " ssl"},
        {"tls", SegurancaSmtp::desconhecida, "tls"},
        {465, SegurancaSmtp::desconhecida, "465"},
        {false, SegurancaSmtp::starttls, "starttls"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.guardado.dump());
        Json j{{"host", "h"}, {"porta", 587}};
        if (!c.guardado.is_null()) j["seguranca"] = c.guardado;
        ConfigSmtp cfg = ConfigSmtp::carregar(j);
        EXPECT_EQ(cfg.seguranca, c.lido);
        EXPECT_EQ(cfg.seguranca_mostrada(), c.mostrado);
        // Unchanged, the stored form stays as it was, key absent or not.
        EXPECT_EQ(cfg.salvar(), j);
        // The dialog's text reads as the same mode.
        EXPECT_EQ(configuracao::seguranca_do_texto(cfg.seguranca_mostrada()), c.lido);
        // A mode chosen is written by its text.
        cfg.seguranca = SegurancaSmtp::nenhuma;
        EXPECT_EQ(cfg.salvar()["seguranca"], "nenhuma");
        EXPECT_EQ(ConfigSmtp::carregar(cfg.salvar()).seguranca, SegurancaSmtp::nenhuma);
    }
    // An unknown mode has no text to write: a known stored one stays.
    ConfigSmtp cfg = ConfigSmtp::carregar({{"seguranca", "ssl"}});
    cfg.seguranca = SegurancaSmtp::desconhecida;
    EXPECT_EQ(cfg.salvar()["seguranca"], "ssl");
    EXPECT_STREQ(configuracao::texto_seguranca(SegurancaSmtp::desconhecida), "");
}

class SmtpReal : public ::testing::Test {
protected:
    PastaTemp tmp;
};

TEST_F(SmtpReal, CadaModoDeSegurancaConectaEFazLogin) {
    ServidorSmtp srv(tmp.caminho / "caixa");
    preparar_ambiente(srv.porta_ssl);
    EXPECT_EQ(testar_smtp(conta("ssl", srv.porta_ssl)).mensagem, OK);
    EXPECT_EQ(testar_smtp(conta("starttls", srv.porta_starttls)).mensagem, OK);
    EXPECT_EQ(testar_smtp(conta("", srv.porta_starttls)).mensagem, OK);  // empty reads as starttls
    // "localhost" is this machine: login in the clear is allowed to it.
    EXPECT_EQ(testar_smtp(conta("nenhuma", srv.porta_plana, "localhost")).mensagem, OK);
    // Host with blanks around it; no user means no login.
    auto sem_login = conta("starttls", srv.porta_starttls, "  localhost ");
    sem_login.usuario = "";
    EXPECT_EQ(testar_smtp(sem_login).mensagem, OK);
}

TEST_F(SmtpReal, FalhasDizemAEtapaEOTexto) {
    ServidorSmtp srv(tmp.caminho / "caixa");
    preparar_ambiente(srv.porta_ssl);
    auto errada = conta("starttls", srv.porta_starttls);
    errada.senha = "outra";
    const std::string p = std::to_string(srv.porta_starttls);
    EXPECT_EQ(testar_smtp(errada).mensagem,
              "Usuário ou senha recusados. No Gmail/Outlook use uma 'senha de app' (não a senha normal da conta). "
              "[etapa: login (porta " + p + ")]");
    // A plain account to a server whose STARTTLS is missing.
    ServidorSmtp sem(tmp.caminho / "sem", {.modo = "sem_starttls"});
    const std::string ps = std::to_string(sem.porta_starttls);
    EXPECT_EQ(testar_smtp(conta("starttls", sem.porta_starttls)).mensagem,
              "O servidor não suporta o recurso pedido. Confira o tipo de segurança. (detalhe técnico: STARTTLS "
              "extension not supported by server.) [etapa: STARTTLS (porta " + ps + ")]");
}

TEST_F(SmtpReal, ServidorForaDoAr) {
    int porta = 0;
    {
        ServidorSmtp srv(tmp.caminho / "caixa");
        porta = srv.porta_starttls;
    }
    preparar_ambiente(porta);
    const auto r = testar_smtp(conta("starttls", porta));
    EXPECT_EQ(r.mensagem, "Conexão recusada pelo servidor. Confira a porta e o tipo de segurança. [etapa: conexão " +
                              std::to_string(porta) + "]");
}

TEST_F(SmtpReal, CertificadoNaoConfiavel) {
    ServidorSmtp srv(tmp.caminho / "caixa", {.cert_estrangeiro = true});
    preparar_ambiente(srv.porta_ssl);
    const auto r = testar_smtp(conta("ssl", srv.porta_ssl));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.mensagem.rfind("Falha na conexão segura (SSL/TLS). Confira se a porta combina com o tipo de segurança "
                               "(465 = SSL, 587 = STARTTLS). Detalhe: ", 0),
              0u)
        << r.mensagem;
    EXPECT_NE(r.mensagem.find("certificate verify failed"), std::string::npos) << r.mensagem;
    EXPECT_NE(r.mensagem.find("[etapa: conexão " + std::to_string(srv.porta_ssl) + "]"), std::string::npos);
    // The same untrusted server behind STARTTLS: the retry on the
    // implicit-TLS port is verified too, so the first failure stands.
    const auto r2 = testar_smtp(conta("starttls", srv.porta_starttls));
    EXPECT_NE(r2.mensagem.find("certificate verify failed"), std::string::npos) << r2.mensagem;
    EXPECT_NE(r2.mensagem.find("[etapa: STARTTLS (porta " + std::to_string(srv.porta_starttls) + ")]"),
              std::string::npos)
        << r2.mensagem;
}

TEST_F(SmtpReal, QuedaNoStarttlsTentaAPortaSsl) {
    // The STARTTLS listener drops the connection; the implicit-TLS one works.
    ServidorSmtp srv(tmp.caminho / "caixa", {.modo = "cair_starttls"});
    preparar_ambiente(srv.porta_ssl);
    EXPECT_EQ(testar_smtp(conta("starttls", srv.porta_starttls)).mensagem, OK);
    // The retry refuses the password: its own error, at its own port.
    auto errada = conta("starttls", srv.porta_starttls);
    errada.senha = "outra";
    EXPECT_EQ(testar_smtp(errada).mensagem,
              "Usuário ou senha recusados. No Gmail/Outlook use uma 'senha de app' (não a senha normal da conta). "
              "[etapa: login (porta " + std::to_string(srv.porta_ssl) + ")]");
}

TEST_F(SmtpReal, RetentativaQueFalhaDevolveOPrimeiroErro) {
    ServidorSmtp srv(tmp.caminho / "caixa", {.modo = "cair_starttls", .modo_ssl = "mudo"});
    preparar_ambiente(srv.porta_ssl);
    envio_contador::opcoes_conexao().tempo = std::chrono::milliseconds(300);
    const auto r = testar_smtp(conta("starttls", srv.porta_starttls));
    EXPECT_EQ(r.mensagem.rfind("O servidor encerrou a conexão.", 0), 0u) << r.mensagem;
    EXPECT_NE(r.mensagem.find("(Connection unexpectedly closed)"), std::string::npos) << r.mensagem;
    EXPECT_NE(r.mensagem.find("[etapa: STARTTLS (porta " + std::to_string(srv.porta_starttls) + ")]"),
              std::string::npos)
        << r.mensagem;
}

TEST_F(SmtpReal, SemSaudacaoContaComoDesconexao) {
    ServidorSmtp srv(tmp.caminho / "caixa", {.modo = "mudo", .modo_ssl = "mudo"});
    preparar_ambiente(srv.porta_ssl);
    envio_contador::opcoes_conexao().tempo = std::chrono::milliseconds(300);
    const auto r = testar_smtp(conta("nenhuma", srv.porta_plana, "127.0.0.1"));
    EXPECT_EQ(r.mensagem,
              "O servidor encerrou a conexão. Confira o servidor, a porta e o tipo de segurança. Se estiverem certos, a "
              "rede (firewall/pfSense) ou o antivírus pode estar bloqueando o envio de e-mail — tente a porta 465 com "
              "'ssl' ou outra rede. (Connection unexpectedly closed: timed out) [etapa: conexão " +
                  std::to_string(srv.porta_plana) + "]");
}

TEST_F(SmtpReal, LoginRecusadoComQuedaDaConexao) {
    ServidorSmtp srv(tmp.caminho / "caixa", {.modo = "cair_login", .modo_ssl = "cair_login"});
    preparar_ambiente(srv.porta_ssl);
    auto errada = conta("starttls", srv.porta_starttls);
    errada.senha = "outra";
    const auto r = testar_smtp(errada);
    EXPECT_EQ(r.mensagem.rfind("O servidor de e-mail recusou o login e encerrou a conexão. Quase sempre é a senha: no "
                               "Gmail, gere uma nova 'senha de app' (",
                               0),
              0u)
        << r.mensagem;
    EXPECT_NE(r.mensagem.find("[etapa: login (porta " + std::to_string(srv.porta_starttls) + ")]"), std::string::npos)
        << r.mensagem;
    // The password is nowhere in the text.
    EXPECT_EQ(r.mensagem.find("outra"), std::string::npos);
}

TEST(TextosSmtp, TabelaDosTipos) {
    using envio_contador::EtapaSmtp;
    using envio_contador::FalhaSmtp;
    using transporte_email::FalhaEmail;
    using transporte_email::TipoFalha;
    configuracao::ConfigSmtp cfg;
    cfg.host = " smtp.x.com ";
    struct Caso {
        TipoFalha tipo;
        std::string detalhe;
        std::optional<EtapaSmtp> etapa;  // on port 587; none: a failure of no stage
        std::string esperado;
    };
    const std::vector<Caso> casos{
        {TipoFalha::destinatarios, "a", EtapaSmtp::envio,
         "O servidor recusou o(s) destinatário(s). Confira os endereços de e-mail. [etapa: envio da mensagem]"},
        {TipoFalha::remetente, "a", {}, "O servidor recusou o remetente. Confira o e-mail do remetente nas configurações."},
        {TipoFalha::dados, "552 grande", {}, "O servidor recusou a mensagem (possível limite de tamanho ou bloqueio): 552 grande"},
        {TipoFalha::tempo_esgotado, "timed out", EtapaSmtp::conexao,
         "Tempo esgotado ao falar com  smtp.x.com . Verifique a internet e a porta. [etapa: conexão 587]"},
        {TipoFalha::nome_nao_encontrado, "x", EtapaSmtp::conexao,
         "Servidor ' smtp.x.com ' não encontrado. Confira o endereço do servidor e a internet. [etapa: conexão 587]"},
        {TipoFalha::reiniciada, "[Errno 104] Connection reset by peer", {},
         "Erro de conexão com  smtp.x.com : [Errno 104] Connection reset by peer"},
        {TipoFalha::smtp, "No suitable authentication method found.", EtapaSmtp::login,
         "Erro SMTP: No suitable authentication method found. [etapa: login (porta 587)]"},
        // A login stage with another kind keeps the table's text.
        {TipoFalha::autenticacao, "535", EtapaSmtp::login,
         "Usuário ou senha recusados. No Gmail/Outlook use uma 'senha de app' (não a senha normal da conta). [etapa: "
         "login (porta 587)]"},
        // A connection dropped at the login is almost always the password;
        // at any other stage it is the table's text.
        {TipoFalha::desconectado, "Connection unexpectedly closed", EtapaSmtp::login,
         std::string("O servidor de e-mail recusou o login e encerrou a conexão. Quase sempre é a senha: no Gmail, "
                     "gere uma nova 'senha de app' (") +
             envio_contador::PAGINA_SENHA_APP +
             " — exige verificação em 2 etapas ativa) e cole só as 16 letras. [etapa: login (porta 587)]"},
        {TipoFalha::desconectado, "Connection unexpectedly closed", EtapaSmtp::starttls,
         "O servidor encerrou a conexão. Confira o servidor, a porta e o tipo de segurança. Se estiverem certos, a "
         "rede (firewall/pfSense) ou o antivírus pode estar bloqueando o envio de e-mail — tente a porta 465 com "
         "'ssl' ou outra rede. (Connection unexpectedly closed) [etapa: STARTTLS (porta 587)]"},
        {TipoFalha::desconectado, "Connection unexpectedly closed", {},
         "O servidor encerrou a conexão. Confira o servidor, a porta e o tipo de segurança. Se estiverem certos, a "
         "rede (firewall/pfSense) ou o antivírus pode estar bloqueando o envio de e-mail — tente a porta 465 com "
         "'ssl' ou outra rede. (Connection unexpectedly closed)"},
    };
    for (const Caso& c : casos) {
        const FalhaEmail f(c.tipo, c.detalhe);
        if (c.etapa)
            EXPECT_EQ(envio_contador::_traduz_erro(FalhaSmtp(f, *c.etapa, 587), cfg), c.esperado);
        else
            EXPECT_EQ(envio_contador::_traduz_erro(f, cfg), c.esperado);
    }
    EXPECT_EQ(envio_contador::_traduz_erro(std::logic_error("x"), cfg), "Erro inesperado: x");
}

// Each stage by the words the user reads after "etapa:".
TEST(TextosSmtp, NomesDasEtapas) {
    using envio_contador::EtapaSmtp;
    const std::vector<std::pair<EtapaSmtp, std::string>> casos{
        {EtapaSmtp::conexao, "conexão 2525"},          {EtapaSmtp::ehlo, "EHLO (porta 2525)"},
        {EtapaSmtp::starttls, "STARTTLS (porta 2525)"}, {EtapaSmtp::login, "login (porta 2525)"},
        {EtapaSmtp::envio, "envio da mensagem"},
    };
    for (const auto& [etapa, texto] : casos) EXPECT_EQ(envio_contador::texto_etapa(etapa, 2525), texto);
}

TEST(Presets, RotulosNaOrdem) {
    std::vector<std::string> rotulos;
    for (const auto& [r, p] : envio_contador::PRESETS()) rotulos.push_back(r);
    EXPECT_EQ(rotulos, (std::vector<std::string>{"Gmail", "Outlook/Hotmail", "Locaweb", "Outro"}));
    EXPECT_EQ(envio_contador::PRESETS()[2].second.porta, 465);
    EXPECT_EQ(envio_contador::PRESETS()[3].second.host, "");
}

}  // namespace

// ---- slow and silent servers: every step ends within its bound ----------------

namespace lento {

using namespace std::chrono_literals;
using dorvalen::fakes::Canal;
using dorvalen::fakes::ServidorRoteirizado;
using std::chrono::milliseconds;
using transporte_email::FalhaEmail;
using transporte_email::TipoFalha;

// The scripted servers speak in the clear to this machine: no login.
configuracao::ConfigSmtp conta_plana(int porta) {
    auto c = conta("nenhuma", porta);
    c.usuario = "";
    return c;
}

// The program's own wait for a silent server (30 s): the test's clock costs
// nothing, so nothing is shortened.
struct EsperaDoPrograma {
    EsperaDoPrograma() { envio_contador::opcoes_conexao().tempo = std::chrono::seconds(envio_contador::TIMEOUT); }
    ~EsperaDoPrograma() { envio_contador::opcoes_conexao().tempo = std::chrono::seconds(3); }
};

// A server's side up to DATA accepted; `corpo` then takes the message.
void ate_data(Canal& c, const std::function<void(Canal&)>& corpo) {
    c.escrever("220 pronto\r\n");
    for (;;) {
        const std::string l = c.ler_linha();
        if (c.fechado) return;
        const std::string verbo = dorvalen::texto::maiusculas_ascii(l.substr(0, 4));
        if (verbo == "EHLO") {
            c.escrever("250-ola\r\n250 8BITMIME\r\n");
        } else if (verbo == "DATA") {
            c.escrever("354 pode mandar\r\n");
            corpo(c);
        } else if (verbo == "QUIT") {
            c.escrever("221 tchau\r\n");
            return;
        } else {
            c.escrever("250 ok\r\n");
        }
    }
}

// Takes the whole message (up to its lone dot).
void ler_mensagem(Canal& c) {
    std::string cauda;
    while (!dorvalen::texto::termina_com(cauda, "\r\n.\r\n")) {
        const std::string b = c.ler_algum(1 << 20);
        if (c.fechado) return;
        cauda = (cauda + b).substr(std::max<std::size_t>(cauda.size() + b.size(), 5) - 5);
    }
}

// `n` bytes of message: lines of 1022 letters.
std::string mensagem_de(std::size_t n) {
    std::string m;
    while (m.size() < n) m += std::string(1022, 'a') + "\r\n";
    return m;
}

}  // namespace lento

// Connecting, the greeting and each reply are bounded as a whole: a greeting
// dripped a byte at a time or a line at a time ends at its 60 s (by the
// test's clock), a reply of endless lines or an endless line at its size
// bounds, and the failure names its step. No second try for a slow server.
TEST_F(SmtpReal, ServidorLentoParaNoPrazoDaEtapa) {
    using namespace lento;
    preparar_ambiente(porta_fechada());
    const EsperaDoPrograma espera;
    struct Caso {
        const char* nome;
        std::function<void(Canal&, RelogioVirtual&)> sessao;
        std::string texto;  // before " [etapa: ...]"
        std::string etapa;  // "%" stands for the port
        milliseconds minimo, maximo;
    };
    const std::vector<Caso> casos{
        {"saudação a conta-gotas",
         [](Canal& c, RelogioVirtual& r) {
             c.escrever("220 ");
             gotejar(c, r, "x");
         },
         sem_resposta("a saudação do servidor não terminou em 60 s"), "conexão %", 60s, 68s},
        {"linhas de continuação sem fim",
         [](Canal& c, RelogioVirtual& r) { gotejar(c, r, "220-mais uma linha\r\n"); },
         sem_resposta("a saudação do servidor não terminou em 60 s"), "conexão %", 60s, 68s},
        {"linhas de continuação sem fim, depressa",
         [](Canal& c, RelogioVirtual&) {
             for (int i = 0; i < 1000 && !c.fechado; ++i) c.escrever("220-mais uma linha\r\n");
             c.esperar_fim();
         },
         "Erro SMTP: o servidor mandou uma resposta de mais de 100 linhas", "conexão %", 0s, 1s},
        {"uma linha que não termina",
         [](Canal& c, RelogioVirtual&) {
             c.escrever("220 " + std::string(10000, 'x'));
             c.esperar_fim();
         },
         "Erro SMTP: 500 Line too long.", "conexão %", 0s, 1s},
        {"resposta ao EHLO sem fim",
         [](Canal& c, RelogioVirtual& r) {
             c.escrever("220 pronto\r\n");
             (void)c.ler_linha();
             gotejar(c, r, "250-mais uma extensao\r\n");
         },
         sem_resposta("a resposta ao EHLO não terminou em 60 s"), "EHLO (porta %)", 60s, 68s},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        RelogioVirtual relogio;
        ServidorRoteirizado srv([&](Canal& canal) { c.sessao(canal, relogio); }, {.tls = false});
        const auto r = testar_smtp(conta_plana(srv.porta));
        std::string etapa = c.etapa;
        etapa.replace(etapa.find('%'), 1, std::to_string(srv.porta));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.mensagem, c.texto + " [etapa: " + etapa + "]");
        EXPECT_GE(relogio.decorrido(), c.minimo);
        EXPECT_LE(relogio.decorrido(), c.maximo);
        EXPECT_EQ(srv.conexoes.load(), 1);
    }
}

// The message and the reply to it: one step of 60 s more one second per
// 16 KiB. A server that takes a small message and answers it slowly fails
// at that bound; the same slow answer to a large message, past 60 s but
// within its bound, is waited for; a server that stops in the middle fails
// after the wait for a silent server. The next message, over a new
// connection, goes through.
TEST_F(SmtpReal, DataNoPrazoDoTamanhoDaMensagem) {
    using namespace lento;
    preparar_ambiente(porta_fechada());
    const EsperaDoPrograma do_programa;
    const milliseconds espera = envio_contador::opcoes_conexao().tempo;
    struct Caso {
        const char* nome;
        std::size_t tamanho;
        std::function<void(Canal&, RelogioVirtual&)> corpo;
        std::optional<std::string> erro;  // the text with its step; none: sent
        milliseconds minimo, maximo;
    };
    const std::string encerrou =
        "O servidor encerrou a conexão. Confira o servidor, a porta e o tipo de segurança. Se estiverem certos, a rede "
        "(firewall/pfSense) ou o antivírus pode estar bloqueando o envio de e-mail — tente a porta 465 com 'ssl' ou "
        "outra rede. (Connection unexpectedly closed: timed out) [etapa: envio da mensagem]";
    // 30 bytes, 120 s at a byte every 4 s.
    const std::string lenta = "250 " + std::string(24, 'o') + "\r\n";
    const std::vector<Caso> casos{
        {"64 KiB e a resposta a conta-gotas", 64 * 1024,
         [&](Canal& c, RelogioVirtual& r) {
             ler_mensagem(c);
             gotejar_texto(c, r, lenta);
         },
         sem_resposta("o envio da mensagem não terminou em 64 s") + " [etapa: envio da mensagem]", 64s, 68s},
        {"2 MiB e a mesma resposta", 2 * 1024 * 1024,
         [&](Canal& c, RelogioVirtual& r) {
             ler_mensagem(c);
             gotejar_texto(c, r, lenta);
         },
         std::nullopt, 116s, 124s},
        {"para no meio", 8 * 1024,
         [](Canal& c, RelogioVirtual& r) {
             (void)c.ler_algum(1000);
             r.silenciar();
             c.esperar_fim();
         },
         encerrou, espera, espera + 1s},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        RelogioVirtual relogio;
        ServidorRoteirizado srv(
            [&](Canal& canal) {
                if (srv.conexoes.load() == 1) return ate_data(canal, [&](Canal& k) { c.corpo(k, relogio); });
                ate_data(canal, [](Canal& k) {
                    ler_mensagem(k);
                    k.escrever("250 recebida\r\n");
                });
            },
            {.tls = false});
        const auto cfg = conta_plana(srv.porta);
        const std::string mensagem = mensagem_de(c.tamanho);
        auto s = envio_contador::_conectar(cfg);
        try {
            s->enviar("eu@teste.local", {"contador@teste.local"}, mensagem);
            EXPECT_FALSE(c.erro) << "enviada";
        } catch (const FalhaEmail& e) {
            EXPECT_EQ(envio_contador::_traduz_erro(envio_contador::FalhaSmtp(e, envio_contador::EtapaSmtp::envio), cfg),
                      c.erro.value_or("(enviada)"));
        }
        EXPECT_GE(relogio.decorrido(), c.minimo);
        EXPECT_LE(relogio.decorrido(), c.maximo);
        s->close();
        relogio.falar();
        auto de_novo = envio_contador::_conectar(cfg);
        EXPECT_TRUE(de_novo->enviar("eu@teste.local", {"contador@teste.local"}, "Subject: x\r\n\r\nde novo\r\n").empty());
        de_novo->quit();
    }
}

// A reply out of its place (a 354 to MAIL FROM, a 250 to DATA) or a refusal
// inside the transaction fails that message with the server's words and a
// RSET, and the next message on the same connection goes through; a 421
// closes the connection, and the next message fails as on any closed one.
TEST_F(SmtpReal, RespostaForaDoLugarFalhaAMensagemENaoODialogo) {
    using namespace lento;
    preparar_ambiente(porta_fechada());
    struct Caso {
        const char* nome;
        std::string verbo;     // the first command of this verb ("." for the message)...
        std::string resposta;  // ...gets this reply
        TipoFalha tipo;
        std::string detalhe;
        std::vector<std::string> pedidos;  // the commands the server took, in order
    };
    const std::vector<std::string> segunda{"MAIL", "RCPT", "DATA", ".", "QUIT"};
    const auto com_segunda = [&](std::vector<std::string> v) {
        v.insert(v.end(), segunda.begin(), segunda.end());
        return v;
    };
    const std::vector<Caso> casos{
        {"354 ao MAIL FROM", "MAIL", "354 pode mandar", TipoFalha::remetente, "354 pode mandar eu@teste.local",
         com_segunda({"EHLO", "MAIL", "RSET"})},
        {"250 ao DATA", "DATA", "250 ok", TipoFalha::dados, "250 ok", com_segunda({"EHLO", "MAIL", "RCPT", "DATA", "RSET"})},
        {"mensagem recusada", ".", "552 grande demais", TipoFalha::dados, "552 grande demais",
         com_segunda({"EHLO", "MAIL", "RCPT", "DATA", ".", "RSET"})},
        {"421 ao MAIL FROM", "MAIL", "421 saindo", TipoFalha::remetente, "421 saindo eu@teste.local", {"EHLO", "MAIL"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::vector<std::string> pedidos;
        {
            ServidorRoteirizado srv(
                [&](Canal& k) {
                    bool trocada = false;
                    const auto responder = [&](const std::string& verbo, const std::string& normal) {
                        const bool troca = !trocada && verbo == c.verbo;
                        trocada = trocada || troca;
                        k.escrever((troca ? c.resposta : normal) + "\r\n");
                        return troca ? c.resposta : normal;
                    };
                    k.escrever("220 pronto\r\n");
                    for (;;) {
                        const std::string l = k.ler_linha();
                        if (k.fechado) return;
                        const std::string verbo = dorvalen::texto::maiusculas_ascii(l.substr(0, 4));
                        pedidos.push_back(verbo);
                        std::string dita;
                        if (verbo == "EHLO") {
                            dita = responder(verbo, "250-ola\r\n250 8BITMIME");
                        } else if (verbo == "QUIT") {
                            k.escrever("221 tchau\r\n");
                            return;
                        } else if (verbo == "DATA") {
                            dita = responder(verbo, "354 pode mandar");
                            if (dita.rfind("354", 0) == 0) {
                                ler_mensagem(k);
                                pedidos.push_back(".");
                                dita = responder(".", "250 recebida");
                            }
                        } else {
                            dita = responder(verbo, "250 ok");
                        }
                        if (dita.rfind("421", 0) == 0) return;
                    }
                },
                {.tls = false});
            auto s = envio_contador::_conectar(conta_plana(srv.porta));
            try {
                s->enviar("eu@teste.local", {"contador@teste.local"}, "Subject: um\r\n\r\num\r\n");
                ADD_FAILURE() << "enviada";
            } catch (const FalhaEmail& e) {
                EXPECT_EQ(e.tipo, c.tipo);
                EXPECT_EQ(std::string(e.what()), c.detalhe);
            }
            const bool fechou = c.resposta.rfind("421", 0) == 0;
            EXPECT_EQ(s->estado(), fechou ? envio_contador::ConexaoSmtp::Estado::encerrada
                                          : envio_contador::ConexaoSmtp::Estado::pronta);
            try {
                EXPECT_TRUE(s->enviar("eu@teste.local", {"contador@teste.local"}, "Subject: dois\r\n\r\ndois\r\n").empty());
                EXPECT_FALSE(fechou) << "enviada sem conexão";
                s->quit();
            } catch (const FalhaEmail& e) {
                EXPECT_TRUE(fechou) << e.what();
                EXPECT_EQ(e.tipo, TipoFalha::desconectado);
            }
        }
        EXPECT_EQ(pedidos, c.pedidos);
    }
}
