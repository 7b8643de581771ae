#include "base/identificadores.hpp"

#include <array>

namespace dorvalen {
namespace {

bool digito(char c) { return c >= '0' && c <= '9'; }
bool letra(char c) { return c >= 'A' && c <= 'Z'; }
bool alfanumerico(char c) { return digito(c) || letra(c); }

// Modulo 11 with the weights 2, 3, … rising from the right and starting over
// after `peso_maximo`: the rule of the CNPJ (9), the CPF (no wrap within its
// length) and the access keys (9). A remainder of 0 or 1 gives 0.
int modulo11(std::string_view s, int peso_maximo) {
    int soma = 0;
    int peso = 2;
    for (auto it = s.rbegin(); it != s.rend(); ++it) {
        soma += valor_no_digito(*it) * peso;
        peso = peso == peso_maximo ? 2 : peso + 1;
    }
    const int r = soma % 11;
    return r < 2 ? 0 : 11 - r;
}

// Where the issuer's CNPJ starts in a key, by the key's length.
std::size_t inicio_cnpj_na_chave(std::size_t tamanho) { return tamanho == 50 ? 9 : 6; }

void dizer(std::string* erro, std::string texto) {
    if (erro) *erro = std::move(texto);
}

}  // namespace

std::string normalizar_identificador(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.' || c == '/' || c == '-' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
            c == '\v')
            continue;
        // The no-break space (U+00A0) a copied mask can carry.
        if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
            ++i;
            continue;
        }
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

int valor_no_digito(char c) { return static_cast<unsigned char>(c) - 48; }

std::string IdFiscal::digitos_verificadores(std::string_view base) {
    const int peso_maximo = base.size() == 12 ? 9 : 11;
    std::string s(base);
    const int d1 = modulo11(s, peso_maximo);
    s += static_cast<char>('0' + d1);
    const int d2 = modulo11(s, peso_maximo);
    return {static_cast<char>('0' + d1), static_cast<char>('0' + d2)};
}

std::string IdFiscal::com_forma_valida(std::string_view texto) {
    std::string n = normalizar_identificador(texto);
    if (n.size() == 14) {
        for (std::size_t i = 0; i < 12; ++i)
            if (!alfanumerico(n[i])) return {};
        if (!digito(n[12]) || !digito(n[13])) return {};
        return n;
    }
    if (n.size() == 11) {
        for (char c : n)
            if (!digito(c)) return {};
        return n;
    }
    return {};
}

std::optional<IdFiscal> IdFiscal::ler(std::string_view texto, std::string* erro) {
    const std::string n = normalizar_identificador(texto);
    if (n.empty()) {
        dizer(erro, "Informe o CNPJ (14 caracteres) ou o CPF (11 dígitos).");
        return std::nullopt;
    }
    if (n.size() == 14) {
        for (std::size_t i = 0; i < 12; ++i)
            if (!alfanumerico(n[i])) {
                dizer(erro, "CNPJ inválido: os 12 primeiros caracteres só podem ser letras de A a Z ou números.");
                return std::nullopt;
            }
        if (!digito(n[12]) || !digito(n[13])) {
            dizer(erro, "CNPJ inválido: os dois últimos caracteres (dígitos verificadores) têm de ser números.");
            return std::nullopt;
        }
        if (digitos_verificadores(std::string_view(n).substr(0, 12)) != n.substr(12)) {
            dizer(erro, "CNPJ inválido: o dígito verificador não confere. Confira o número digitado.");
            return std::nullopt;
        }
        return IdFiscal(n);
    }
    if (n.size() == 11) {
        for (char c : n)
            if (!digito(c)) {
                dizer(erro, "CPF inválido: o CPF só tem números (11 dígitos).");
                return std::nullopt;
            }
        if (digitos_verificadores(std::string_view(n).substr(0, 9)) != n.substr(9)) {
            dizer(erro, "CPF inválido: o dígito verificador não confere. Confira o número digitado.");
            return std::nullopt;
        }
        return IdFiscal(n);
    }
    dizer(erro, "Documento deve ter 14 caracteres (CNPJ) ou 11 dígitos (CPF); foram informados " +
                    std::to_string(n.size()) + ".");
    return std::nullopt;
}

std::string documento_ou_digitos(std::string_view texto) {
    if (std::string id = IdFiscal::com_forma_valida(texto); !id.empty()) return id;
    return forma_antiga_so_digitos(texto);
}

std::string IdFiscal::mascara() const { return mascarar_documento(texto_); }

std::string mascarar_documento(std::string_view texto) {
    const std::string d = IdFiscal::com_forma_valida(texto);
    if (d.size() == 14)
        return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" +
               d.substr(12, 2);
    if (d.size() == 11) return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9, 2);
    return std::string(texto);
}

std::string ChaveAcesso::normalizar(std::string_view texto) {
    std::string n = normalizar_identificador(texto);
    std::size_t i = 0;
    while (i < n.size() && letra(n[i])) ++i;
    return n.substr(i);
}

char ChaveAcesso::digito_verificador(std::string_view sem_dv) {
    return static_cast<char>('0' + modulo11(sem_dv, 9));
}

bool ChaveAcesso::valida(std::string_view n) {
    if (n.size() != 44 && n.size() != 50) return false;
    const std::size_t ini = inicio_cnpj_na_chave(n.size());
    for (std::size_t i = 0; i < n.size(); ++i) {
        const bool onde_cabe_letra = i >= ini && i < ini + 12;
        if (!(digito(n[i]) || (onde_cabe_letra && letra(n[i])))) return false;
    }
    return digito_verificador(n.substr(0, n.size() - 1)) == n.back();
}

std::optional<ChaveAcesso> ChaveAcesso::ler(std::string_view texto, std::string* erro) {
    const std::string n = normalizar(texto);
    if (n.size() != 44 && n.size() != 50) {
        dizer(erro, "Chave de acesso inválida: deve ter 44 caracteres (NF-e, CT-e) ou 50 (NFS-e); foram informados " +
                        std::to_string(n.size()) + ".");
        return std::nullopt;
    }
    const std::size_t ini = inicio_cnpj_na_chave(n.size());
    for (std::size_t i = 0; i < n.size(); ++i) {
        const bool onde_cabe_letra = i >= ini && i < ini + 12;
        if (digito(n[i]) || (onde_cabe_letra && letra(n[i]))) continue;
        dizer(erro, onde_cabe_letra || !letra(n[i])
                        ? "Chave de acesso inválida: só pode ter letras de A a Z e números."
                        : "Chave de acesso inválida: letras só podem aparecer no CNPJ do emitente.");
        return std::nullopt;
    }
    if (digito_verificador(std::string_view(n).substr(0, n.size() - 1)) != n.back()) {
        dizer(erro, "Chave de acesso inválida: o dígito verificador não confere.");
        return std::nullopt;
    }
    return ChaveAcesso(n);
}

std::string ChaveAcesso::inscricao_emitente() const { return texto_.substr(inicio_cnpj_na_chave(texto_.size()), 14); }

std::string ChaveAcesso::em_grupos() const { return em_grupos_de_quatro(texto_); }

std::string em_grupos_de_quatro(std::string_view texto) {
    std::string out;
    for (std::size_t i = 0; i < texto.size(); i += 4) {
        if (i) out += ' ';
        out += texto.substr(i, 4);
    }
    return out;
}

std::string forma_antiga_so_digitos(std::string_view normalizado) {
    std::string out;
    for (char c : normalizado)
        if (digito(c)) out += c;
    return out;
}

}  // namespace dorvalen
