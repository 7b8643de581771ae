/*
 * Checks on the window's thread whether any company has the monthly mailing on, copies what the
 * job needs and hands it to a background worker. The worker logs through the shared message queue
 * and records the sent months itself. A shared flag, created at launch and set when the worker
 * ends, both blocks a second start and tells `esperar` when to stop.
 */
#include "main_window/rotina_email.hpp"

#include <filesystem>
#include <optional>

#include "application/temporizadores.hpp"
#include "email/rotina.hpp"
#include "ui_kit/segundo_plano.hpp"

namespace janela {

namespace fs = std::filesystem;

void RotinaEmail::esperar() {
    if (!acabou_) return;
    // The local pointer keeps the flag alive for the predicate while the event loop runs other
    // callbacks.
    const std::shared_ptr<std::atomic<bool>> acabou = acabou_;
    j_.tk.processar_ate([&] { return acabou->load(); }, 6000);
}

std::pair<std::string, configuracao::Json> RotinaEmail::_estado_envio() const {
    const fs::path pasta(j_.estado.config.pasta_dados);
    return {(pasta / configuracao::ARQ_ESTADO_ENVIO).string(), configuracao::ler_estado_envio(pasta)};
}

void RotinaEmail::_gravar_estado_envio(const std::vector<std::pair<std::string, std::string>>& enviados) {
    try {
        configuracao::registrar_envios(j_.estado.config.pasta_dados, enviados);
    } catch (const std::exception& e) {
        j_.log(std::string("[E-mail] não foi possível registrar os meses enviados: ") + e.what());
    }
}

void RotinaEmail::_rotina_email() {
    bool algum = false;
    for (const configuracao::Empresa& e : j_.estado.config.empresas) algum = algum || e.envio.ativo;
    if (!algum) return;
    if (j_.operacao.em_curso()) {
        // The retry holds only a weak reference to `vivo_`; once this object is gone it has
        // expired, and the callback returns before using `this`.
        j_.relogio.depois(aplicacao::REPETIR_ROTINA_EMAIL, [this, vivo = std::weak_ptr<int>(vivo_)] {
            if (!vivo.expired()) _rotina_email();
        });
        return;
    }
    if (acabou_) return;  // one worker per start of the window
    // Everything the worker reads is copied here, on the window's thread;
    // the months are recorded in the folder the package was built from.
    const std::string pasta = j_.estado.config.pasta_dados;
    const configuracao::Json estado = _estado_envio().second;
    std::vector<configuracao::Empresa> empresas;
    for (const configuracao::Empresa& e : j_.estado.config.empresas) {
        configuracao::Empresa copia = e;
        // The last month sent comes from the state file and is set on the copy alone, so the
        // window's configuration stays unchanged.
        copia.envio.ultimo_envio = configuracao::mes_enviado(estado, e.cnpj_num());
        empresas.push_back(std::move(copia));
    }
    const configuracao::ConfigSmtp smtp = j_.estado.config.smtp;
    const std::shared_ptr<aplicacao::FilaMensagens> fila = j_.operacao.fila_compartilhada();
    // The worker owns copies and the shared queue; it may outlive the window.
    acabou_ = std::make_shared<std::atomic<bool>>(false);
    visual::em_segundo_plano(
        j_.janela,
        [smtp, empresas = std::move(empresas), pasta, fila, acabou = acabou_] {
            const auto log = [fila](const std::string& m) { fila->postar(aplicacao::MensagemFila::log(m)); };
            // The destructor raises the flag on every way out, the early return and an exception
            // included.
            struct Fim {
                std::atomic<bool>& a;
                ~Fim() { a = true; }
            } fim{*acabou};
            const auto feitos = rotina_envio::executar_rotinas(smtp, empresas, pasta, std::nullopt, log);
            if (feitos.empty()) return;
            try {
                configuracao::registrar_envios(pasta, feitos);
            } catch (const std::exception& e) {
                log(std::string("[E-mail] não foi possível registrar os meses enviados: ") + e.what());
            }
        },
        [](std::exception_ptr) {});
}

}  // namespace janela
