#include "config/registros.hpp"

#include "base/texto.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace configuracao {

namespace {
const Json& nulo() {
    static const Json n;
    return n;
}
}  // namespace

bool vazio(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean: return !v.get<bool>();
        case Json::value_t::number_integer: return v.get<std::int64_t>() == 0;
        case Json::value_t::number_unsigned: return v.get<std::uint64_t>() == 0;
        case Json::value_t::number_float: return v.get<double>() == 0.0;
        case Json::value_t::string: return v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object:
        case Json::value_t::binary: return v.empty();
        case Json::value_t::null:
        case Json::value_t::discarded: return true;
    }
    return true;
}

const Json& valor(const Json& reg, std::string_view chave) {
    if (!reg.is_object()) return nulo();
    auto it = reg.find(chave);
    return it == reg.end() ? nulo() : *it;
}

std::string texto(const Json& reg, std::string_view chave, std::string_view padrao) {
    const Json& v = valor(reg, chave);
    return v.is_string() ? v.get<std::string>() : std::string(padrao);
}

bool booleano(const Json& reg, std::string_view chave, bool padrao) {
    if (!reg.is_object() || !reg.contains(chave)) return padrao;
    return !vazio(valor(reg, chave));
}

long long inteiro(const Json& v, long long padrao) {
    constexpr auto MAX = std::numeric_limits<long long>::max();
    switch (v.type()) {
        case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: return v.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(MAX) ? padrao : static_cast<long long>(u);
        }
        case Json::value_t::number_float: {
            const double d = std::trunc(v.get<double>());
            if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return padrao;
            return static_cast<long long>(d);
        }
        case Json::value_t::string: {
            std::string s = dorvalen::texto::strip(v.get_ref<const std::string&>());
            if (!s.empty() && s[0] == '+') s.erase(0, 1);
            if (s.empty() || s[0] == '+') return padrao;
            long long n = 0;
            const auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), n);
            return (erro == std::errc() && fim == s.data() + s.size()) ? n : padrao;
        }
        default: return padrao;
    }
}

long long inteiro(const Json& reg, std::string_view chave, long long padrao) {
    if (!reg.is_object() || !reg.contains(chave)) return padrao;
    return inteiro(valor(reg, chave), padrao);
}

const Json& empresas(const Configuracao& cfg) {
    static const Json lista_vazia = Json::array();
    const Json& v = valor(cfg, "empresas");
    return v.is_array() ? v : lista_vazia;
}

bool tem_empresas(const Configuracao& cfg) { return !empresas(cfg).empty(); }

std::string pasta_dados(const Configuracao& cfg) { return texto(cfg, "pasta_dados"); }
bool apenas_recebidas(const Configuracao& cfg) { return booleano(cfg, "apenas_recebidas", true); }
long long auto_min(const Configuracao& cfg) { return inteiro(cfg, "auto_min", 0); }
long long backup_lembrete_dias(const Configuracao& cfg) { return inteiro(cfg, "backup_lembrete_dias", 15); }

const Json& smtp(const Configuracao& cfg) {
    static const Json registro_vazio = Json::object();
    const Json& v = valor(cfg, "smtp");
    return v.is_object() ? v : registro_vazio;
}

std::string cnpj_num(const Empresa& emp) { return dorvalen::texto::so_digitos(texto(emp, "cnpj")); }
bool senha_perdida(const Empresa& emp) { return booleano(emp, SENHA_PERDIDA, false); }

bool envio_ativo(const ConfigEnvio& env) { return booleano(env, "ativo", false); }
long long envio_dia(const ConfigEnvio& env) { return inteiro(env, "dia", 1); }
bool envio_para_contador(const ConfigEnvio& env) { return booleano(env, "para_contador", true); }
bool envio_para_backup(const ConfigEnvio& env) { return booleano(env, "para_backup", false); }
bool envio_excel(const ConfigEnvio& env) { return booleano(env, "excel", true); }

}  // namespace configuracao
