/*
 * Converts records to and from JSON through one field table per record type (the CAMPOS_ lambdas).
 * A table hands out each key with a pointer to its member, and the overloads of ler and para_json
 * pick the conversion by the member's type; loading, saving and comparing all run over the same
 * table. Every record keeps the object it was read from in bruto, and saving reads bruto again to
 * find which members changed. Code that edits bruto therefore has to keep the member in step. The
 * company list of Configuracao is handled outside its table.
 */
#include "config/registros.hpp"

#include "base/identificadores.hpp"
#include "base/texto.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace configuracao {

namespace {

// One shared null with static lifetime, so valor can return a reference even when there is nothing
// to refer to.
const Json& nulo() {
    static const Json n;
    return n;
}

// ---- one member from its stored value (only called for a present key) ----

void ler(const Json& v, std::string& m) {
    if (v.is_string()) {
        m = v.get<std::string>();
    } else if (v.is_number()) {
        m = v.dump();  // a CNPJ or a time stored as a number keeps its digits
    } else {
        m.clear();
    }
}

// Null leaves the optional empty, but any other value fills it: false gives a present "", not an
// absent text.
void ler(const Json& v, std::optional<std::string>& m) {
    if (v.is_null()) {
        m.reset();
        return;
    }
    ler(v, m.emplace());
}

// The mode from its stored text, read as any other text is.
void ler(const Json& v, SegurancaSmtp& m) {
    std::string texto;
    ler(v, texto);
    m = seguranca_do_texto(texto);
}

// Null turns a flag off even where its default is true, and a non-empty text turns it on, "false"
// included.
void ler(const Json& v, bool& m) { m = !vazio(v); }
// The member's current value is the fallback, so an unusable value keeps the default: limite_mb
// stored as "abc" stays 14.
void ler(const Json& v, long long& m) { m = inteiro(v, m); }

// Hours between runs: a whole 1-23, also written as an integral number or a
// text of digits; anything else is once a day.
void ler(const Json& v, int& m) {
    // Zero stands until a branch finds a usable number, and falls outside 1-23, so every rejected
    // form ends as once a day.
    long long n = 0;
    if (v.is_number_integer()) {
        n = v.get<long long>();
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        // 6.0 is taken and 6.5 is not. The 1e6 bound keeps the cast within range.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e6) n = static_cast<long long>(d);
    } else if (v.is_string()) {
        const std::string s = dorvalen::texto::strip(v.get_ref<const std::string&>());
        // At most six digits, so stoll cannot overflow; "06" gives 6, while "-6" and "6h" are
        // refused.
        if (!s.empty() && s.size() <= 6 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            n = std::stoll(s);
    }
    m = (n >= 1 && n <= 23) ? static_cast<int>(n) : 0;
}

// Weekdays: the integers 0-6 of the list, in their order.
void ler(const Json& v, std::vector<int>& m) {
    m.clear();
    if (!v.is_array()) return;
    for (const Json& d : v) {
        // Entries such as 1.0, "1" or true are dropped; duplicates are kept.
        if (d.is_number_integer() && d.get<long long>() >= 0 && d.get<long long>() <= 6)
            m.push_back(static_cast<int>(d.get<long long>()));
    }
}

void ler(const Json& v, std::vector<std::string>& m) {
    m.clear();
    if (!v.is_array()) return;
    for (const Json& s : v) {
        if (s.is_string()) m.push_back(s.get<std::string>());
    }
}

void ler(const Json& v, std::vector<Empresa>& m) {
    m.clear();
    if (!v.is_array()) return;
    for (const Json& e : v) {
        if (e.is_object()) m.push_back(Empresa::carregar(e));
    }
}

// Nested records. The trailing return type removes this overload for types without a static
// carregar, so it never competes for plain members.
template <class R>
auto ler(const Json& v, R& m) -> decltype(R::carregar(v), void()) {
    m = R::carregar(v);
}

// ---- one member as stored ------------------------------------------------

Json para_json(const std::string& m) { return m; }
// An empty optional is written as null, which ler turns back into an empty one.
Json para_json(const std::optional<std::string>& m) { return m ? Json(*m) : Json(); }
Json para_json(SegurancaSmtp m) { return texto_seguranca(m); }
Json para_json(bool m) { return m; }
Json para_json(long long m) { return m; }
Json para_json(int m) { return m; }
Json para_json(const std::vector<int>& m) { return Json(m); }
Json para_json(const std::vector<std::string>& m) { return Json(m); }
Json para_json(const std::vector<Empresa>& m) {
    Json lista = Json::array();
    for (const Empresa& e : m) lista.push_back(e.salvar());
    return lista;
}
template <class R>
auto para_json(const R& m) -> decltype(m.salvar()) {
    return m.salvar();
}

// ---- a whole record ------------------------------------------------------
// `campos(f)` calls f(key, pointer to member) for every member, in the
// order the members are written when they are new to the object.

template <class R, class Campos>
R carregar_registro(const Json& j, Campos campos) {
    // Starts from the defaults in the struct; a value that is not an object returns them with an
    // empty bruto.
    R r;
    if (!j.is_object()) return r;
    r.bruto = j;
    campos([&](const char* chave, auto membro) {
        if (auto it = j.find(chave); it != j.end()) ler(*it, r.*membro);
    });
    return r;
}

// Only the members that differ from what the stored object reads as are
// written: everything else keeps its stored form and place.
template <class R, class Campos>
Json salvar_registro(const R& r, Campos campos) {
    // Reading bruto again gives the values as they were loaded, the baseline for the comparison.
    // With intervalo_h stored as "6", a member still at 6 leaves the text alone, and one changed
    // to 8 writes the number 8.
    const R lido = carregar_registro<R>(r.bruto, campos);
    Json out = r.bruto.is_object() ? r.bruto : Json::object();
    campos([&](const char* chave, auto membro) {
        if (!(r.*membro == lido.*membro)) out[chave] = para_json(r.*membro);
    });
    return out;
}

// bruto takes no part: records holding "6" and 6 for intervalo_h are equal. In a parent's salvar,
// a nested record that differs only in its stored form thus counts as unchanged.
template <class R, class Campos>
bool iguais(const R& a, const R& b, Campos campos) {
    bool sim = true;
    campos([&](const char*, auto membro) { sim = sim && a.*membro == b.*membro; });
    return sim;
}

// A member added here is loaded, saved and compared with no further code, but Agenda::sobre names
// its members by hand and needs it too.
const auto CAMPOS_AGENDA = [](auto&& f) {
    f("ativo", &Agenda::ativo);
    f("dias", &Agenda::dias);
    f("inicio", &Agenda::inicio);
    f("fim", &Agenda::fim);
    f("intervalo_h", &Agenda::intervalo_h);
};

const auto CAMPOS_ENVIO = [](auto&& f) {
    f("ativo", &ConfigEnvio::ativo);
    f("dia", &ConfigEnvio::dia);
    f("contador", &ConfigEnvio::contador);
    f("backup", &ConfigEnvio::backup);
    f("para_contador", &ConfigEnvio::para_contador);
    f("para_backup", &ConfigEnvio::para_backup);
    f("excel", &ConfigEnvio::excel);
    f("ultimo_envio", &ConfigEnvio::ultimo_envio);
};

const auto CAMPOS_SMTP = [](auto&& f) {
    f("preset", &ConfigSmtp::preset);
    f("host", &ConfigSmtp::host);
    f("porta", &ConfigSmtp::porta);
    f("seguranca", &ConfigSmtp::seguranca);
    f("usuario", &ConfigSmtp::usuario);
    f("senha", &ConfigSmtp::senha);
    f("remetente", &ConfigSmtp::remetente);
    f("limite_mb", &ConfigSmtp::limite_mb);
};

// A new key must also go into CHAVES_EMPRESA, or config_dict drops it when the window saves.
const auto CAMPOS_EMPRESA = [](auto&& f) {
    f("nome", &Empresa::nome);
    f("cnpj", &Empresa::cnpj);
    f("pfx", &Empresa::pfx);
    f("cert_tipo", &Empresa::cert_tipo);
    f("cert_thumb", &Empresa::cert_thumb);
    f("cert_desc", &Empresa::cert_desc);
    f("ambiente", &Empresa::ambiente);
    f("salvar_senha", &Empresa::salvar_senha);
    f("uf", &Empresa::uf);
    f("baixar_nfse", &Empresa::baixar_nfse);
    f("baixar_nfe", &Empresa::baixar_nfe);
    f("baixar_cte", &Empresa::baixar_cte);
    f("agenda", &Empresa::agenda);
    f("envio", &Empresa::envio);
    f("senha", &Empresa::senha);
    // In the table so the mark survives a salvar and carregar in memory; config_dict leaves it
    // out, as CHAVES_EMPRESA does not list it.
    f(SENHA_PERDIDA, &Empresa::senha_perdida);
};

// Without the company list: it is written whole at every save (see salvar).
const auto CAMPOS_CONFIG = [](auto&& f) {
    f("pasta_dados", &Configuracao::pasta_dados);
    f("apenas_recebidas", &Configuracao::apenas_recebidas);
    f("auto_min", &Configuracao::auto_min);
    f("dicas", &Configuracao::dicas);
    f("tutorial_visto", &Configuracao::tutorial_visto);
    f("tutorial_empresa_visto", &Configuracao::tutorial_empresa_visto);
    f("agendas_versao", &Configuracao::agendas_versao);
    f("smtp", &Configuracao::smtp);
    f("email_entrada", &Configuracao::email_entrada);
    f("recorrentes_vistos", &Configuracao::recorrentes_vistos);
    f("backup_ultimo", &Configuracao::backup_ultimo);
    f("backup_lembrete_dias", &Configuracao::backup_lembrete_dias);
    f("backup_adiado_em", &Configuracao::backup_adiado_em);
};

}  // namespace

// Emptiness goes by type: 0.0 is empty, but the texts "0" and "false" are not.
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

// The reference points into `reg` or at the shared null, so `reg` must outlive it; do not pass a
// temporary and keep the result.
const Json& valor(const Json& reg, std::string_view chave) {
    if (!reg.is_object()) return nulo();
    auto it = reg.find(chave);
    return it == reg.end() ? nulo() : *it;
}

long long inteiro(const Json& v, long long padrao) {
    constexpr auto MAX = std::numeric_limits<long long>::max();
    switch (v.type()) {
        case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: return v.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            const auto u = v.get<std::uint64_t>();
            // Values above the signed maximum would not fit the result, so they give `padrao`
            // instead of wrapping.
            return u > static_cast<std::uint64_t>(MAX) ? padrao : static_cast<long long>(u);
        }
        case Json::value_t::number_float: {
            const double d = std::trunc(v.get<double>());
            // 9.2e18 lies just under 2^63, which keeps the cast defined; NaN and infinities are
            // refused too. 14.9 has already become 14 and -2.7 become -2.
            if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return padrao;
            return static_cast<long long>(d);
        }
        case Json::value_t::string: {
            std::string s = dorvalen::texto::strip(v.get_ref<const std::string&>());
            // from_chars does not accept a leading plus, so one is removed: "+5" gives 5, "++5"
            // gives `padrao`.
            if (!s.empty() && s[0] == '+') s.erase(0, 1);
            if (s.empty() || s[0] == '+') return padrao;
            long long n = 0;
            const auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), n);
            // The whole text must be used up: "587" passes, "12a" and "5.0" stop early, and a
            // number too large for the type reports an error.
            return (erro == std::errc() && fim == s.data() + s.size()) ? n : padrao;
        }
        default: return padrao;
    }
}

