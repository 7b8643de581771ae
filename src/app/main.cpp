// The program. "--auto" anywhere on the command line (the whole argument,
// case-sensitive) selects the headless run, which needs no display: it is
// taken out (its first occurrence only) and the rest goes to the run, whose
// result is the exit code. Without it the main window starts and every
// argument is ignored.
#include "backup/arrumacao.hpp"
#include "config/arquivo_config.hpp"
#include "email/leitura_email.hpp"
#include "email/rotina.hpp"
#include "main_window/app.hpp"
#include "platform/identidade.hpp"
#include "scheduling/baixar_cli.hpp"
#include "ui_kit/sim_nao.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Certificate and mail passwords are held in clear while the program
    // runs: no core dump of it may be written, nor may it be traced.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit sem_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &sem_core);

    // Before anything else, on both paths: the identity the desktop groups
    // the windows by, and every yes/no question in Portuguese.
    plataforma::definir_identidade_aplicacao("Dorvalen.Dorvalen");
    visual::portugues_nas_perguntas();

    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (const auto it = std::find(args.begin(), args.end(), "--auto"); it != args.end()) {
        args.erase(it);
        baixar_cli::Ganchos ganchos = baixar_cli::ganchos_padrao();
        ganchos.executar_rotinas = [](const configuracao::ConfigSmtp& smtp,
                                      const std::vector<configuracao::Empresa>& empresas, const std::string& pasta,
                                      const dorvalen::FuncaoLog& log) {
            // Every run calls the routine: it decides itself, and says so in
            // the log when the account is not set up.
            return rotina_envio::executar_rotinas(smtp, empresas, pasta, std::nullopt, log);
        };
        ganchos.importar_email = [](const configuracao::ConfigSmtp& smtp, const std::set<std::string>& documentos,
                                    const std::string& pasta, const dorvalen::FuncaoLog& log) {
            leitor_email::passo_headless(smtp, documentos, pasta, log);
        };
        ganchos.arrumar_inicio = [](const std::string& pasta, const dorvalen::FuncaoLog& log) {
            nfse_core::arrumar_ao_iniciar(configuracao::ARQ_CONFIG(), pasta, log);
        };
        return baixar_cli::main(args, ganchos);
    }
    return janela::executar_janela(argc > 0 ? argv[0] : "dorvalen");
}
