#pragma once
// The platform calls of the main window behind one seam: where the program
// and its main module live, whether it runs as a Store package, and the
// shell's open action with the web browser behind it.
#include <filesystem>
#include <string>

namespace janela {

class PlataformaJanela {
public:
    virtual ~PlataformaJanela() = default;
    // The folder of the program's main module file (the executable here).
    virtual std::filesystem::path pasta_modulo();
    // The folder of the running executable.
    virtual std::filesystem::path pasta_programa();
    virtual bool empacotado();
    virtual bool abrir(const std::string& alvo);
    // A "file://" address in the web browser, where the shell could not open the file.
    virtual bool abrir_navegador(const std::string& endereco);
};

}  // namespace janela
