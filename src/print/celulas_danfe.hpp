#pragma once
// Boxes, rows and titles of the DANFE and DACTE sheets, their pt-BR number
// forms, and the runs of like cells both sheets repeat (instalments,
// payments, freight components, originating documents, item headings).
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "print/html.hpp"

namespace danfe {

using danfse::Html;
using danfse::html;

// Ordered text record (key, value): the key names and their order are those
// of the document's own groups.
using Registro = std::vector<std::pair<std::string, std::string>>;
// Value under `chave`; the empty text when the record lacks it.
const std::string& campo(const Registro& r, std::string_view chave);

// Shortest decimal text of a double ("1", "1.6", "0.35").
std::string decimal_curto(double v);

// `f` of a non-empty text, escaped; the empty text stays empty (the box then
// shows a blank instead of the mask's "-").
Html se_preenchido(const std::string& x, std::string (*f)(std::string_view));

struct Coluna {
    std::string rotulo;
    int peso;
};

struct Duplicata {
    std::string nDup, dVenc, vDup;
    bool operator==(const Duplicata&) const = default;
};
struct Pagamento {
    std::string forma, vPag;
    bool operator==(const Pagamento&) const = default;
};
struct ComponenteCte {
    std::string nome, valor;
    bool operator==(const ComponenteCte&) const = default;
};
struct DocOriginario {
    std::string tipo, doc, ref;
    bool operator==(const DocOriginario&) const = default;
};

}  // namespace danfe
