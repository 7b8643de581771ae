#pragma once
// The main window's updates: the silent check after start-up, the check from
// the "Ajuda" menu, the offer of a newer version, the background run that
// backs up the data and the program and downloads the installer, its start,
// and the way back to the last saved copy of the program.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/copias_programa.hpp"
#include "base/chamadas.hpp"
#include "config/registros.hpp"

namespace janela {

class App;

class Atualizacao {
public:
    using Json = nlohmann::ordered_json;
    // What the window calls of the updater (tests put their own in).
    struct Operacoes {
        std::function<std::optional<Json>()> verificar;
        std::function<std::string(const std::string& pasta, const Json& cfg,
                                  const std::vector<configuracao::Empresa>& empresas, const dorvalen::FuncaoLog& log)>
            backup_dados;
        // Copies the program folder `programa`.
        std::function<std::string(const std::string& programa, const dorvalen::FuncaoLog& log)> backup_programa;
        std::function<std::string(const Json& manifesto)> baixar;
        std::function<void(const std::string& setup, const std::string& sha256)> instalar;
        std::function<std::vector<atualizador::CopiaPrograma>()> listar;
        // Puts the copy back over the window's program folder.
        std::function<void(const atualizador::CopiaPrograma&, const dorvalen::FuncaoLog&)> restaurar;
    };

    explicit Atualizacao(App& app);

    void _verificar_atualizacao(bool silencioso);
    void _aplicar_atualizacao(const Json& man);
    void _voltar_versao();

    Operacoes ops;

private:
    App& app_;
    std::shared_ptr<int> vida_ = std::make_shared<int>(0);
};

// A copy's time stamp as the offer shows it: "20260512_143005" -> "12/05/2026 14:30".
std::string quando_legivel(const std::string& quando);

}  // namespace janela