Agenda Agenda::carregar(const Json& j) { return carregar_registro<Agenda>(j, CAMPOS_AGENDA); }
Json Agenda::salvar() const { return salvar_registro(*this, CAMPOS_AGENDA); }
bool Agenda::operator==(const Agenda& o) const { return iguais(*this, o, CAMPOS_AGENDA); }

ConfigEnvio ConfigEnvio::carregar(const Json& j) { return carregar_registro<ConfigEnvio>(j, CAMPOS_ENVIO); }
Json ConfigEnvio::salvar() const { return salvar_registro(*this, CAMPOS_ENVIO); }
bool ConfigEnvio::operator==(const ConfigEnvio& o) const { return iguais(*this, o, CAMPOS_ENVIO); }

ConfigSmtp ConfigSmtp::carregar(const Json& j) { return carregar_registro<ConfigSmtp>(j, CAMPOS_SMTP); }
Json ConfigSmtp::salvar() const {
    if (seguranca != SegurancaSmtp::desconhecida) return salvar_registro(*this, CAMPOS_SMTP);
    // A mode the program does not know has no text of its own to write: the
    // stored one stays as it is.
    ConfigSmtp r = *this;
    // Taking the mode bruto reads as makes the two sides equal in salvar_registro, so the key is
    // not written.
    r.seguranca = carregar(bruto).seguranca;
    return salvar_registro(r, CAMPOS_SMTP);
}
bool ConfigSmtp::operator==(const ConfigSmtp& o) const { return iguais(*this, o, CAMPOS_SMTP); }

