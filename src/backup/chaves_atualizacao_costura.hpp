#pragma once
// Test seam of the update keys: a test program links a definition of its own
// in place of the build's (chaves_atualizacao.cpp). Production code outside
// this folder never calls it.
#include <string>

namespace atualizador {

// The build's key list as one text, keys separated by "," (blanks around them
// ignored); CHAVES_PUBLICAS_B64 reads it.
std::string _lista_chaves_atualizacao();

}  // namespace atualizador
