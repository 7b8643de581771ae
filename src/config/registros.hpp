#pragma once
// The records of config.json. They stay JSON objects (key order and unknown
// keys survive a load and a save); these accessors read one key with the
// fallback the program uses when it is absent or of another type. None of
// them fails.
//
//   Configuracao  the whole file: empresas, pasta_dados, apenas_recebidas,
//                 auto_min, dicas, tutorial_visto, tutorial_empresa_visto,
//                 agendas_versao, smtp, email_entrada, recorrentes_vistos,
//                 backup_ultimo, backup_lembrete_dias, backup_adiado_em
//                 (+ cnpj, pfx, senha, ambiente, salvar_senha of the old
//                 one-company file)
//   Empresa       nome, cnpj, pfx, cert_tipo, cert_thumb, cert_desc, ambiente,
//                 salvar_senha, uf, baixar_nfse, baixar_nfe, baixar_cte,
//                 agenda, envio, senha (+ _senha_perdida in memory only)
//   Agenda        ativo, dias, inicio, fim, intervalo_h
//   ConfigEnvio   ativo, dia, contador, backup, para_contador, para_backup, excel
//   ConfigSmtp    preset, host, porta, seguranca, usuario, senha, remetente
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace configuracao {

using Json = nlohmann::ordered_json;
using Configuracao = Json;
using Empresa = Json;
using Agenda = Json;
using ConfigEnvio = Json;
using ConfigSmtp = Json;

// Keys of the company record as the main window writes it, in order.
inline constexpr const char* CHAVES_EMPRESA[] = {
    "nome",      "cnpj",        "pfx",        "cert_tipo",  "cert_thumb",
    "cert_desc", "ambiente",    "salvar_senha", "uf",       "baixar_nfse",
    "baixar_nfe", "baixar_cte", "agenda",     "envio",      "senha"};

// The in-memory mark of a company whose stored password did not open.
inline constexpr const char* SENHA_PERDIDA = "_senha_perdida";

// True for the values that count as "empty": null, false, 0, "", [] and {}.
bool vazio(const Json& v);

// The value under `chave` when `reg` is an object holding it, else null.
const Json& valor(const Json& reg, std::string_view chave);

// The text under `chave`; `padrao` when absent, null or not text.
std::string texto(const Json& reg, std::string_view chave, std::string_view padrao = {});
// Whether the value under `chave` is set (not empty); `padrao` when absent.
bool booleano(const Json& reg, std::string_view chave, bool padrao);
// A whole number from `v`: an integer as it is, a number with a fraction cut
// towards zero, a text spelling a whole number (blanks around it allowed),
// true/false as 1/0; anything else gives `padrao`.
long long inteiro(const Json& v, long long padrao);
long long inteiro(const Json& reg, std::string_view chave, long long padrao);

// ---- Configuracao ----------------------------------------------------------

// The company list; an empty list when absent or not a list.
const Json& empresas(const Configuracao& cfg);
// True when `empresas` is a non-empty list.
bool tem_empresas(const Configuracao& cfg);
std::string pasta_dados(const Configuracao& cfg);  // "" when absent (the loader fills the default)
bool apenas_recebidas(const Configuracao& cfg);    // true when absent
long long auto_min(const Configuracao& cfg);       // 0 when absent or unreadable
// Days between backup reminders: 15 when absent or not a whole number.
long long backup_lembrete_dias(const Configuracao& cfg);
// The SMTP record; an empty record when absent or not an object.
const Json& smtp(const Configuracao& cfg);

// ---- Empresa ----------------------------------------------------------------

// The digits of the company's cnpj: its key everywhere.
std::string cnpj_num(const Empresa& emp);
// True when the stored password failed to open at load time.
bool senha_perdida(const Empresa& emp);

// ---- ConfigEnvio (monthly sending) -----------------------------------------
// Defaults: ativo false, dia 1, contador "", backup "", para_contador true,
// para_backup false, excel true.
bool envio_ativo(const ConfigEnvio& env);
long long envio_dia(const ConfigEnvio& env);
bool envio_para_contador(const ConfigEnvio& env);
bool envio_para_backup(const ConfigEnvio& env);
bool envio_excel(const ConfigEnvio& env);

}  // namespace configuracao
