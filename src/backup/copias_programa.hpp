#pragma once
// Copies of the program folder kept before each update, and the way back to
// one: a fixed helper program, started from an argument vector, waits for
// this process to end, copies the chosen copy over the program folder and
// starts the program again.
#include "base/chamadas.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace atualizador {

// The program's executable, by whose presence a folder counts as a copy.
inline constexpr const char* NOME_EXECUTAVEL = "dorvalen";
// The helper that puts a copy back, installed beside the program.
inline constexpr const char* NOME_AJUDANTE_VOLTAR = "dorvalen-voltar-versao";

struct CopiaPrograma {
    std::string pasta;   // full path of the copy's folder
    std::string versao;  // the name without its first character, up to the first "_"
    std::string quando;  // the rest after that "_" ("20260512_143005"); empty without one
    std::string nome;    // the folder's name
    bool operator==(const CopiaPrograma&) const = default;
};

// "Dorvalen_backup" in the local application-data folder (LOCALAPPDATA),
// else in the home folder. Creates nothing.
std::filesystem::path pasta_backups_programa();

// Copies `origem` (the program folder) into a new copy
// "v<VERSAO>_<YYYYMMDD_HHMMSS>", under a temporary name renamed when the copy
// is whole (a failed copy is removed and never listed), then keeps the newest
// MAX_BACKUPS_PROGRAMA. Returns the copy's path. Failures reach the caller.
std::string backup_programa(const dorvalen::FuncaoLog& log = {},
                            const std::filesystem::path& origem = {});

// The copies, newest first; empty when the folder does not exist.
std::vector<CopiaPrograma> listar_backups_programa();

// Starts the helper for `copia` and logs the line; the caller then closes the
// window so that this process ends. Throws dorvalen::Erro when the helper
// cannot be started (nothing was changed then). `programa`: the program
// folder (empty: pasta_programa()).
void restaurar(const CopiaPrograma& copia, const dorvalen::FuncaoLog& log = {},
               const std::filesystem::path& programa = {});

// The helper's own work: waits while process `pid` lives (`pausa` between
// looks), copies `copia` over `programa` (every file overwritten, two more
// tries a second apart for one that fails, files the copy lacks left in
// place), then starts `executavel` detached. Returns 0, or 1 when some file
// could not be copied (the program is started all the same).
int voltar_versao(long pid, const std::filesystem::path& copia, const std::filesystem::path& programa,
                  const std::filesystem::path& executavel);

}  // namespace atualizador