Empresa Empresa::carregar(const Json& j) { return carregar_registro<Empresa>(j, CAMPOS_EMPRESA); }
Json Empresa::salvar() const { return salvar_registro(*this, CAMPOS_EMPRESA); }
bool Empresa::operator==(const Empresa& o) const { return iguais(*this, o, CAMPOS_EMPRESA); }

std::string chave_documento(std::string_view documento) { return dorvalen::documento_ou_digitos(documento); }

std::string Empresa::cnpj_num() const { return chave_documento(cnpj); }

std::string Empresa::ambiente_de(Servico servico) const {
    // A stored "" is present and is returned as it is; the service's default applies only when the
    // optional is empty.
    if (ambiente) return *ambiente;
    return std::string(texto_ambiente(servico == Servico::nfse ? Ambiente::homologacao : Ambiente::producao));
}

std::optional<Ambiente> Empresa::ambiente_escolhido(Servico servico) const {
    return ambiente_do_texto(ambiente_de(servico));
}

std::string Empresa::nome_ou_documento() const {
    if (!nome.empty()) return nome;
    if (!cnpj.empty()) return cnpj;
    return "?";
}

Configuracao Configuracao::carregar(const Json& j) {
    Configuracao cfg = carregar_registro<Configuracao>(j, CAMPOS_CONFIG);
    // CAMPOS_CONFIG leaves the companies out, so they are read here. The reminder is corrected
    // after the table has run, because inteiro turns true into 1 day and false into 0.
    if (j.is_object()) {
        if (auto it = j.find("empresas"); it != j.end()) ler(*it, cfg.empresas);
        // true/false is not a number of days: the reminder keeps its default.
        if (auto it = j.find("backup_lembrete_dias"); it != j.end() && it->is_boolean())
            cfg.backup_lembrete_dias = Configuracao{}.backup_lembrete_dias;
    }
    return cfg;
}

