#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <string_view>

namespace nfse_core {

// Whether the walk of the data folder leaves out a file or folder: `rel` is
// its path relative to the data folder ("/" separators).
bool _fora_do_backup(std::string_view rel, bool pasta, bool incluir_certs);

}  // namespace nfse_core
