#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "store/busca_xml.hpp"

namespace nfse_core {

// Local name of a tag: the part after the first "}", else the whole tag.
std::string _sem_ns(std::string_view tag);

// First non-empty value of attribute `attr` (else of `attr` in lower case) on
// an element named `nome_tag`; unprefixed attributes only; not stripped.
std::optional<std::string> _acha_attr(const Elemento& elem, std::string_view nome_tag, std::string_view attr);

// `xNome` of the first block named `nome_bloco`; empty when that block has
// none or there is no block.
std::string _nome_do_bloco(const Elemento& root, std::string_view nome_bloco);

// Number field (characters 26 to 34) of an access key, without leading
// zeros; empty for fewer than 34 characters. The key is read as
// chave_normalizada does, so the letters of the issuer's CNPJ keep their
// places.
std::string _numero_da_chave(TextoOpcional chave);

// "20YY-MM-01" from characters 3 to 6 of an access key (read the same way);
// empty for fewer than 6.
std::string _data_da_chave(TextoOpcional chave);

}  // namespace nfse_core
