#pragma once
// Module `segredos`: the passwords that config.json keeps (each company's
// certificate password, the SMTP password, the single password of the old
// one-company file) are stored protected for the current user as
// "dpapi:" + Base64 of a data-protection blob. Passwords are plain in memory
// and protected only on disk. Nothing here logs or shows a password.
#include "config/registros.hpp"
#include "base/erros.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace segredos {

using configuracao::Json;

inline constexpr std::string_view PREFIXO = "dpapi:";
// Fixed entropy given to every protection and opening; a text protected with
// other entropy does not open. It is part of the stored format, not a key.
inline constexpr std::string_view ENTROPIA = "Daziroz_protec_disco_natal";
// Description stored in every blob.
inline constexpr std::u16string_view DESCRICAO = u"Dorvalen";
// The only flag passed: fail rather than show a dialog.
inline constexpr std::uint32_t UI_FORBIDDEN = 1;

// A configuration record (or a company entry in it) that is not an object.
class ErroRegistro : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

// A failure of the protection service, with its error code.
class ErroProtecao : public dorvalen::Erro {
public:
    ErroProtecao(std::uint32_t codigo, const std::string& mensagem) : dorvalen::Erro(mensagem), codigo_(codigo) {}
    std::uint32_t codigo() const noexcept { return codigo_; }

private:
    std::uint32_t codigo_;
};

// True when `valor` is a text that begins with "dpapi:" (case-sensitive).
bool cifrado(std::string_view valor);
bool cifrado_valor(const Json& valor);

// The protected text of `texto`; a text already protected comes back
// unchanged, the empty text stays empty, and any failure gives the empty
// text (a password that cannot be protected is dropped, never kept plain).
std::string proteger(std::string_view texto);
// The same for any stored value: a non-empty value that is not text gives
// the empty text.
std::string proteger_valor(const Json& valor);

// The plain password of a stored value: a value without the prefix comes
// back unchanged (a plain password of an older version), the empty text
// stays empty, and a protected text that does not open gives the empty text.
std::string desproteger(std::string_view valor);
// The same for any stored value: an empty value gives the empty text, a
// value that is not text comes back unchanged.
Json desproteger_valor(const Json& valor);

// A copy of `cfg` for writing, with every company's non-empty senha, the
// SMTP senha and the old top-level senha protected; `empresas` is always
// present (added last as [] when missing) and no company carries the
// in-memory "_senha_perdida" mark. `cfg` is not changed. Throws
// ErroRegistro when `cfg` or a company entry is not an object.
Json proteger_config(const Json& cfg);

// Opens in place every company's senha and the old top-level senha of a
// record read from the file, and marks with "_senha_perdida": true each
// company whose protected password did not open. Plain passwords pass
// unchanged, so a second call changes nothing. Returns `cfg`. Throws
// ErroRegistro as proteger_config (the SMTP senha is left as it is).
Json& abrir_config(Json& cfg);

// Overwrites a password held in clear and empties it, so it does not
// linger in freed memory.
void apagar(std::string& senha);
// The same for every company's password: in each record and in the stored
// form it was read from.
void apagar_senhas(std::vector<configuracao::Empresa>& empresas);
// The same for the companies of `cfg` and in its stored form, where the old
// one-company file's top-level senha is wiped too (the SMTP password, kept
// protected in memory, is left as it is).
void apagar_senhas(configuracao::Configuracao& cfg);
// The same in a stored object: its top-level senha and each company's
// (entries that are not objects are skipped; never throws).
void apagar_senhas(Json& cfg);

// Whether protection is available: always.
bool disponivel();

}  // namespace segredos
