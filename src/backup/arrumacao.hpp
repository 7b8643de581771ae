#pragma once
// What a start of the program puts right before it reads its configuration
// or a data folder: a restore that was cut short (finished when it had
// passed its point of no return, else undone), and the temporaries that
// killed runs of the program left behind (configuration saves, backups in
// progress with their database copies).
#include "base/chamadas.hpp"

#include <filesystem>

namespace nfse_core {

// Recovers, each under the folder's exclusive lock (a folder in use is left
// to its holder), the data folders named by the configurations a restore
// left staged beside `config_path`, by `config_path` itself, and `pasta`
// when given; then removes the orphan temporaries beside `config_path` and
// those of backups that were killed. One line of `log` for each thing done
// (nothing when there was nothing to do); never raises.
void arrumar_ao_iniciar(const std::filesystem::path& config_path, const std::filesystem::path& pasta,
                        const dorvalen::FuncaoLog& log);

}  // namespace nfse_core
