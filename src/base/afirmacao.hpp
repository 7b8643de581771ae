#pragma once
// DORVALEN_ASSERT(cond): an invariant the code relies on (the thread that
// owns a handle, a state a function is only called in). When it does not
// hold, the program writes where and what to standard error and aborts, so
// a test or a debug run stops at the fault instead of at a misleading error
// later. Compiled in when DORVALEN_ASSERTS is defined (Debug and the test
// builds); in a Release build the condition is not evaluated.
//
// A message goes into the condition: DORVALEN_ASSERT(!lote_ && "why").

namespace dorvalen::detalhe {
[[noreturn]] void falha_afirmacao(const char* condicao, const char* arquivo, int linha, const char* funcao) noexcept;
}  // namespace dorvalen::detalhe

#if defined(DORVALEN_ASSERTS)
#define DORVALEN_ASSERT(cond) \
    ((cond) ? static_cast<void>(0) : ::dorvalen::detalhe::falha_afirmacao(#cond, __FILE__, __LINE__, __func__))
#else
// Still names the condition (unevaluated), so a variable used only here is
// not reported as unused.
#define DORVALEN_ASSERT(cond) static_cast<void>(sizeof(!(cond)))
#endif
