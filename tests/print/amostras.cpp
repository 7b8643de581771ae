// Writes the print pages of the test fixtures under a folder, for a person to
// look at (scripts/render-samples). Not run by the tests.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ferramentas.hpp"
#include "print/danfse.hpp"
#include "print/pagina.hpp"

namespace fs = std::filesystem;
using namespace teste_impressao;

namespace {

void gravar(const fs::path& pasta, const std::string& nome, const std::string& html, std::size_t folhas) {
    std::ofstream(pasta / (nome + ".html"), std::ios::binary) << html;
    std::cout << nome << " " << folhas << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "uso: " << argv[0] << " PASTA\n";
        return 2;
    }
    const fs::path pasta = argv[1];
    fs::create_directories(pasta);
    for (const char* f : {"nfse_completa", "nfse_hostil"}) {
        const std::vector<std::string> b = {danfse::corpo_danfse(fixture(std::string(f) + ".xml"))};
        gravar(pasta, std::string("danfse_") + f, danfse::pagina("DANFSe — NFS-e", b), b.size());
    }
    nfse_core::Nota n;
    n.modelo = "NFE";
    n.numero = "123";
    n.data_iso = "2024-05-31";
    n.nome_prestador = "Fornecedor <Exemplo> & Cia";
    n.cnpj_prestador = "12345678000195";
    n.valor_num = 1234.5;
    n.papel = "RECEBIDA";
    n.chave = "35240512345678000195550010000001231000001234";
    const std::vector<std::string> b = {danfse::corpo_generico(n)};
    gravar(pasta, "espelho_nfe", danfse::pagina("DANFE — NF-e 123", b), b.size());
    return 0;
}
