#pragma once
// The command a company's scheduled task runs (the program with "--auto",
// "--empresa" and the company's key), its Windows-style command line, and
// the command file written beside the program for each company.
#include "config/registros.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agendador {

// The company's name for messages: its `nome`, else its `cnpj` as stored,
// else "?".
std::string nome_da_empresa(const configuracao::Empresa& empresa);

// `txt` with every control character (CR, LF, tab, C1 controls…) replaced by
// a blank, so a name cannot start a new line where it is written.
std::string sem_controles(std::string_view txt);

// The arguments joined by the Windows command-line convention (the one the
// system's standard argument parser splits back): blanks between them, double
// quotes round an argument that is empty or holds a blank or a tab, a quote
// escaped with a backslash and the backslashes before it doubled.
std::string linha_de_comando(const std::vector<std::string>& argumentos);

// Whether `caminho` names an executable regular file.
bool programa_existe(const std::filesystem::path& caminho);

struct Comando {
    std::string programa;
    std::vector<std::string> argumentos;  // "--auto", "--empresa", the company's key
};

// The run command of a company (`cnpj` in any form; its key,
// configuracao::chave_documento, goes on the line: letters A-Z and digits).
// In a Store package the program is the package's app execution alias under
// LOCALAPPDATA.
Comando comando_execucao(std::string_view cnpj);

// Writes "<pasta_base>/agendamentos/<key>_<name>.bat" (Windows-1252, CR LF
// after every line) and returns its path. Failures are raised.
std::filesystem::path gravar_bat(const configuracao::Empresa& empresa, const std::filesystem::path& pasta_base);

// Bytes of `txt` in Windows-1252; a character the code page lacks becomes "?".
std::string para_cp1252(std::string_view txt);

}  // namespace agendador
