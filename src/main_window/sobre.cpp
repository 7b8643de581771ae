// The About box.
#include "main_window/app.hpp"

#include "application/constantes.hpp"

namespace janela {

std::string App::_texto_sobre() {
    std::string t = std::string(aplicacao::APP_NOME) + "  v" + std::string(aplicacao::APP_VERSAO);
    // The suffix depends on how the program runs, not on how it was built, and is asked through
    // the replaceable platform object. The title line then reads as name, two spaces, "v" with the
    // version, and the suffix if packaged.
    if (plataforma_->empacotado()) t += "  (Microsoft Store)";
    t += "\n\n";
    t += "Baixa NFS-e (Ambiente de Dados Nacional), NF-e e CT-e (SEFAZ) com certificado A1 ou A3 (token), para uma ou "
         "várias empresas.\n";
    t += "Visualização e impressão de DANFSe, DANFE e DACTE; relatórios em Excel.\n";
    t += "\n";
    t += "Armazenamento local: SQLite + XMLs.";
    return t;
}

void App::_sobre() { dialogos_->info(std::string(aplicacao::APP_NOME), _texto_sobre()); }

}  // namespace janela
