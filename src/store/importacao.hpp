#pragma once
// Import of fiscal XML files the user already has (a folder tree) or that
// arrived as e-mail attachments: each file is recognised as an NF-e, a CT-e
// or an NFS-e, given to the registered company that takes part in it (taker
// side first, then issuer side) and filed with NSU 0.
#include "store/armazenamento.hpp"
#include "store/busca_xml.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nfse_core {

struct ResultadoImportacao {
    int importadas = 0;  // documents filed
    int ignoradas = 0;   // files that are not NFS-e, NF-e or CT-e
    int erros = 0;       // files that could not be read or filed
    int presentes = 0;   // e-mailed copies of documents already held complete
    bool operator==(const ResultadoImportacao&) const = default;
};

// One attachment (or any document held in memory): the name shown in the
// log lines and its bytes as received.
struct DocumentoXml {
    std::string nome;
    std::string conteudo;
};

// Where the files come from. Attachments that arrive by e-mail are not
// authenticated: such a copy never replaces a complete document the store
// holds (it may replace a summary or a row whose file is gone); it is
// logged and counted as present instead.
enum class OrigemImportacao { pasta, email };

// Every file under `pasta`, at any depth, whose name ends in ".xml" (any
// case): a folder's own files first, then each subfolder in turn, in the
// order the system lists them; links to folders are not followed. A folder
// that cannot be listed gives nothing (no error).
std::vector<std::filesystem::path> listar_xmls(const std::filesystem::path& pasta);

// Documents an import commits together (one flush of the disk and one
// commit for the group); a crash loses at most the group being filed, whose
// files are imported again by the next run (a few seconds of work: each
// commit rewrites the index pages the group touched, so fewer, larger
// groups cost the disk much less).
inline constexpr std::size_t GRUPO_IMPORTACAO = 4000;

// Imports the files in order into `arm` (a store the caller opened and
// closes). `empresas_docs`: the CNPJ/CPF of every registered company (in any
// case, masked or not; a CNPJ with letters keeps them).
// `log` gets the "[erro] …" lines, a progress line every 50 files and at the
// last, and the closing summary; `deve_parar` is asked before each file.
// Each file is filed with its own bytes (the encoding its declaration names
// is honoured for recognition and kept in the stored file).
// Failures other than reading or filing one file propagate.
ResultadoImportacao importar_xmls(Armazenamento& arm, const std::vector<std::filesystem::path>& arquivos,
                                  const std::vector<std::string>& empresas_docs, const FuncaoLog& log = {},
                                  const FuncaoParar& deve_parar = {},
                                  OrigemImportacao origem = OrigemImportacao::pasta);
// The same over documents already in memory (mailbox attachments).
ResultadoImportacao importar_xmls(Armazenamento& arm, const std::vector<DocumentoXml>& documentos,
                                  const std::vector<std::string>& empresas_docs, const FuncaoLog& log = {},
                                  const FuncaoParar& deve_parar = {},
                                  OrigemImportacao origem = OrigemImportacao::pasta);

// The CNPJ/CPF (doc_normalizado) of the party that takes (pays for) a CT-e,
// by the layout's rule: the code in toma3/toma (0 sender, 1 dispatcher,
// 2 receiver, 3 recipient), else the party in toma4 (or the toma block of a
// CT-e OS). Empty when the document names none.
std::string tomador_cte(const Elemento& raiz);

}  // namespace nfse_core
