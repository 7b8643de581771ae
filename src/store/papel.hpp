#pragma once
// A document's role for the company it is filed under. The program decides
// by the value; the text is what the `papel` column, the role folder of the
// XML tree and the lists show.
#include <string_view>

namespace nfse_core {

enum class Papel {
    recebida,  // the company is the taker or the recipient
    emitida,   // the company is the issuer
    outro,     // neither, or no company
};

// "RECEBIDA", "EMITIDA" or "OUTRO", as stored.
constexpr std::string_view texto_papel(Papel papel) {
    switch (papel) {
        case Papel::recebida: return "RECEBIDA";
        case Papel::emitida: return "EMITIDA";
        case Papel::outro: break;
    }
    return "OUTRO";
}

// The role a stored text names, case ignored; the empty text is OUTRO.
// Anything else raises ErroValor ("Papel de documento desconhecido: "…".").
Papel papel_do_texto(std::string_view texto);

}  // namespace nfse_core
