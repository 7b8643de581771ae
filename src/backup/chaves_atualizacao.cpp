// The update keys and the download page this build was made with. They sit
// in a file of their own so that a test program can link a definition of its
// own in place of this one; the program's are fixed when it is built and read
// from nowhere else.
#include "backup/atualizador.hpp"
#include "backup/chaves_atualizacao_costura.hpp"

#ifndef DORVALEN_URL_PERMITIDA
#define DORVALEN_URL_PERMITIDA "https://dorvalen.invalid/download/"
#endif
// Standard Base64 of each 32-byte Ed25519 key the maker signs with, separated
// by "," (more than one while a key is being replaced). Empty: no manifest is
// ever accepted.
#ifndef DORVALEN_CHAVES_ATUALIZACAO
#define DORVALEN_CHAVES_ATUALIZACAO ""
#endif

namespace atualizador {

std::string URL_PERMITIDA() { return DORVALEN_URL_PERMITIDA; }

std::string _lista_chaves_atualizacao() { return DORVALEN_CHAVES_ATUALIZACAO; }

}  // namespace atualizador
