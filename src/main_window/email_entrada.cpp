#include "main_window/email_entrada.hpp"

#include <set>
#include <utility>

#include "application/constantes.hpp"
#include "application/importacao_pasta.hpp"
#include "application/ocultas.hpp"
#include "application/temporizadores.hpp"
#include "store/armazenamento.hpp"

namespace janela {

namespace {

const std::string PREFIXO = std::string(leitor_email::PREFIXO) + " ";

// How many of the documents just filed the filter bar keeps out of the
// table. Only a report: a store that cannot be opened now is no failure of
// the import.
void contar_ocultas(const std::string& pasta, const std::string& desde, const aplicacao::FiltroDaBarra& barra,
                    const dorvalen::FuncaoLog& log) {
    try {
        nfse_core::Armazenamento arm(pasta);
        aplicacao::log_ocultas(arm.conexao(), desde, barra, [&](const std::string& l) { log(PREFIXO + l); });
        arm.fechar();
    } catch (const std::exception&) {
    }
}

}  // namespace

EmailEntrada::EmailEntrada(JanelaEmailEntrada janela) : j_(std::move(janela)) {
    j_.acoes["_entrada_email(true)"] = [this] { _entrada_email(true); };
}

void EmailEntrada::_entrada_email(bool manual) {
    const configuracao::ConfigSmtp& smtp = j_.comum.estado.config.smtp;
    auto avisar = [&](const std::string& texto) {
        if (manual) j_.comum.dialogos.info(std::string(aplicacao::APP_NOME), texto);
    };
    if (smtp.host.empty() || smtp.usuario.empty()) return avisar(MSG_SEM_CONTA);
    if (j_.ocupado.operacao.em_curso()) return avisar(std::string(aplicacao::MSG_AGUARDE));

    // Taken now: a later change of the account or of the data folder does
    // not reach a running import.
    const leitor_email::ConfigImap cfg = conta_imap(smtp);
    const std::string pasta = j_.comum.estado.config.pasta_dados;
    std::set<std::string> docs;
    for (const configuracao::Empresa& e : j_.comum.estado.config.empresas) docs.insert(e.cnpj_num());
    const auto barra = aplicacao::filtro_da_barra(j_.comum.estado);

    auto botao = [&](bool ocupado) {
        j_.ocupado.liberar_baixar(!ocupado);
        j_.ocupado.mostrar_status(ocupado ? STATUS : "");
    };
    // The import cannot be stopped: the stop button stays as it is.
    botao(true);
    auto trabalho = [cfg, pasta, docs = std::move(docs), barra, manual](
                        std::stop_token, const std::function<void(aplicacao::MensagemFila)>& postar) {
        const dorvalen::FuncaoLog log = [&postar](const std::string& l) { postar(aplicacao::MensagemFila::log(l)); };
        try {
            const std::string desde = nfse_core::agora_iso_local();
            const std::optional<int> n = leitor_email::importar_na_pasta(cfg, docs, pasta, log);
            // A failed run has logged its own line; "nothing new" would hide it.
            if (!n) return;
            if (*n > 0) {
                log(PREFIXO + std::to_string(*n) + " nota(s) nova(s) importada(s) do e-mail.");
                if (barra) contar_ocultas(pasta, desde, *barra, log);
            } else if (manual)
                log(PREFIXO + "Nenhuma nota nova nos e-mails.");
        } catch (const std::exception& e) {
            log(PREFIXO + "Erro: " + e.what());
        }
    };
    try {
        j_.ocupado.operacao.iniciar(STATUS, std::move(trabalho));
    } catch (const std::exception& e) {
        // No worker, so no end message will come: the window is idle again now.
        botao(false);
        j_.comum.log(PREFIXO + "Erro: não foi possível iniciar a busca (" + e.what() + ").");
    }
}

void EmailEntrada::_entrada_email_auto() {
    try {
        if (j_.comum.estado.config.email_entrada) _entrada_email(false);
    } catch (const std::exception& e) {
        j_.comum.log(PREFIXO + "Erro: " + e.what());  // the chain of ticks goes on
    }
    j_.comum.relogio.depois(aplicacao::PERIODO_ENTRADA_EMAIL, [this, vivo = std::weak_ptr<int>(vivo_)] {
        if (!vivo.expired()) _entrada_email_auto();
    });
}

}  // namespace janela