// An "empresas" key already in the stored object keeps its place; a new one goes to the end,
// unlike in salvar_todas, which puts it first.
Json Configuracao::salvar() const {
    Json out = salvar_registro(*this, CAMPOS_CONFIG);
    // Always the list of records, so an entry that was not a company is not
    // carried and each company keeps its own unknown keys.
    out["empresas"] = para_json(empresas);
    return out;
}

// Only the top level starts afresh: the companies and smtp still go through their own salvar,
// merged over their own bruto.
Json Configuracao::salvar_todas() const {
    Json out = Json::object();
    out["empresas"] = para_json(empresas);
    CAMPOS_CONFIG([&](const char* chave, auto membro) { out[chave] = para_json(this->*membro); });
    return out;
}

bool Configuracao::operator==(const Configuracao& o) const {
    return empresas == o.empresas && iguais(*this, o, CAMPOS_CONFIG);
}

// ---- stored forms read on behalf of the window and the routines ---------------

Agenda Agenda::sobre(const Agenda& base) const {
    // Without a stored form there are no keys to tell which values were set, so the record counts
    // as a whole.
    if (!bruto.is_object() || bruto.empty()) return *this == Agenda{} ? base : *this;
    // Presence of the key decides, not its value: a stored intervalo_h of 0 still replaces a 6 in
    // `base`. The result carries the bruto of `base`.
    Agenda a = base;
    if (bruto.contains("ativo")) a.ativo = ativo;
    if (bruto.contains("dias")) a.dias = dias;
    if (bruto.contains("inicio")) a.inicio = inicio;
    if (bruto.contains("fim")) a.fim = fim;
    if (bruto.contains("intervalo_h")) a.intervalo_h = intervalo_h;
    return a;
}

