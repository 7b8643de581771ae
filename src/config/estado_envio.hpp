#pragma once
// envio_estado.json of the data folder: the last month sent per company
// (its key, Empresa::cnpj_num -> "YYYY-MM"; for a numeric CNPJ/CPF its
// digits). The window, its e-mail settings and the headless run all record
// through `registrar_envios`, which holds a lock file, reads the file again,
// keeps the later month of each key and replaces the file by a rename, so
// two writers lose no month and a crash never leaves a file cut short. Keys
// are kept as given.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "config/registros.hpp"

namespace configuracao {

inline constexpr const char* ARQ_ESTADO_ENVIO = "envio_estado.json";

// The state of the folder; a missing, unreadable, non-UTF-8 or non-JSON file,
// and JSON that is not an object, read as {}. A leading byte-order mark is
// skipped.
Json ler_estado_envio(const std::filesystem::path& pasta_dados);

// The same for a routine about to send: a file whose JSON is not an object
// raises dorvalen::Erro ("envio_estado.json não contém um objeto JSON."),
// so a state that is not ours is not taken for "nothing sent yet".
Json ler_estado_envio_exigindo_objeto(const std::filesystem::path& pasta_dados);

// The month of a company in a state read above, or "".
std::string mes_enviado(const Json& estado, const std::string& digitos);

// Records the months; raises dorvalen::Erro when the folder or the file
// cannot be written (the old file then stays as it was).
void registrar_envios(const std::filesystem::path& pasta_dados,
                      const std::vector<std::pair<std::string, std::string>>& enviados);

// The layout as written: one member per line, indented by one blank,
// non-ASCII as is; {} when empty.
std::string texto_estado_envio(const Json& estado);

}  // namespace configuracao
