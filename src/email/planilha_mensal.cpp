#include "email/pacote.hpp"

#include <stdexcept>

namespace envio_contador {

// Waits for the program's XLSX writer.
void _gerar_excel(const std::map<std::string, std::vector<nfse_core::Nota>>&, const std::filesystem::path&) {
    throw std::runtime_error("gerador de planilhas indisponível");
}

}  // namespace envio_contador
