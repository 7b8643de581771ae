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
#include "application/acoes.hpp"
#include "application/estado.hpp"
#include "application/operacao.hpp"
#include "config/registros.hpp"
#include "main_window/dialogos.hpp"

namespace nfse_core {
class Armazenamento;
}

namespace janela {

// What the updates take from the window, and nothing more.
struct JanelaAtualizacao {
    Dialogos& dialogos;
    aplicacao::AcoesNomeadas<std::function<void()>>& acoes;    // its menu actions are registered here
    const aplicacao::EstadoApp& estado;                        // the data folder and the companies a backup copies
    aplicacao::OperacaoRastreada& operacao;                    // whether one runs, and the queue the worker posts to
    std::function<nfse_core::Armazenamento*()> armazenamento;  // the open store, if any
    std::function<configuracao::Configuracao()> config;        // the record a save writes
    std::function<void()> persistir;                           // saves it; throws when it cannot
    std::function<std::string()> pasta_programa;
    std::function<void(const std::string&)> log;
    std::function<void()> fechar;  // closes the window (the installer or the old copy takes over)
    std::string janela;            // the Tk window whose end drops a worker's completion
};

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

    // Registers "_verificar_atualizacao(false)", "_voltar_versao" and
    // "_abrir_loja" in `janela.acoes` (the menu shows the first two, or the
    // last for a packaged program, whose updates the Store makes).
    explicit Atualizacao(JanelaAtualizacao janela);

    void _verificar_atualizacao(bool silencioso);
    void _aplicar_atualizacao(const Json& man);
    void _voltar_versao();
    // The Store's page of the program; a failure is shown in an error box.
    void _abrir_loja();

    Operacoes ops;

private:
    JanelaAtualizacao j_;
    std::shared_ptr<int> vida_ = std::make_shared<int>(0);
};

}  // namespace janela
