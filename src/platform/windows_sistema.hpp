#pragma once
// The loader and the per-thread last error of our Windows stand-ins. The
// certificate code binds the functions it calls by library and name, as it would
// on Windows, and reads the error code of the latest failed call from here.
#include <functional>
#include <set>
#include <string>

#include "platform/windows_tipos.hpp"

namespace plataforma::win {

// The calling thread's last error, as the latest stand-in call left it.
DWORD GetLastError();
void SetLastError(DWORD codigo);

// A loaded library ("crypt32", "ncrypt", "advapi32", "winhttp"); null with last
// error ERROR_MOD_NOT_FOUND when there is no such library.
using HMODULE = const void*;
HMODULE LoadLibraryExW(LPCWSTR nome);
// The address of an exported function, null with ERROR_PROC_NOT_FOUND.
void* GetProcAddress(HMODULE modulo, const char* nome);

// Text as the wide-character calls take it (UTF-16, and back to UTF-8).
std::u16string para_utf16(const std::string& utf8);
std::string de_utf16(const char16_t* texto, std::size_t n = std::string::npos);

}  // namespace plataforma::win
