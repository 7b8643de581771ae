#pragma once
// config.json and its copy config.json.bak: where they are, how they are
// read (with the fallback to the copy, the migration of the old one-company
// file and the defaults) and how they are written (passwords protected, the
// previous file kept as the copy, companies never replaced by none).
#include "config/registros.hpp"
#include "base/erros.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace configuracao {

// The folders and files, from the home folder at the time of the call.
std::filesystem::path PASTA_CONFIG();        // ~/.dorvalen
std::filesystem::path ARQ_CONFIG();          // ~/.dorvalen/config.json
std::filesystem::path ARQ_CONFIG_BAK();      // ~/.dorvalen/config.json.bak
std::filesystem::path PASTA_DADOS_PADRAO();  // ~/Dorvalen_Dados

// Writing the configuration failed (the folder or the file); what() is the
// message for the user.
class ErroGravacao : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

// What reading one JSON file gave.
struct LeituraJson {
    std::optional<Json> valor;  // the parsed value, of any JSON type; callers check for an object
    bool ausente = false;       // the file does not exist (not a fault)
    std::string motivo;         // otherwise, why it could not be used, in Portuguese
};

// Reads and parses one JSON file. No value when it is missing, unreadable,
// not UTF-8 (for example cut in the middle of an accented letter) or not
// valid JSON. A leading UTF-8 byte-order mark is skipped.
LeituraJson ler_json(const std::filesystem::path& caminho);
// The value of ler_json alone.
std::optional<Json> _ler(const std::filesystem::path& caminho);

// The file text of a record: two-space indentation, one member or element
// per line, ": " between key and value, non-ASCII characters as themselves,
// [] and {} for empty lists and objects, CR LF line ends, no line end after
// the closing brace.
std::string formatar(const Json& registro);

// Whether the stored object `arquivo` has a non-empty company list.
bool tem_empresas(const Json& arquivo);

// The company record that the old one-company file (top-level cnpj, pfx,
// senha, ambiente, salvar_senha of the stored object `arquivo`) stands for,
// keys in this order: nome "Empresa 1", cnpj, pfx (default ""), senha
// (default ""), ambiente (default "producao_restrita"), salvar_senha
// (default false). The password is taken as stored (not opened).
Json empresa_do_arquivo_antigo(const Json& arquivo);

// The configuration, on each call a new record:
//  - config.json, or when it has no companies, config.json.bak when that one
//    has companies (the whole copy is used);
//  - the old one-company file becomes a list of one company "Empresa 1";
//  - missing keys get their defaults (empresas [], pasta_dados
//    PASTA_DADOS_PADRAO, apenas_recebidas true, auto_min 0, dicas true,
//    tutorial_visto false, tutorial_empresa_visto false, backup_ultimo "",
//    backup_lembrete_dias 15, backup_adiado_em "", smtp {});
//  - every password opened (a company whose password does not open gets
//    "_senha_perdida": true).
// A file whose top level is not an object counts as missing; company
// entries that are not objects are dropped and an smtp that is not an object
// reads as {}. Never writes and never fails. The record's `bruto` holds the
// object so completed, so a save keeps its unknown keys and their order.
Configuracao carregar_config();

// The configuration as a run without the window (the scheduler's "--auto")
// reads it, on each call a new record:
//  - config.json, or when it has no companies, config.json.bak when that one
//    has companies (the whole copy is used);
//  - the old one-company file becomes a list of one company "Empresa 1"
//    (without its salvar_senha);
//  - only empresas ([]), pasta_dados (PASTA_DADOS_PADRAO) and
//    apenas_recebidas (true) are filled when absent;
//  - the companies' passwords opened (the SMTP password stays protected);
//    the passwords in clear are wiped from everything read but the record.
// A missing file reads as empty, and so does a damaged one (cut short, not
// UTF-8, not JSON), which also sets `problema` (when given, else cleared) to
// "config.json ilegível: <why>; usando config.json.bak" when the copy stood
// in, "config.json ilegível: <why> e não há cópia" when it could not. Never
// writes. Raises dorvalen::Erro for a file (config.json, or the copy it
// looked at) whose top level is not an object, and segredos::ErroRegistro
// for a company entry that is not an object.
Configuracao carregar_config_headless(std::string* problema = nullptr);

// What a save does when `cfg` has no companies.
enum class SemEmpresas {
    // The guard against losing the companies: when config.json has
    // companies, nothing is written (silently).
    preservar,
    // The user removed the last company: the empty list is written, and the
    // copy follows, so the removed company does not come back from it.
    remocao_intencional,
};

// Writes `cfg` (its `salvar()` object) to config.json, its passwords
// protected; `cfg` itself is not changed. Before a save with companies over an existing file, that file's
// record, passwords protected, becomes config.json.bak. Files are written
// whole under a temporary name and then put in place, mode 0600; the folder
// is made 0700. Throws ErroGravacao when the folder or config.json cannot
// be written; problems with the copy are ignored.
void salvar_config(const Configuracao& cfg, SemEmpresas sem_empresas = SemEmpresas::preservar);

}  // namespace configuracao
