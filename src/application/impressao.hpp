#pragma once
// What the view and print actions do without Tk: read a row's XML file,
// name the page and write it where no other user can plant or read it.
#include <chrono>
#include <filesystem>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/erros.hpp"
#include "store/nota.hpp"

namespace aplicacao {

// The text of the row's XML file: invalid UTF-8 bytes become U+FFFD, CR LF
// and lone CR become LF. "" for a row without a path, a missing file or one
// the system will not let us read; never raises.
std::string ler_xml(const nfse_core::Nota& nota);

// The page file's name: "danfse_" + the row's key (else its number, else
// "nota") made safe, ".html" for one row; "danfse_lote_" + the local time as
// %Y%m%d_%H%M%S + ".html" for several.
std::string nome_pagina(const std::vector<nfse_core::Nota>& notas,
                        std::chrono::system_clock::time_point agora);

// A page folder could not be made or trusted, or the page not written.
class ErroImpressao : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

// The user's private folder of print pages: "dorvalen" under
// $XDG_RUNTIME_DIR when that is usable, else "dorvalen-<uid>" under the
// temporary folder; made with mode 0700 and accepted only when it is a real
// directory (not a link) owned by this user that nobody else can enter. When
// the fixed name is taken by something else, a fresh folder made by mkdtemp
// serves for the rest of the run. Raises ErroImpressao.
std::filesystem::path pasta_impressao();

// Writes `conteudo` as `nome` in `pasta`: first to a new temporary file
// (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600), then into place. A single
// document's page replaces an earlier one; a batch page (`substituir` false)
// never does: a name already taken gets "_2", "_3"… before ".html".
// Returns the absolute path written. Raises ErroImpressao with the system's
// reason.
std::filesystem::path gravar_pagina(const std::filesystem::path& pasta, const std::string& nome,
                                    const std::string& conteudo, bool substituir);

// The name of part `k` of `total` of a batch whose names start with `raiz`:
// raiz + "_parte_" + k + "_de_" + total + ".html".
std::string nome_parte(const std::string& raiz, std::size_t k, std::size_t total);

// The start of the names of a batch's parts for the batch page name `nome`
// (its name without ".html"), else with "_2", "_3"… until neither that page
// nor any part under it exists in `pasta`, so a batch's parts never meet an
// earlier batch's. Raises ErroImpressao when the folder cannot be read.
std::string raiz_livre(const std::filesystem::path& pasta, const std::string& nome);

// Writes the parts of a batch (name and page each) into `pasta`, as
// gravar_pagina writes a batch page, but each under exactly its name: the
// pages link to each other by name. When one cannot be written, or its name
// is taken, the parts already written are removed and ErroImpressao is
// raised. Returns the absolute paths, in order.
std::vector<std::filesystem::path> gravar_partes(const std::filesystem::path& pasta,
                                                 const std::vector<std::pair<std::string, std::string>>& partes);

}  // namespace aplicacao
