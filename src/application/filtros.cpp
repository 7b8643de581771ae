/*
 * Turns what the filter bar holds into the record used to query the notes. `filtros_atuais`
 * converts both dates first and gives up if either is invalid, then maps the shown labels, the
 * company choice and the search text to their stored forms. Company choices are built and read
 * back by the same function, so a label and its company are matched by position in one list.
 */
#include "application/filtros.hpp"
#include "application/filtros_interno.hpp"

#include <array>
#include <map>

#include "application/constantes.hpp"
#include "base/identificadores.hpp"
#include "base/texto.hpp"

namespace aplicacao {

namespace texto = dorvalen::texto;

bool tecla_sem_mascara(std::string_view k) {
    static constexpr std::array<std::string_view, 11> TECLAS{"Left", "Right",   "Up",        "Down",     "Home",     "End",
                                                             "Tab",  "Shift_L", "Shift_R", "Control_L", "Control_R"};
    for (auto t : TECLAS)
        if (t == k) return true;
    return false;
}

std::string mascara_data(std::string_view s) {
    std::string d = texto::so_digitos(s);
    if (d.size() > 8) d.resize(8);
    if (d.size() > 4) return d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d.substr(4);
    if (d.size() > 2) return d.substr(0, 2) + "/" + d.substr(2);
    return d;
}

namespace {

// Compares against the ASCII range, so the result does not depend on the locale and a negative
// `char` is simply no digit.
bool digito(char c) { return c >= '0' && c <= '9'; }

// One run of 1..max ASCII digits at `i`; advances `i`.
std::optional<int> ler_numero(std::string_view s, std::size_t& i, std::size_t min, std::size_t max) {
    std::size_t j = i;
    int v = 0;
    while (j < s.size() && digito(s[j]) && j - i < max) v = v * 10 + (s[j++] - '0');
    // A longer run is refused, not split: with `max` 2, "123" stops after "12", sees the "3" and
    // gives none. `i` moves only on success.
    if (j - i < min || (j < s.size() && digito(s[j]))) return std::nullopt;
    i = j;
    return v;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool bissexto(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }

int dias_no_mes(int a, int m) {
    static constexpr int DIAS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && bissexto(a) ? 29 : DIAS[m - 1];
}

std::string dois(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

std::optional<std::string> _data_ui_para_iso(std::optional<std::string_view> txt) {
    const std::string s = texto::strip(txt.value_or(""));
    if (s.empty()) return std::string();
    std::size_t i = 0;
    auto dia = ler_numero(s, i, 1, 2);
    // The bounds test must come before `s[i++]`, which reads the separator and steps past it in
    // one go.
    if (!dia || i >= s.size() || s[i++] != '/') return std::nullopt;
    auto mes = ler_numero(s, i, 1, 2);
    if (!mes || i >= s.size() || s[i++] != '/') return std::nullopt;
    auto ano = ler_numero(s, i, 4, 4);
    if (!ano || i != s.size()) return std::nullopt;
    // The month range is tested before `dias_no_mes`, which indexes its table with `m - 1`.
    // "29/02/2023" fails here because that February has 28 days.
    if (*ano < 1 || *mes < 1 || *mes > 12 || *dia < 1 || *dia > dias_no_mes(*ano, *mes)) return std::nullopt;
    std::string a = std::to_string(*ano);
    // Pads years below 1000, as `to_string` drops leading zeros: "0026" is read as 26 and written
    // back as "0026".
    a.insert(0, 4 - a.size(), '0');
    return a + "-" + dois(*mes) + "-" + dois(*dia);
}

std::vector<std::string> opcoes_filtro_empresa(const std::vector<Empresa>& empresas) {
    auto nome = [](const Empresa& e) { return e.nome.empty() ? e.cnpj : e.nome; };
    std::map<std::string, int> vezes;
    // Names are counted in a first pass, so the first company of a shared name gets its document
    // added too, not just the later ones.
    for (const Empresa& e : empresas) ++vezes[nome(e)];
    std::vector<std::string> r{std::string(EMPRESA_TODAS)};
    for (const Empresa& e : empresas) {
        std::string n = nome(e);
        if (vezes[n] > 1) n += " — " + dorvalen::mascarar_documento(e.cnpj);
        r.push_back(std::move(n));
    }
    return r;
}

std::optional<std::string> empresa_da_opcao(const std::vector<Empresa>& empresas, std::string_view opcao) {
    if (opcao.empty() || opcao == EMPRESA_TODAS) return std::nullopt;
    const auto opcoes = opcoes_filtro_empresa(empresas);
    // Entry 0 is "Todas", so choice `i` belongs to `empresas[i - 1]`. The list must therefore be
    // the one the choices were made from, in the same order.
    for (std::size_t i = 1; i < opcoes.size(); ++i)
        if (opcoes[i] == opcao) return empresas[i - 1].cnpj_num();
    return std::nullopt;
}

std::string texto_da_busca(std::string_view digitado) {
    std::string t = texto::strip(digitado);
    if (auto id = dorvalen::IdFiscal::ler(t)) return id->texto();
    if (auto chave = dorvalen::ChaveAcesso::ler(t)) return chave->texto();
    return t;
}

std::optional<nfse_core::FiltroNotas> filtros_atuais(const EstadoApp& e) {
    const auto ini = _data_ui_para_iso(e.f_ini);
    const auto fim = _data_ui_para_iso(e.f_fim);
    if (!ini || !fim) return std::nullopt;
    nfse_core::FiltroNotas f;
    // A label not found in the table gives an empty field instead of failing the whole filter.
    f.papel = std::string(valor_do_rotulo(PAPEIS_UI, e.f_papel).value_or(""));
    f.data_ini = *ini;
    f.data_fim = *fim;
    f.texto = texto_da_busca(e.f_busca);
    f.empresa = empresa_da_opcao(e.config.empresas, e.f_empresa).value_or("");
    f.modelo = std::string(valor_do_rotulo(MODELOS_UI, e.f_modelo).value_or(""));
    return f;
}

}  // namespace aplicacao
