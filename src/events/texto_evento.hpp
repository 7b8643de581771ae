#pragma once
// The text pieces every fiscal event of the recipient is made of: the event
// time, the escaping of free text, the clean-up of justifications, and the
// NF-e recipient event element. Event XML is written as text, one line with
// no white space between tags; free text enters it only through _xml_esc.
// Pure functions: no state, safe on any thread.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/erros.hpp"

namespace nfse_core {

// A code looked up in one of the event tables that the table does not hold.
// The message names the code.
class ErroCodigoDesconhecido : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

// A value the user gave that an event cannot carry (a short justification, a
// missing reason, a key of the wrong size); what() is the message to show.
class ErroEventoValor : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

struct EventoNfe {
    std::string codigo;      // tpEvento
    std::string descricao;   // descEvento, no accents
    std::string rotulo;      // the label stored on the row
};
// The four recipient events, in their order.
const std::vector<EventoNfe>& EVENTOS_NFE();
// The entry of `codigo`; ErroCodigoDesconhecido when there is none.
const EventoNfe& evento_nfe(std::string_view codigo);

// The infEvento of one NF-e recipient event: (Id, element text). `chave` and
// `doc` are normalised, the letters of a CNPJ kept; nothing but letters A-Z
// and digits of them is used. `xjust` is read for "210240" only and
// must have 15 characters after cleaning (ErroEventoValor otherwise).
std::pair<std::string, std::string> montar_infevento_nfe(std::string_view chave, std::string_view doc,
                                                          std::string_view tp_amb, std::string_view tp_evento = "210210",
                                                          const std::optional<std::string>& xjust = std::nullopt);

}  // namespace nfse_core
