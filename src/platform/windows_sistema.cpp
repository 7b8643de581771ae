#include "platform/windows_sistema.hpp"
#include "platform/windows_sistema_costura.hpp"

#include <map>
#include <mutex>

#include "base/texto.hpp"
#include "platform/windows_certificados.hpp"
#include "platform/windows_chaves.hpp"
#include "platform/windows_http.hpp"
#include "platform/windows_interno.hpp"

namespace plataforma::win {

namespace {

// A success does not clear it, so it means something only right after a failed call on the same
// thread.
thread_local DWORD ultimo_erro = 0;

struct Biblioteca {
    const char* nome;
    std::map<std::string, void*> funcoes;
};

// The lookup key is the function's own name as text, so the two cannot drift apart. The type is
// lost in the cast; whoever looks it up must cast back to the exact signature.
#define FUNCAO(f) \
    { #f, reinterpret_cast < void*>(&(f)) }

// Built once on first use and constant after that, so the address of an element can serve as its
// module handle.
const std::vector<Biblioteca>& bibliotecas() {
    static const std::vector<Biblioteca> b = {
        {"crypt32",
         {FUNCAO(CertOpenSystemStoreW), FUNCAO(CertCloseStore), FUNCAO(CertEnumCertificatesInStore),
          FUNCAO(CertDuplicateCertificateContext), FUNCAO(CertFreeCertificateContext),
          FUNCAO(CertGetCertificateContextProperty), FUNCAO(CryptAcquireCertificatePrivateKey)}},
        {"ncrypt", {FUNCAO(NCryptSignHash), FUNCAO(NCryptFreeObject)}},
        {"advapi32",
         {FUNCAO(CryptCreateHash), FUNCAO(CryptSetHashParam), FUNCAO(CryptSignHashW), FUNCAO(CryptDestroyHash),
          FUNCAO(CryptReleaseContext)}},
        {"winhttp",
         {FUNCAO(WinHttpOpen), FUNCAO(WinHttpSetTimeouts), FUNCAO(WinHttpSetOption), FUNCAO(WinHttpConnect),
          FUNCAO(WinHttpOpenRequest), FUNCAO(WinHttpSendRequest), FUNCAO(WinHttpReceiveResponse),
          FUNCAO(WinHttpQueryHeaders), FUNCAO(WinHttpQueryDataAvailable), FUNCAO(WinHttpReadData),
          FUNCAO(WinHttpCloseHandle)}},
    };
    return b;
}

#undef FUNCAO

std::mutex trava_sistema;
std::set<std::string> libs_ausentes, funcs_ausentes;
std::map<std::string, int> n_cargas, n_procuras, n_chamadas;

}  // namespace

std::u16string para_utf16(const std::string& utf8) { return interno::para_u16(utf8); }
std::string de_utf16(const char16_t* texto, std::size_t n) { return interno::de_u16(texto, n); }

DWORD GetLastError() { return ultimo_erro; }
void SetLastError(DWORD codigo) { ultimo_erro = codigo; }

void contar_chamada(const char* funcao) {
    std::lock_guard g(trava_sistema);
    ++n_chamadas[funcao];
}

// Case and a final ".dll" do not matter: "WinHTTP.DLL" is looked up as "winhttp". The load is
// counted under that short name even when it fails.
HMODULE LoadLibraryExW(LPCWSTR nome) {
    std::string n = dorvalen::texto::minusculas_ascii(interno::de_u16(nome));
    if (n.size() > 4 && n.substr(n.size() - 4) == ".dll") n.resize(n.size() - 4);
    std::lock_guard g(trava_sistema);
    ++n_cargas[n];
    for (const auto& b : bibliotecas())
        if (n == b.nome && !libs_ausentes.count(n)) return &b;
    ultimo_erro = ERROR_MOD_NOT_FOUND;
    return nullptr;
}

// Finds the module by address, so only handles from LoadLibraryExW match. The lookup is counted
// before it can fail, and nome must not be null because it becomes a map key.
void* GetProcAddress(HMODULE modulo, const char* nome) {
    std::lock_guard g(trava_sistema);
    ++n_procuras[nome];
    for (const auto& b : bibliotecas()) {
        if (&b != modulo) continue;
        auto it = b.funcoes.find(nome);
        if (it != b.funcoes.end() && !funcs_ausentes.count(nome)) return it->second;
    }
    ultimo_erro = ERROR_PROC_NOT_FOUND;
    return nullptr;
}

namespace teste {
// Replaces the whole set, so an empty one brings all libraries back. Names must be in the short
// lowercase form; a module already loaded keeps working.
void definir_bibliotecas_ausentes(std::set<std::string> nomes) {
    std::lock_guard g(trava_sistema);
    libs_ausentes = std::move(nomes);
}
void definir_funcoes_ausentes(std::set<std::string> nomes) {
    std::lock_guard g(trava_sistema);
    funcs_ausentes = std::move(nomes);
}
int carregamentos(const std::string& b) {
    std::lock_guard g(trava_sistema);
    return n_cargas[b];
}
int procuras(const std::string& f) {
    std::lock_guard g(trava_sistema);
    return n_procuras[f];
}
int chamadas(const std::string& f) {
    std::lock_guard g(trava_sistema);
    return n_chamadas[f];
}
// Clears the counts only; hidden libraries and functions stay hidden.
void zerar_contagens() {
    std::lock_guard g(trava_sistema);
    n_cargas.clear();
    n_procuras.clear();
    n_chamadas.clear();
}
}  // namespace teste

}  // namespace plataforma::win
