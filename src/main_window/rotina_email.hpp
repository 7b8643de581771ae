#pragma once
// The window's monthly e-mail: once after start-up (retried while an
// operation runs) the due companies' previous month is mailed on a worker
// through the background runner, and the months sent are recorded in
// envio_estado.json.
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <functional>

#include "application/estado.hpp"
#include "application/operacao.hpp"
#include "base/temporizador.hpp"
#include "config/estado_envio.hpp"
#include "config/registros.hpp"
#include "ui_kit/tk.hpp"

namespace janela {

// What the monthly e-mail takes from the window, and nothing more.
struct JanelaRotinaEmail {
    const aplicacao::EstadoApp& estado;      // the companies, the SMTP account, the data folder
    aplicacao::OperacaoRastreada& operacao;  // whether one runs, and the queue its worker posts to
    aplicacao::Temporizador& relogio;        // the retry while an operation runs
    visual::Tk& tk;                          // the event loop `esperar` turns
    std::string janela;                      // the Tk window whose end drops the worker's completion
    std::function<void(const std::string&)> log;
};

class RotinaEmail {
public:
    explicit RotinaEmail(JanelaRotinaEmail janela) : j_(std::move(janela)) {}

    // The timer's target.
    void _rotina_email();
    // (path of envio_estado.json in the window's data folder, its state).
    std::pair<std::string, configuracao::Json> _estado_envio() const;
    // Records the months in the window's data folder; a failure is logged.
    void _gravar_estado_envio(const std::vector<std::pair<std::string, std::string>>& enviados);

    // Waits, turning the event loop, for a worker still running (the tests
    // end with it).
    void esperar();

private:
    JanelaRotinaEmail j_;
    // Set by the worker as it ends; none until it has started.
    std::shared_ptr<std::atomic<bool>> acabou_;
    std::shared_ptr<int> vivo_ = std::make_shared<int>(0);  // a retry armed after the window went does nothing
};

}  // namespace janela
