#pragma once
// The window's monthly e-mail: once after start-up (retried while an
// operation runs) the due companies' previous month is mailed on a worker
// of its own, and the months sent are recorded in envio_estado.json.
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/estado_envio.hpp"
#include "config/registros.hpp"

namespace janela {

class App;

class RotinaEmail {
public:
    explicit RotinaEmail(App& app) : app_(app) {}
    ~RotinaEmail();

    // The timer's target.
    void _rotina_email();
    // (path of envio_estado.json in the window's data folder, its state).
    std::pair<std::string, configuracao::Json> _estado_envio() const;
    // Records the months in the window's data folder; a failure is logged.
    void _gravar_estado_envio(const std::vector<std::pair<std::string, std::string>>& enviados);

    // Waits for a worker still running (the tests end with it).
    void esperar();

private:
    App& app_;
    std::thread trabalhador_;
    std::shared_ptr<int> vivo_ = std::make_shared<int>(0);  // a retry armed after the window went does nothing
};

}  // namespace janela
