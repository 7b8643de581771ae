/*
 * Converts passwords between their plain form in memory and their protected form in JSON. The
 * throwing pair _proteger and _desproteger does the work: bytes go through the platform's data
 * protection and then Base64, or the reverse. proteger and desproteger wrap that pair and turn its
 * exceptions into the empty text, and the record functions apply them entry by entry. The prefix
 * alone tells the two forms apart, so it decides whether a value is converted or passed through.
 * The wiping functions overwrite the caller's strings in place.
 */
#include "config/segredos.hpp"
#include "config/segredos_interno.hpp"

#include "platform/protecao_dados.hpp"
#include "base/texto.hpp"

#include <string.h>

#include <algorithm>
#include <array>
#include <span>

namespace segredos {

namespace {

namespace prot = plataforma::protecao;

constexpr char ALFABETO[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs up to three bytes into the top of a 24-bit group and cuts it into four 6-bit indexes; '='
// stands for each byte the last group lacks. The single byte 0x41 gives v = 0x410000, indexes 16
// and 16, hence "QQ==".
std::string base64(std::span<const std::uint8_t> b) {
    std::string out;
    out.reserve((b.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < b.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, b.size() - i);
        std::uint32_t v = std::uint32_t{b[i]} << 16;
        if (n > 1) v |= std::uint32_t{b[i + 1]} << 8;
        if (n > 2) v |= b[i + 2];
        out += ALFABETO[(v >> 18) & 63];
        out += ALFABETO[(v >> 12) & 63];
        out += n > 1 ? ALFABETO[(v >> 6) & 63] : '=';
        out += n > 2 ? ALFABETO[v & 63] : '=';
    }
    return out;
}

// Standard Base64 with its padding; anything else is a damaged value.
bool de_base64(std::string_view s, prot::Bytes& out) {
    static const std::array<int, 256> tabela = [] {
        std::array<int, 256> t{};
        // -1 marks every byte outside the alphabet, '=' included, so padding is accepted only
        // where the count below has found it.
        t.fill(-1);
        // Stops at 64 so that the terminating zero of ALFABETO does not become a digit.
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(ALFABETO[i])] = i;
        return t;
    }();
    if (s.size() % 4 != 0) return false;
    std::size_t pad = 0;
    while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
    out.clear();
    out.reserve(s.size() / 4 * 3);
    const std::size_t uteis = s.size() - pad;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Padding positions count as zero digits, which keeps the last group at four. In "QQ=="
        // the group becomes 0x410000, three bytes come out, and the resize below drops the last
        // two, leaving 0x41.
        const int d = i < uteis ? tabela[static_cast<unsigned char>(s[i])] : 0;
        if (d < 0) return false;
        v = (v << 6) | static_cast<std::uint32_t>(d);
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(v >> 16));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
            v = 0;
        }
    }
    out.resize(out.size() - pad);
    return true;
}

// A view over the same memory, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_de(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Company entries of `cfg` (none for a missing or empty value); throws when
// the list or an entry is not what a record needs.
template <class J>
void para_cada_empresa(J& cfg, auto&& f) {
    // Checked before find so that a wrong record type is reported as ErroRegistro. Entries are
    // checked one at a time, so `f` has already run on those before a bad one.
    if (!cfg.is_object()) throw ErroRegistro("Configuração inválida: o registro não é um objeto JSON.");
    auto it = cfg.find("empresas");
    if (it == cfg.end() || configuracao::vazio(*it)) return;
    if (!it->is_array()) throw ErroRegistro("Configuração inválida: \"empresas\" não é uma lista.");
    for (auto& emp : *it) {
        if (!emp.is_object()) throw ErroRegistro("Configuração inválida: uma empresa não é um registro.");
        f(emp);
    }
}

}  // namespace

bool cifrado(std::string_view valor) { return valor.substr(0, PREFIXO.size()) == PREFIXO; }

bool cifrado_valor(const Json& valor) { return valor.is_string() && cifrado(valor.get_ref<const std::string&>()); }

std::string _proteger(std::string_view texto) {
    prot::Bytes blob;
    if (!prot::proteger_dados(bytes_de(texto), DESCRICAO, bytes_de(ENTROPIA), UI_FORBIDDEN, blob)) {
        throw ErroProtecao(prot::ultimo_erro(), "CryptProtectData falhou");
    }
    return std::string(PREFIXO) + base64(blob);
}

std::string _desproteger(std::string_view valor) {
    prot::Bytes blob;
    // The prefix is skipped by length without being compared; callers test it first. The min keeps
    // substr in range for a text shorter than the prefix.
    if (!de_base64(valor.substr(std::min(valor.size(), PREFIXO.size())), blob)) {
        throw ErroProtecao(prot::ERRO_DADOS_INVALIDOS, "texto protegido danificado (Base64)");
    }
    prot::Bytes claro;
    if (!prot::desproteger_dados(blob, nullptr, bytes_de(ENTROPIA), UI_FORBIDDEN, claro)) {
        throw ErroProtecao(prot::ultimo_erro(), "CryptUnprotectData falhou");
    }
    std::string texto(claro.begin(), claro.end());
    if (!dorvalen::texto::utf8_valido(texto)) {
        throw ErroProtecao(prot::ERRO_DADOS_INVALIDOS, "texto protegido não é UTF-8");
    }
    return texto;
}

