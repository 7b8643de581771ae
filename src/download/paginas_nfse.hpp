#pragma once
// The JSON pages of the national NFS-e data environment: where a page keeps
// its list of documents and where each document keeps its XML (Base64 of
// gzip-compressed or of plain XML). Member names are matched ignoring letter
// case; when two names differ only in case, the later one in the object wins.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nfse_core {

using Json = nlohmann::ordered_json;

// The document entries of a page: the page itself when it is an array, else
// the first member named LoteDFe, lote, documentos, DocumentosFiscais,
// listaDFe or DFe (any case): an object becomes a one-entry list, null or no
// member an empty list, anything else comes back as it is.
Json extrair_documentos(const Json& payload);

// How the XML of one entry came out.
enum class XmlEntrada {
    ok,            // the text is in `xml` (it may be empty)
    ausente,        // no XML member, or one that is empty or not a text
    grande_demais,  // gzip that would decompress past LIMITE_DOCUMENTO
    danificado      // a text that is not Base64, a gzip stream (1F 8B) that does
                    // not decode, or bytes that cannot be XML text (NUL and other
                    // control characters XML forbids)
};
// The same, nothing for any failure.
std::optional<std::string> extrair_xml(const Json& doc);

// The NSU member of an entry as the loop judges it.
struct NsuEntrada {
    enum class Estado {
        ausente,  // missing or unreadable: the loop counts it as the page's highest + 1
        ok,       // `valor` holds it, within the 15 decimal digits NSUs have
        fora      // a number outside 0..999999999999999; `texto` shows it
    };
    Estado estado = Estado::ausente;
    std::int64_t valor = 0;
    std::string texto;
};

}  // namespace nfse_core
