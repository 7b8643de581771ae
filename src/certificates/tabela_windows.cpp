/*
 * Binds the Windows functions the program uses at run time and shares them as one table for the
 * whole process. The first call of _win() loads four libraries and resolves every entry; later
 * calls return the same table without locking. The table is published only when complete, so
 * callers never see a half-filled one. _erro() turns the last Windows error into an exception and
 * has to be called right after the call that failed.
 */
#include "certificates/tabela_windows.hpp"
#include "certificates/tabela_windows_costura.hpp"
#include "certificates/tabela_windows_interno.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "config/ajustes.hpp"

namespace certificado {

namespace {

class CategoriaWindows : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    // std::error_code stores an int, so codes above INT_MAX are held as negative numbers. The cast
    // back prints -2146893802 as 2148073494, the form Windows uses.
    std::string message(int c) const override { return "erro do Windows " + std::to_string(static_cast<win::DWORD>(c)); }
};

const std::error_category& categoria_windows() {
    // Error categories are compared by address, so all errors must refer to this single object.
    static const CategoriaWindows c;
    return c;
}

// Null until a table is complete. W_LOCK covers building and forgetting it; reading it needs no
// lock.
std::atomic<const TabelaWindows*> W{nullptr};
std::mutex W_LOCK;
// Tables a test made the next call forget: references handed out earlier may
// still point into them, so they are kept (and stay reachable) until exit.
std::vector<std::unique_ptr<const TabelaWindows>> W_ESQUECIDAS;

// Fails with an exception rather than a null module. The libraries are never unloaded, since the
// table's pointers lead into them.
win::HMODULE carregar(const char16_t* nome, const char* rotulo) {
    win::HMODULE m = win::LoadLibraryExW(nome);
    if (!m)
        throw ErroWindows(std::string("Não foi possível carregar a biblioteca do Windows ") + rotulo + " (código " +
                              std::to_string(win::GetLastError()) + ")",
                          win::GetLastError());
    return m;
}

// F is deduced from the table's field, so the untyped address is cast to exactly that field's
// type. A missing function throws, which leaves no null entry to be called later.
template <class F>
void ligar(F& destino, win::HMODULE modulo, const char* biblioteca, const char* nome) {
    void* p = win::GetProcAddress(modulo, nome);
    if (!p)
        throw ErroWindows(std::string("A biblioteca do Windows ") + biblioteca + " não tem a função " + nome +
                              " (código " + std::to_string(win::GetLastError()) + ")",
                          win::GetLastError());
    destino = reinterpret_cast<F>(p);
}

// The field name doubles as the exported name: for WinHttpOpen it fills t->wh.WinHttpOpen from the
// export "WinHttpOpen". It relies on a local variable named t.
#define LIGAR(grupo, modulo, biblioteca, f) ligar(t->grupo.f, modulo, biblioteca, #f)

// Runs with W_LOCK held. If a library or function is missing, the unique_ptr discards the partial
// table and the exception reaches the caller of _win().
const TabelaWindows* construir() {
    win::HMODULE crypt32 = carregar(u"crypt32", "crypt32");
    win::HMODULE ncrypt = carregar(u"ncrypt", "ncrypt");
    win::HMODULE advapi32 = carregar(u"advapi32", "advapi32");
    win::HMODULE winhttp = carregar(u"winhttp", "winhttp");
    auto t = std::make_unique<TabelaWindows>();
    LIGAR(c32, crypt32, "crypt32", CertOpenSystemStoreW);
    LIGAR(c32, crypt32, "crypt32", CertCloseStore);
    LIGAR(c32, crypt32, "crypt32", CertEnumCertificatesInStore);
    LIGAR(c32, crypt32, "crypt32", CertDuplicateCertificateContext);
    LIGAR(c32, crypt32, "crypt32", CertFreeCertificateContext);
    LIGAR(c32, crypt32, "crypt32", CertGetCertificateContextProperty);
    LIGAR(c32, crypt32, "crypt32", CryptAcquireCertificatePrivateKey);
    LIGAR(ncr, ncrypt, "ncrypt", NCryptSignHash);
    LIGAR(ncr, ncrypt, "ncrypt", NCryptFreeObject);
    LIGAR(adv, advapi32, "advapi32", CryptCreateHash);
    LIGAR(adv, advapi32, "advapi32", CryptSetHashParam);
    LIGAR(adv, advapi32, "advapi32", CryptSignHashW);
    LIGAR(adv, advapi32, "advapi32", CryptDestroyHash);
    LIGAR(adv, advapi32, "advapi32", CryptReleaseContext);
    LIGAR(wh, winhttp, "winhttp", WinHttpOpen);
    LIGAR(wh, winhttp, "winhttp", WinHttpSetTimeouts);
    LIGAR(wh, winhttp, "winhttp", WinHttpSetOption);
    LIGAR(wh, winhttp, "winhttp", WinHttpConnect);
    LIGAR(wh, winhttp, "winhttp", WinHttpOpenRequest);
    LIGAR(wh, winhttp, "winhttp", WinHttpSendRequest);
    LIGAR(wh, winhttp, "winhttp", WinHttpReceiveResponse);
    LIGAR(wh, winhttp, "winhttp", WinHttpQueryHeaders);
    LIGAR(wh, winhttp, "winhttp", WinHttpQueryDataAvailable);
    LIGAR(wh, winhttp, "winhttp", WinHttpReadData);
    LIGAR(wh, winhttp, "winhttp", WinHttpCloseHandle);
    // Our HTTPS stand-in trusts the system's roots plus the program's extra ones.
    win::definir_fonte_raizes([] { return ajustes::ca_bundle(); });
    // Passed as a function rather than a value, so the setting is read when the limit is asked
    // for.
    win::definir_fonte_limite([] { return ajustes::limite_resposta(); });
    return t.release();  // lives until the process ends
}

#undef LIGAR

}  // namespace

// The code goes into the standard error_code as an int and is also kept unsigned in codigo_, so
// its original value is not lost.
ErroWindows::ErroWindows(const std::string& mensagem, win::DWORD codigo)
    : ErroSistema(std::error_code(static_cast<int>(codigo), categoria_windows()), mensagem), codigo_(codigo) {}

const TabelaWindows& _win() {
    if (const TabelaWindows* t = W.load(std::memory_order_acquire)) return *t;
    std::lock_guard<std::mutex> trava(W_LOCK);
    // Checked again because another thread may have built the table while this one waited for the
    // lock. If construir() throws, W stays null and the next call tries again.
    if (const TabelaWindows* t = W.load(std::memory_order_acquire)) return *t;
    const TabelaWindows* t = construir();
    // The release store pairs with the acquire load above: a thread that sees the pointer also
    // sees the filled table.
    W.store(t, std::memory_order_release);
    return *t;
}

ErroWindows _erro(const std::string& msg) {
    // Taken before the message is built, so that work cannot change the code. With code 5, "X
    // falhou" becomes "X falhou (código 5)".
    const win::DWORD codigo = _win().ultimo_erro();
    return ErroWindows(msg + " (código " + std::to_string(codigo) + ")", codigo);
}

void _esquecer_win_para_teste() {
    std::lock_guard<std::mutex> trava(W_LOCK);
    // The next _win() then builds a new table. When none was built yet, there is nothing to keep.
    if (const TabelaWindows* velha = W.exchange(nullptr, std::memory_order_acq_rel)) W_ESQUECIDAS.emplace_back(velha);
}

}  // namespace certificado