std::string proteger(std::string_view texto) {
    if (texto.empty()) return {};
    // Keeps repeated saves from wrapping a protected text in a second layer.
    if (cifrado(texto)) return std::string(texto);
    try {
        return _proteger(texto);
    } catch (const std::exception&) {
        return {};
    }
}

std::string proteger_valor(const Json& valor) {
    if (!valor.is_string()) return {};
    return proteger(valor.get_ref<const std::string&>());
}

std::string desproteger(std::string_view valor) {
    if (valor.empty()) return {};
    if (!cifrado(valor)) return std::string(valor);
    try {
        return _desproteger(valor);
    } catch (const std::exception&) {
        return {};
    }
}

Json desproteger_valor(const Json& valor) {
    if (configuracao::vazio(valor)) return "";
    if (!valor.is_string()) return valor;
    return desproteger(valor.get_ref<const std::string&>());
}

Json proteger_config(const Json& cfg) {
    // The new list is built apart from `cfg`, so an exception from a bad entry leaves the caller's
    // record as it was.
    Json lista = Json::array();
    para_cada_empresa(cfg, [&](const Json& emp) {
        Json copia = emp;
        // The mark describes only the current run's failed opening, so it is removed before the
        // entry is written.
        copia.erase(configuracao::SENHA_PERDIDA);
        if (!configuracao::vazio(configuracao::valor(emp, "senha"))) copia["senha"] = proteger_valor(emp["senha"]);
        lista.push_back(std::move(copia));
    });
    Json copia = cfg;
    copia["empresas"] = std::move(lista);
    if (!configuracao::vazio(configuracao::valor(cfg, "senha"))) copia["senha"] = proteger_valor(cfg["senha"]);
    // Protected here too (idempotent), so no plain SMTP password reaches the
    // file or its copy, whoever built the record.
    if (auto smtp = copia.find("smtp"); smtp != copia.end() && smtp->is_object()) {
        if (!configuracao::vazio(configuracao::valor(*smtp, "senha"))) (*smtp)["senha"] = proteger_valor((*smtp)["senha"]);
    }
    return copia;
}

// Works in place and entry by entry: if a later company makes it throw, the earlier ones are
// already holding plain passwords.
Json& abrir_config(Json& cfg) {
    para_cada_empresa(cfg, [](Json& emp) {
        // Held as a copy because the next assignment replaces the stored value, while the test
        // after it still needs the original to know whether it was protected.
        const Json v = configuracao::valor(emp, "senha");
        if (configuracao::vazio(v)) return;
        emp["senha"] = desproteger_valor(v);
        // Only a protected text that came out empty is marked; a plain or non-text value passes
        // through desproteger_valor and is never taken for a lost password.
        if (cifrado_valor(v) && configuracao::vazio(emp["senha"])) emp[configuracao::SENHA_PERDIDA] = true;
    });
    if (!configuracao::vazio(configuracao::valor(cfg, "senha"))) cfg["senha"] = desproteger_valor(cfg["senha"]);
    return cfg;
}

// The overwrite must come before clear(), which sets the size to zero and would leave nothing to
// wipe. explicit_bzero is used because the compiler may not remove it, as it could a plain memset
// on a string about to be emptied.
void apagar(std::string& senha) {
    ::explicit_bzero(senha.data(), senha.size());
    senha.clear();
}

namespace {

void apagar_senha(Json& registro) {
    if (!registro.is_object()) return;
    auto it = registro.find("senha");
    // get_ref reaches the string inside the JSON value; a get would wipe only a temporary copy.
    if (it != registro.end() && it->is_string()) apagar(it->get_ref<std::string&>());
}

}  // namespace

// Each company holds its password twice, in the field and in the JSON it was read from, so both
// are wiped.
void apagar_senhas(std::vector<configuracao::Empresa>& empresas) {
    for (configuracao::Empresa& emp : empresas) {
        apagar(emp.senha);
        apagar_senha(emp.bruto);
    }
}

void apagar_senhas(configuracao::Configuracao& cfg) {
    apagar_senhas(cfg.empresas);
    apagar_senhas(cfg.bruto);
}

void apagar_senhas(Json& cfg) {
    apagar_senha(cfg);
    if (!cfg.is_object()) return;
    if (auto it = cfg.find("empresas"); it != cfg.end() && it->is_array()) {
        for (Json& emp : *it) apagar_senha(emp);
    }
}

bool disponivel() { return true; }

}  // namespace segredos