// A stored 1e20 is beyond what inteiro accepts and leaves dia at 1; only this form still shows it.
// The reference is tied to this record.
const Json& ConfigEnvio::dia_guardado() const { return valor(bruto, "dia"); }

// Both steps are needed: with the key left in bruto, salvar would see a change and write "", and
// with the member left it would write the month back.
void ConfigEnvio::esquecer_ultimo_envio() {
    ultimo_envio.clear();
    if (bruto.is_object()) bruto.erase("ultimo_envio");
}

SegurancaSmtp seguranca_do_texto(std::string_view texto) {
    if (texto.empty()) return SegurancaSmtp::starttls;
    // The match is exact, so "SSL" is desconhecida. Comparing with texto_seguranca keeps the
    // spellings in one place.
    for (const SegurancaSmtp s : {SegurancaSmtp::starttls, SegurancaSmtp::ssl, SegurancaSmtp::nenhuma})
        if (texto == texto_seguranca(s)) return s;
    return SegurancaSmtp::desconhecida;
}

std::string ConfigSmtp::seguranca_mostrada() const {
    if (seguranca != SegurancaSmtp::desconhecida) return texto_seguranca(seguranca);
    std::string texto;
    // Goes through ler so that a mode stored as a number is shown by its digits.
    ler(valor(bruto, "seguranca"), texto);
    return texto;
}

// Typing "abc" stores "abc" and sets porta to 0. Since bruto reads back as the same number, salvar
// sees no change and keeps the text as typed.
void ConfigSmtp::definir_porta_digitada(const std::string& texto) {
    bruto["porta"] = texto;
    porta = inteiro(Json(texto), 0);
}

std::optional<long long> ConfigSmtp::porta_utilizavel() const {
    if (porta != 0) return porta;
    // A porta of 0 may be the default, a text that is no number, or a real 0, so the stored form
    // settles it. Booleans are turned away first because inteiro would read false as 0.
    const Json& v = valor(bruto, "porta");
    if (v.is_null() || v.is_boolean()) return std::nullopt;
    // A fallback of 0 could not be told from a stored "0"; the type's minimum marks failure
    // instead.
    constexpr long long NADA = std::numeric_limits<long long>::min();
    const long long n = inteiro(v, NADA);
    if (n == NADA) return std::nullopt;
    return n;
}

// The stored form decides, not the member: "465" with a `padrao` of 587 gives 465, and a port set
// only on the member is replaced. As the stored form is then erased, a second call gives `padrao`.
void ConfigSmtp::fixar_porta(long long padrao) {
    constexpr long long NADA = std::numeric_limits<long long>::min();
    const long long n = inteiro(valor(bruto, "porta"), NADA);
    porta = n == NADA ? padrao : n;
    if (bruto.is_object()) bruto.erase("porta");
}

bool Empresa::salvar_senha_ausente() const {
    // An empty bruto means a company built in this run, which is not reported as lacking the key.
    return bruto.is_object() && !bruto.empty() && !bruto.contains("salvar_senha");
}

}  // namespace configuracao
