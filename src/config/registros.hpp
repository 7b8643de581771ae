#pragma once
// The records of config.json as typed values. Each record is read from its
// JSON object with `carregar` (a key that is absent keeps the default written
// here, the one place the defaults live) and written back with `salvar`,
// merged over the object it was read from: unknown keys, the key order and
// the stored form of every value the program did not change survive a load
// and a save. Reading never fails; a value of another type reads as the
// member's type allows (texts from numbers, truth from any value, whole
// numbers from texts).
//
//   Configuracao  empresas, pasta_dados, apenas_recebidas, auto_min, dicas,
//                 tutorial_visto, tutorial_empresa_visto, agendas_versao,
//                 smtp, email_entrada, recorrentes_vistos, backup_ultimo,
//                 backup_lembrete_dias, backup_adiado_em (+ cnpj, pfx, senha,
//                 ambiente, salvar_senha of the old one-company file, kept
//                 only as unknown keys)
//   Empresa       nome, cnpj, pfx, cert_tipo, cert_thumb, cert_desc, ambiente,
//                 salvar_senha, uf, baixar_nfse, baixar_nfe, baixar_cte,
//                 agenda, envio, senha (+ _senha_perdida in memory only)
//   Agenda        ativo, dias, inicio, fim, intervalo_h
//   ConfigEnvio   ativo, dia, contador, backup, para_contador, para_backup,
//                 excel (+ ultimo_envio, handed to the monthly routine)
//   ConfigSmtp    preset, host, porta, seguranca, usuario, senha, remetente,
//                 limite_mb
#include <nlohmann/json.hpp>

#include "config/ambiente.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace configuracao {

using Json = nlohmann::ordered_json;

// ---- JSON values as the records read them -----------------------------------

// True for the values that count as "empty": null, false, 0, "", [] and {}.
bool vazio(const Json& v);
// The value under `chave` when `reg` is an object holding it, else null.
const Json& valor(const Json& reg, std::string_view chave);
// A whole number from `v`: an integer as it is, a number with a fraction cut
// towards zero, a text spelling a whole number (blanks around it allowed),
// true/false as 1/0; anything else gives `padrao`.
long long inteiro(const Json& v, long long padrao);

// The key of a CNPJ/CPF as stored or typed, by which companies are compared,
// their passwords and months kept, and their files and tasks named: the
// normalised CNPJ (14 characters, letters upper-cased, the mask dropped) or
// CPF (11 digits) when `documento` has the shape of one
// (`dorvalen::IdFiscal::com_forma_valida`), else its digits, as every key was
// before CNPJs had letters. Only letters A-Z and digits, so it can name a
// file, a task or a row.
std::string chave_documento(std::string_view documento);

// ---- the records -------------------------------------------------------------

// A company's download schedule. What an absent key reads as is not the
// schedule a new company starts with (that is AGENDA_PADRAO of the
// scheduler): an absent or empty record is an inactive one.
struct Agenda {
    bool ativo = false;
    std::vector<int> dias;   // weekday numbers 0 (Monday) to 6, as stored; other entries are dropped
    std::string inicio;      // times as stored; the scheduler checks them
    std::string fim;
    int intervalo_h = 0;     // 1 to 23 hours between runs; anything else reads as 0, once a day
    Json bruto = Json::object();

    static Agenda carregar(const Json& j);
    Json salvar() const;
    bool operator==(const Agenda& o) const;

    // This schedule laid over `base`: each value the stored record held wins,
    // the others come from `base`. A record built in this run (no stored form)
    // is whole: itself, or `base` when it is still the empty record.
    Agenda sobre(const Agenda& base) const;
};

// A company's monthly sending to the accountant.
struct ConfigEnvio {
    bool ativo = false;
    long long dia = 1;
    std::string contador;
    std::string backup;
    bool para_contador = true;
    bool para_backup = false;
    bool excel = true;
    std::string ultimo_envio;  // the last month sent, set by the headless run for the routine
    Json bruto = Json::object();

    static ConfigEnvio carregar(const Json& j);
    Json salvar() const;
    bool operator==(const ConfigEnvio& o) const;

    // The day as the file stored it (null when absent), for a value too large
    // for the member.
    const Json& dia_guardado() const;
    // Drops the last month sent, member and stored form, so a save never writes it.
    void esquecer_ultimo_envio();
};

// How the SMTP connection is protected, stored and shown as "starttls" (the
// plain connection taken into TLS by STARTTLS; an absent or empty value is
// this one), "ssl" (TLS from the first byte) or "nenhuma". Any other stored
// text reads as `desconhecida`: the account check refuses it, and the file
// keeps the text until the user picks a mode.
enum class SegurancaSmtp { starttls, ssl, nenhuma, desconhecida };

// The text of a mode, as config.json stores it and the mail dialog lists it
// ("" for desconhecida, which has none of its own).
constexpr const char* texto_seguranca(SegurancaSmtp s) {
    switch (s) {
        case SegurancaSmtp::starttls: return "starttls";
        case SegurancaSmtp::ssl: return "ssl";
        case SegurancaSmtp::nenhuma: return "nenhuma";
        case SegurancaSmtp::desconhecida: break;
    }
    return "";
}
// The mode a stored or chosen text names: "" is starttls; only the exact
// texts above name the others.
SegurancaSmtp seguranca_do_texto(std::string_view texto);

