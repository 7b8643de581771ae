// The window's monthly e-mail: armed 60 s after start-up, retried every
// 120 s while an operation runs, sent on a worker of its own and recorded.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>

#include "config/estado_envio.hpp"
#include "email/apoio.hpp"
#include "email/mensal.hpp"
#include "main_window/janela_teste.hpp"
#include "main_window/rotina_email.hpp"
#include "store/armazenamento.hpp"

namespace {

using configuracao::Json;
using dorvalen::fakes::ServidorSmtp;
using teste_janela::JanelaTeste;

// Each test calls configurar before abrir, so the settings are on disk when the window starts, and
// then moves time by hand through relogio.
class RotinaJanela : public JanelaTeste {
protected:
    // The test PKI lives in the process's own temporary folder, not in the
    // one each test's environment sets up and removes.
    static void SetUpTestSuite() { dorvalen::fakes::PkiTeste::padrao(); }

    teste_email::PastaTemp tmp;
    // Declared after tmp, so it is destroyed first, while the folder holding its mailbox still has
    // its owner.
    std::unique_ptr<ServidorSmtp> srv;

    // Day 1 is reached on every date and no last month is stored, so ativo alone decides whether
    // the routine is due.
    void configurar(bool ativo) {
        // The server has to exist first, because its port goes into both the environment and the
        // saved settings.
        srv = std::make_unique<ServidorSmtp>(tmp.caminho / "caixa");
        teste_email::preparar_ambiente(srv->porta_ssl);
        { nfse_core::Armazenamento arm(dados); }
        gravar_config({{"pasta_dados", dados.string()},
                       {"smtp",
                        {{"host", "127.0.0.1"}, {"porta", srv->porta_ssl}, {"seguranca", "ssl"},
                         {"usuario", ServidorSmtp::USUARIO}, {"senha", ServidorSmtp::SENHA}}},
                       {"empresas",
                        {{{"nome", "Empresa A"},
                          {"cnpj", "12.345.678/0001-95"},
                          {"envio", {{"ativo", ativo}, {"dia", 1}, {"contador", "c@x.com.br"}}}}}}});
    }
    std::vector<std::string> linhas_log() {
        std::vector<std::string> out;
        const std::string t = tk_(app->widgets().txt_log, "get", "1.0", "end");
        std::size_t i = 0;
        while (i < t.size()) {
            // When no newline is left f is npos, and substr cuts the oversized length at the end
            // of the text. "a\nb" gives "a" and then "b"; a final newline adds no empty entry.
            const std::size_t f = t.find('\n', i);
            out.push_back(t.substr(i, f - i));
            if (f == std::string::npos) break;
            i = f + 1;
        }
        return out;
    }
};

TEST_F(RotinaJanela, EnviaDepoisDeUmMinutoERegistraOMes) {
    configurar(true);
    auto& a = abrir();
    // One second short of the delay: nothing may have been sent yet.
    relogio.avancar(59000);
    EXPECT_TRUE(srv->mensagens().empty());
    relogio.avancar(1000);
    // The sending runs on another thread, so the mailbox and the recorded state are read only
    // after it has finished.
    a.rotina_email->esperar();
    ASSERT_EQ(srv->mensagens().size(), 1u);  // the empty-month notice
    const auto [ano, mes] = envio_contador::mes_anterior(envio_contador::hoje_local());
    // The state is looked up by the CNPJ's digits alone, though the settings hold it with
    // punctuation.
    EXPECT_EQ(configuracao::mes_enviado(configuracao::ler_estado_envio(dados), "12345678000195"),
              envio_contador::referencia_mes(ano, mes));
    relogio.avancar(200);  // the queue drain shows the worker's lines
    bool viu = false;
    for (const std::string& l : linhas_log()) viu = viu || l.find("[E-mail] Empresa A: sem documentos em") != std::string::npos;
    EXPECT_TRUE(viu);
    // Once per start: nothing armed again.
    relogio.avancar(10 * 60 * 1000);
    EXPECT_EQ(srv->mensagens().size(), 1u);
}

TEST_F(RotinaJanela, SemEmpresaAtivaNadaAcontece) {
    configurar(false);
    auto& a = abrir();
    relogio.avancar(60000);
    a.rotina_email->esperar();
    EXPECT_TRUE(srv->mensagens().empty());
    // An inactive company must leave no trace: besides the empty mailbox, no state file is
    // created.
    EXPECT_FALSE(std::filesystem::exists(dados / "envio_estado.json"));
}

// In simulated time, the attempts at 60 s and 180 s find the operation running, and the one at 300
// s, after its release, sends the message.
TEST_F(RotinaJanela, OperacaoEmCursoAdiaDoisMinutos) {
    configurar(true);
    auto& a = abrir();
    std::mutex m;
    std::condition_variable cv;
    bool soltar = false;
    // The job holds the operation open until soltar is set and uses m, cv and soltar by reference,
    // so it must end before they go out of scope.
    a.operacao.iniciar("Baixando…", [&](std::stop_token, const std::function<void(aplicacao::MensagemFila)>&) {
        std::unique_lock l(m);
        // The predicate covers spurious wake-ups and a release that comes before the wait begins.
        cv.wait(l, [&] { return soltar; });
    });
    relogio.avancar(60000);
    relogio.avancar(120000);
    a.rotina_email->esperar();
    EXPECT_TRUE(srv->mensagens().empty());
    {
        // The lock's scope closes before the notify, so the woken job can take the mutex at once.
        std::lock_guard l(m);
        soltar = true;
    }
    cv.notify_all();
    // The operation has to be over before the clock moves, or the next attempt would find it busy
    // and be put off again.
    ASSERT_TRUE(a.operacao.aguardar(std::chrono::seconds(60)));
    relogio.avancar(120000);
    a.rotina_email->esperar();
    EXPECT_EQ(srv->mensagens().size(), 1u);
}

}  // namespace
