#pragma once
// libzip handles and their errors in Portuguese, for the archive writer and
// reader of this folder only.
#include <zip.h>

#include <memory>
#include <string>

namespace nfse_core::zipi {

// Owns an archive that has not been closed: destruction throws its changes away.
struct Descartar {
    void operator()(zip_t* z) const noexcept {
        if (z) zip_discard(z);
    }
};
using Arquivo = std::unique_ptr<zip_t, Descartar>;

struct FecharEntrada {
    void operator()(zip_file_t* f) const noexcept {
        if (f) zip_fclose(f);
    }
};
using Entrada = std::unique_ptr<zip_file_t, FecharEntrada>;

// The Portuguese text of a libzip error (the system's error described the
// way every file message of the program describes it).
std::string mensagem(const zip_error_t* erro);
std::string mensagem(int codigo_zip, int codigo_sistema);

}  // namespace nfse_core::zipi
