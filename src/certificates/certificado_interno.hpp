#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "certificates/certificado.hpp"

namespace certificado {

// The first common name of the subject, else the subject as RFC 4514 text
// (accented letters kept as UTF-8).
std::string _cn(const X509* cert);

// CNPJ (other-name 2.16.76.1.3.3, first run of 14 digits) or CPF (2.16.76.1.3.1,
// digits 9 to 19) from the subject-alternative-name extension, else empty.
std::string _doc_da_extensao(const X509* cert);

// Not-after as a UTC instant.
Instante _validade(const X509* cert);

// Reads `pfx` of the record with its `senha` (absent = empty = no password).
// Throws ErroValor for a record with an empty pfx, ErroSistema for an unreadable
// file, ErroValor with the decoder's reason for a wrong password or non-PKCS#12
// bytes. No certificate is not an error here (cert comes back null).
ConteudoPfx _carregar_pfx(const configuracao::Empresa& emp);

}  // namespace certificado
