#pragma once
// Trusted markup as a type of its own. Sheet builders take `Html` wherever
// they insert markup unchanged, so a document's text can reach them only
// through `html()` (which escapes it) or as a fragment written in the source;
// handing them a plain std::string does not compile.
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace danfse {

struct Html {
    std::string texto;

    Html() = default;
    // Fixed fragments written in the source are markup as they stand.
    template <std::size_t N>
    Html(const char (&fixo)[N]) : texto(fixo, N - 1) {}  // NOLINT(google-explicit-constructor)
    // Markup made by other means and trusted by decision (a drawing, the
    // escaped display copy of a record). Named so each use stands out.
    static Html confiavel(std::string marcacao) {
        Html h;
        h.texto = std::move(marcacao);
        return h;
    }

    // Markup read as text is harmless (the way back is what is guarded).
    operator std::string_view() const { return texto; }  // NOLINT(google-explicit-constructor)
    bool empty() const { return texto.empty(); }
    Html& operator+=(const Html& o) {
        texto += o.texto;
        return *this;
    }
    friend Html operator+(Html a, const Html& b) {
        a += b;
        return a;
    }
    friend bool operator==(const Html& a, std::string_view b) { return a.texto == b; }
    friend std::ostream& operator<<(std::ostream& o, const Html& h) { return o << h.texto; }
};

// `texto` HTML-escaped once (&, <, >, both quotes): the one way a value
// becomes markup.
Html html(std::string_view texto);

}  // namespace danfse
