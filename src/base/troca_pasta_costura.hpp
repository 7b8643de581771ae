#pragma once
// Test seams of a folder's change in steps: a call at every step that a
// crash could follow (each staged file closed, the flush, the journal, each
// rename and removal), and a disk that fills after so many staged bytes.
#include <cstdint>
#include <functional>
#include <optional>

namespace dorvalen {

// `f` runs after every step (empty: nothing runs). A test kills its own
// process there to crash at that very instant.
void _a_cada_passo_da_troca(std::function<void()> f);

// Staged writes fail as a full disk fails them (ENOSPC) once `bytes` more
// bytes were written; none: no limit.
void _limitar_gravacao_da_troca(std::optional<std::uintmax_t> bytes);

}  // namespace dorvalen
