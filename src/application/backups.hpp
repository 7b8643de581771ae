#pragma once
// The backup commands' rules without Tk: where a manual backup may not be
// saved, and the sentence the start-up clean-up of the pre-update backups
// shows.
#include <string>

namespace aplicacao {

// Whether `destino` lies in `pasta` or below it, whole folder names compared
// (links resolved as far as the paths exist, "." and ".." taken out). An
// empty `pasta` holds nothing.
bool dentro_da_pasta(const std::string& destino, const std::string& pasta);
// The text of the clean-up's message for `liberado` bytes; empty when it
// freed 1 GiB or less.
std::string aviso_limpeza(unsigned long long liberado);

}  // namespace aplicacao
