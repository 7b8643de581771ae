#pragma once
// Helpers of the row extractors (inside the export library only).
#include <optional>
#include <string>
#include <string_view>

#include "base/texto.hpp"
#include "export/relatorios.hpp"
#include "print/acessores.hpp"

namespace relatorios::celulas {

using danfse::_desc;
using danfse::_doc_de;
using danfse::_filho;
using danfse::_t;
using danfse::_tf;

inline Valor valor(std::optional<double> v) { return v ? Valor(*v) : Valor(); }
inline Valor valor(std::optional<Data> v) { return v ? Valor(*v) : Valor(); }
inline Valor valor(std::string s) { return Valor(std::move(s)); }
// A stored text field: its text, or no value when it is null.
inline Valor valor(const std::optional<std::string>& s) { return s ? Valor(*s) : Valor(); }
// A stored text field, the empty text when null.
inline std::string texto(const std::optional<std::string>& s) { return s ? *s : std::string(); }

// The first element child of `el`, whatever its name.
inline Elemento primeiro(Elemento el) { return el ? el.primeiro_filho() : Elemento(); }

// `s` without its first `n` characters (code points).
inline std::string sem_prefixo(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) dorvalen::texto::utf8_proximo(s, i);
    return std::string(s.substr(i));
}

// The `Id` attribute of an element, empty when absent.
inline std::string id_de(Elemento el) {
    if (!el) return {};
    return el.atributo("Id").value_or("");
}

}  // namespace relatorios::celulas