// The SMTP account of the monthly e-mail (and of the mailbox import).
struct ConfigSmtp {
    std::string preset;
    std::string host;
    long long porta = 0;
    SegurancaSmtp seguranca = SegurancaSmtp::starttls;
    std::string usuario;
    std::string senha;  // plain in memory once opened; protected in the file
    std::string remetente;
    long long limite_mb = 14;  // attachment megabytes one message may carry
    Json bruto = Json::object();

    static ConfigSmtp carregar(const Json& j);
    Json salvar() const;
    bool operator==(const ConfigSmtp& o) const;

    // The port as the user typed it: kept as the stored form (the connection
    // reads it from there) and as the whole number it spells, else 0.
    void definir_porta_digitada(const std::string& texto);
    // The port, when the record has a usable one: the member, or the stored
    // form it was read from ("porta" as a text of a whole number; 0 only when
    // the stored form spells it).
    std::optional<long long> porta_utilizavel() const;
    // Settles the port for saving: the whole number the stored form spells,
    // else `padrao`; the stored form is dropped.
    void fixar_porta(long long padrao);
    // The mode as the dialog shows it: its text, or for a mode the program
    // does not know the text the file holds.
    std::string seguranca_mostrada() const;
};

// Days between backup reminders when the record says nothing usable.
inline constexpr long long BACKUP_DIAS_PADRAO = 15;

// The services whose environment a company chooses: the NFS-e download, the
// NF-e/CT-e download and the fiscal events.
enum class Servico { nfse, dfe, eventos };

// One company.
struct Empresa {
    std::string nome;
    std::string cnpj;  // as stored: normalised by the dialog, possibly masked by hand
    std::string pfx;
    std::string cert_tipo;
    std::string cert_thumb;
    std::string cert_desc;
    // As stored (texto_ambiente's, or a text the program does not know, kept
    // to be shown); absent (or null): each service's own default, see
    // ambiente_de.
    std::optional<std::string> ambiente;
    // The company dialog offers true for a new company; the record builder
    // and the one-company migration read an absent key as false.
    bool salvar_senha = false;
    std::string uf;
    bool baixar_nfse = true;
    bool baixar_nfe = false;
    bool baixar_cte = false;
    Agenda agenda;
    ConfigEnvio envio;
    std::string senha;           // plain in memory once opened
    bool senha_perdida = false;  // the stored password did not open (never written to the file)
    Json bruto = Json::object();

    static Empresa carregar(const Json& j);
    Json salvar() const;
    bool operator==(const Empresa& o) const;

    // chave_documento(cnpj): the company's key (the normalised CNPJ with its
    // letters, or the CPF; the digits of a numeric one).
    std::string cnpj_num() const;
    // The environment the service uses as stored: the stored text, else
    // restricted production for NFS-e and production for NF-e/CT-e and the
    // events.
    std::string ambiente_de(Servico servico) const;
    // The same as a value; nothing when the stored text names no
    // environment.
    std::optional<Ambiente> ambiente_escolhido(Servico servico) const;
    // The company's name, else its stored CNPJ/CPF, else "?".
    std::string nome_ou_documento() const;
    // Read from a stored record that had no salvar_senha key.
    bool salvar_senha_ausente() const;
};

// Keys of the company record as the main window writes it, in order.
inline constexpr const char* CHAVES_EMPRESA[] = {
    "nome",      "cnpj",        "pfx",        "cert_tipo",  "cert_thumb",
    "cert_desc", "ambiente",    "salvar_senha", "uf",       "baixar_nfse",
    "baixar_nfe", "baixar_cte", "agenda",     "envio",      "senha"};

// The in-memory mark of a company whose stored password did not open.
inline constexpr const char* SENHA_PERDIDA = "_senha_perdida";

// The whole file.
struct Configuracao {
    std::vector<Empresa> empresas;
    std::string pasta_dados;  // the loaders fill the default folder when absent
    bool apenas_recebidas = true;
    long long auto_min = 0;
    bool dicas = true;
    bool tutorial_visto = false;
    bool tutorial_empresa_visto = false;
    std::string agendas_versao;
    ConfigSmtp smtp;
    bool email_entrada = false;
    std::vector<std::string> recorrentes_vistos;
    std::string backup_ultimo;
    long long backup_lembrete_dias = BACKUP_DIAS_PADRAO;
    std::string backup_adiado_em;
    Json bruto = Json::object();

    // A record that is not an object reads as an empty one; company entries
    // that are not objects are left out.
    static Configuracao carregar(const Json& j);
    Json salvar() const;
    // Every key in the file's order (empresas first), each from its typed
    // value alone: the stored forms and unknown keys are not carried.
    Json salvar_todas() const;
    bool operator==(const Configuracao& o) const;
};

}  // namespace configuracao
