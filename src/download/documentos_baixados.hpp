#pragma once
// Decoding shared by the two downloads (NFS-e pages and NF-e/CT-e docZip):
// lenient Base64, gzip with a size cap, and the cleaning of downloaded text
// before it is written into a log line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/xml_leitor.hpp"

namespace nfse_core {

// Largest decompressed document accepted (20 MiB); a larger one is skipped
// with a warning instead of growing memory without bound.
inline constexpr std::size_t LIMITE_DOCUMENTO = std::size_t{20} * 1024 * 1024;

enum class Gunzip {
    ok,            // `saida` holds the whole data
    invalido,      // not gzip, damaged, truncated, bad checksum or length
    grande_demais  // more than `limite` bytes once decompressed
};

// `texto` made safe for one log line: invalid UTF-8 becomes U+FFFD, and every
// control character (C0, DEL, C1, the Unicode line and paragraph separators)
// becomes a space, so a downloaded value can never start a line of its own.
std::string _para_log(std::string_view texto);

// The first `n` code points of `texto` (invalid bytes count one each).
std::string _primeiros(std::string_view texto, std::size_t n);

// A downloaded document read once for both recognitions (event, then
// document), a byte-order mark or blanks before it skipped: nothing when it
// is not UTF-8 or not well-formed, which the loops take as a damaged
// document (asked for again, never filed as an unknown one).
std::optional<dorvalen::xml::Documento> ler_xml_baixado(std::string_view xml);

}  // namespace nfse_core
