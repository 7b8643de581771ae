#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "print/dados_nfe.hpp"

namespace danfe {

// The access key of a document: its info element's Id without the three
// letters in front ("NFe"/"CTe", counted as code points), else the key the
// authorisation protocol carries under `tag_protocolo`.
std::string _chave_do_documento(const danfse::Elemento& inf, const danfse::Elemento& prot,
                                std::string_view tag_protocolo);

}  // namespace danfe
