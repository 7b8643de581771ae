#include "certificates/certificado.hpp"

#include "base/texto.hpp"

namespace certificado {

namespace {
// The text value of `chave` in the record, or nullopt when absent / not text.
std::optional<std::string> campo(const nlohmann::ordered_json& emp, const char* chave) {
    if (!emp.is_object()) return std::nullopt;
    auto it = emp.find(chave);
    if (it == emp.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
}  // namespace

std::string rotulo(std::string_view t) {
    for (const auto& [codigo, texto] : ROTULO)
        if (codigo == t) return texto;
    return {};
}

bool disponivel_windows() { return true; }

std::string tipo(const nlohmann::ordered_json& emp) {
    return campo(emp, "cert_tipo").value_or("") == TIPO_WIN ? TIPO_WIN : TIPO_A1;
}

bool eh_windows(const nlohmann::ordered_json& emp) { return tipo(emp) == TIPO_WIN; }

bool precisa_senha(const nlohmann::ordered_json& emp) { return tipo(emp) == TIPO_A1; }

bool configurado(const nlohmann::ordered_json& emp) {
    if (eh_windows(emp)) return !campo(emp, "cert_thumb").value_or("").empty();
    const std::string pfx = campo(emp, "pfx").value_or("");
    if (pfx.empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(pfx), ec);
}

std::string descricao(const nlohmann::ordered_json& emp) {
    if (eh_windows(emp)) {
        const std::string desc = campo(emp, "cert_desc").value_or("");
        if (!desc.empty()) return desc;
        const std::string thumb = campo(emp, "cert_thumb").value_or("");
        return "Windows: " + thumb.substr(0, std::min<std::size_t>(12, thumb.size()));
    }
    return campo(emp, "pfx").value_or("");
}

}  // namespace certificado
