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

#include "config/estado_envio.hpp"
#include "config/registros.hpp"

namespace janela {

class App;

class RotinaEmail {
public:
    explicit RotinaEmail(App& app) : app_(app) {}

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
    App& app_;
    // Set by the worker as it ends; none until it has started.
    std::shared_ptr<std::atomic<bool>> acabou_;
    std::shared_ptr<int> vivo_ = std::make_shared<int>(0);  // a retry armed after the window went does nothing
};

}  // namespace janela
