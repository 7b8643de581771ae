#pragma once
// Certificates of the current user's Windows store: the walk over a system
// store, the look-up by thumbprint, and the list the store-certificate picker
// shows. Everything goes through the table of Windows functions (_win()).
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "certificates/certificado.hpp"
#include "certificates/tabela_windows.hpp"

namespace certificado {

inline constexpr const char* MSG_CERT_NAO_ENCONTRADO =
    "Certificado não encontrado no Windows. O token/cartão está conectado? (ou o certificado foi "
    "removido/renovado — edite a empresa e escolha de novo)";

// One certificate of the store, as the picker shows it.
struct CertificadoInstalado {
    std::string thumb;    // 40 upper-case hexadecimal digits
    std::string titular;  // whole common name (name, ':' and digits)
    std::string emissor;  // issuer as RFC 4514 text
    Instante validade;    // not-after, UTC
    bool vencido = false;
    std::string doc;      // CNPJ/CPF digits or empty
};

// The certificates of "MY" that have a private key attached: valid ones first,
// then expired ones, each group by holder in code-point order (stable).
// Unreadable certificates are left out; a store that does not open gives [].
std::vector<CertificadoInstalado> listar_windows();

// The hexadecimal digits of a thumbprint in upper case, everything else
// (blanks, colons, invisible marks) dropped; an absent one gives "".
std::string normalizar_thumb(const std::optional<std::string>& thumb);

// SHA-1 of `der` as 40 upper-case hexadecimal digits.
std::string sha1_hex(const std::string& der);

}  // namespace certificado
