/*
 * Answers questions about a company's certificate from its record alone, without opening a file or
 * store. The other functions branch on tipo(), directly or through eh_windows(), so an unknown or
 * empty cert_tipo is handled as A1 throughout.
 */
#include "certificates/certificado.hpp"

#include "base/texto.hpp"

namespace certificado {


std::string rotulo(std::string_view t) {
    for (const auto& [codigo, texto] : ROTULO)
        if (codigo == t) return texto;
    return {};
}

bool disponivel_windows() { return true; }

std::string tipo(const configuracao::Empresa& emp) { return emp.cert_tipo == TIPO_WIN ? TIPO_WIN : TIPO_A1; }

bool eh_windows(const configuracao::Empresa& emp) { return tipo(emp) == TIPO_WIN; }

bool precisa_senha(const configuracao::Empresa& emp) { return tipo(emp) == TIPO_A1; }

bool configurado(const configuracao::Empresa& emp) {
    if (eh_windows(emp)) return !emp.cert_thumb.empty();
    if (emp.pfx.empty()) return false;
    std::error_code ec;
    // The error_code overload keeps an unreachable path from throwing; it simply counts as not
    // configured.
    return std::filesystem::exists(std::filesystem::path(emp.pfx), ec);
}

std::string descricao(const configuracao::Empresa& emp) {
    if (eh_windows(emp)) {
        if (!emp.cert_desc.empty()) return emp.cert_desc;
        return "Windows: " + emp.cert_thumb.substr(0, std::min<std::size_t>(12, emp.cert_thumb.size()));
    }
    return emp.pfx;
}

}  // namespace certificado
