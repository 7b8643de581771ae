/*
 * Hands out private keys as opaque handles and signs ready-made digests with them, in the manner
 * of both Windows key APIs. CryptAcquireCertificatePrivateKey turns a certificate context into a
 * key handle marked CNG or CAPI, and the calls of one family refuse handles of the other. A CNG
 * key signs in one call; a CAPI key goes through a hash object that is created, given its value,
 * signed and destroyed. Handles index two maps under one mutex, while the signing itself runs
 * outside it on shared ownership.
 */
#include "platform/windows_chaves.hpp"
#include "platform/windows_chaves_costura.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows_interno.hpp"
#include "platform/windows_sistema.hpp"

namespace plataforma::win {

namespace {

using interno::Pkey;

// Shared between the handle map and the hash objects made from it, so releasing the handle does
// not pull the key from under a hash. `entrada` is kept to ask about the token again when signing.
struct Chave {
    Pkey pkey;
    bool cng = true;
    DWORD key_spec = CERT_NCRYPT_KEY_SPEC;
    bool sha256 = true;
    std::shared_ptr<const interno::Entrada> entrada;
};

// `valor` stays empty until CryptSetHashParam fills it, and CryptSignHashW uses that to refuse a
// hash with no value.
struct Hash {
    std::shared_ptr<Chave> chave;
    DWORD alg = 0;
    std::vector<std::uint8_t> valor;
};

// Guards both maps and the handle counter. It is not recursive, so achar_chave must not be called
// while holding it.
std::mutex trava_chaves;
std::map<ULONG_PTR, std::shared_ptr<Chave>> chaves;
std::map<ULONG_PTR, Hash> hashes;
// Handles are wider than 32 bits on purpose: they must reach the calls whole.
ULONG_PTR proximo = (ULONG_PTR{1} << 32) + 0x1000;

// The caller holds trava_chaves. Keys and hashes draw from the same counter, so a hash handle
// never matches a key handle; the first one given out is 0x100001010.
ULONG_PTR novo_handle() { return proximo += 0x10; }

// Returns shared ownership, so the key stays usable if another thread frees the handle during a
// signature.
std::shared_ptr<Chave> achar_chave(ULONG_PTR h) {
    std::lock_guard g(trava_chaves);
    auto it = chaves.find(h);
    return it == chaves.end() ? nullptr : it->second;
}

// The match is exact and case-sensitive; null means the algorithm is not supported.
const EVP_MD* md_por_nome(const std::string& n) {
    if (n == "SHA1") return EVP_sha1();
    if (n == "SHA256") return EVP_sha256();
    if (n == "SHA384") return EVP_sha384();
    if (n == "SHA512") return EVP_sha512();
    return nullptr;
}

// RSA PKCS#1 v1.5 over a ready digest (OpenSSL adds the DigestInfo).
bool assinar(EVP_PKEY* k, const EVP_MD* md, const std::uint8_t* dig, std::size_t n, std::vector<std::uint8_t>& saida) {
    dorvalen::CtxChavePtr c(EVP_PKEY_CTX_new(k, nullptr));
    if (!c || EVP_PKEY_sign_init(c.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(c.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(c.get(), md) <= 0)
        return false;
    // The first call, without a buffer, asks for the largest size; the second signs and sets `tam`
    // to the length actually written, to which the vector is then trimmed.
    std::size_t tam = 0;
    if (EVP_PKEY_sign(c.get(), nullptr, &tam, dig, n) <= 0) return false;
    saida.resize(tam);
    if (EVP_PKEY_sign(c.get(), saida.data(), &tam, dig, n) <= 0) return false;
    saida.resize(tam);
    return true;
}

// The token may have been pulled out after the key was acquired.
DWORD erro_token_agora(const Chave& c) {
    auto info = interno::info_chave_atual(*c.entrada);
    if (!info) return SCARD_E_NO_SMARTCARD;
    // Only a removed card stops a signature. A cancelled PIN or a refused permission matters when
    // the key is acquired, not afterwards.
    EstadoToken e = interno::estado_token(*c.entrada, *info);
    return e == EstadoToken::removido ? SCARD_W_REMOVED_CARD : 0;
}

// The NCrypt calls return their error code directly instead of leaving it for GetLastError, as the
// Crypt calls do.
SECURITY_STATUS status(DWORD codigo) { return static_cast<SECURITY_STATUS>(codigo); }

}  // namespace

// The checks run in a fixed order: key record, flags, card state, PIN, then the key file. The
// first failure decides the error code, and the outputs are written only on success.
BOOL CryptAcquireCertificatePrivateKey(PCC ctx, DWORD flags, void* /*parametros*/, ULONG_PTR* saida_chave,
                                       DWORD* saida_spec, BOOL* saida_liberar) {
    contar_chamada("CryptAcquireCertificatePrivateKey");
    auto e = interno::entrada_de(ctx);
    if (!e || !saida_chave) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE_;
    }
    auto info = interno::info_chave_atual(*e);
    if (!info) {
        SetLastError(CRYPT_E_NO_KEY_PROPERTY);
        return FALSE_;
    }
    const bool aceita_cng = flags & (CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG | CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG |
                                     CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG);
    // A CNG key is given only to callers who say they can take one, since its handle does not work
    // with the CAPI signing calls.
    if (info->provedor == Provedor::cng && !aceita_cng) {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE_;
    }
    EstadoToken estado = interno::estado_token(*e, *info);
    if (estado == EstadoToken::removido) {
        SetLastError(SCARD_W_REMOVED_CARD);
        return FALSE_;
    }
    if (estado == EstadoToken::sem_permissao) {
        SetLastError(NTE_PERM);
        return FALSE_;
    }
    // The provider shows its PIN dialog here unless told to stay silent.
    if (flags & CRYPT_ACQUIRE_SILENT_FLAG) {
        // Comes before the counter, so a silent request fails without counting as a PIN dialog.
        SetLastError(SCARD_W_CANCELLED_BY_USER);
        return FALSE_;
    }
    // A dialog the user cancels was still shown, so it is counted before the cancelled state is
    // tested.
    interno::contar_pedido_pin();
    if (estado == EstadoToken::pin_cancelado) {
        SetLastError(SCARD_W_CANCELLED_BY_USER);
        return FALSE_;
    }
    DWORD erro_chave = 0;
    Pkey pk = interno::carregar_chave(*e, erro_chave);
    if (!pk) {
        SetLastError(erro_chave);
        return FALSE_;
    }
    auto c = std::make_shared<Chave>();
    c->pkey = std::move(pk);
    c->cng = info->provedor == Provedor::cng;
    // For CAPI, a recorded value other than AT_SIGNATURE becomes AT_KEYEXCHANGE; CryptSignHashW
    // later demands this same value.
    c->key_spec = c->cng ? CERT_NCRYPT_KEY_SPEC : (info->key_spec == AT_SIGNATURE ? AT_SIGNATURE : AT_KEYEXCHANGE);
    c->sha256 = info->sha256;
    c->entrada = e;
    ULONG_PTR h;
    {
        std::lock_guard g(trava_chaves);
        h = novo_handle();
        chaves[h] = c;
    }
    *saida_chave = h;
    if (saida_spec) *saida_spec = c->key_spec;
    // Only passes the record's answer on to the caller; the handle stays in the map until one of
    // the freeing calls removes it.
    if (saida_liberar) *saida_liberar = info->liberar ? TRUE_ : FALSE_;
    return TRUE_;
}

// Signs with PKCS#1 padding only, and the padding info names the digest algorithm. Null
// `assinatura` asks for the size. The signature is left in OpenSSL's byte order, unlike the CAPI
// path.
SECURITY_STATUS NCryptSignHash(ULONG_PTR h, void* info_padding, void* resumo, DWORD tam_resumo, void* assinatura,
                               DWORD tam_assinatura, DWORD* resultado, DWORD flags) {
    contar_chamada("NCryptSignHash");
    auto c = achar_chave(h);
    if (!c || !c->cng) return status(NTE_INVALID_HANDLE);
    if (!resultado || !resumo || !(flags & BCRYPT_PAD_PKCS1) || !info_padding) return status(NTE_INVALID_PARAMETER);
    const auto* info = static_cast<const PKCS1_INFO*>(info_padding);
    const EVP_MD* md = md_por_nome(interno::de_u16(info->pszAlgId));
    if (!md) return status(NTE_NOT_SUPPORTED);
    // The digest must be exactly as long as the named algorithm produces: 32 bytes for SHA256, 20
    // for SHA1.
    if (static_cast<int>(tam_resumo) != EVP_MD_get_size(md)) return status(NTE_INVALID_PARAMETER);
    // The RSA modulus size in bytes: 256 for a 2048-bit key.
    const DWORD tam = static_cast<DWORD>(EVP_PKEY_get_size(c->pkey.get()));
    if (!assinatura) {
        *resultado = tam;
        return 0;
    }
    if (tam_assinatura < tam) return status(NTE_BUFFER_TOO_SMALL);
    // Checked after the size query, so asking for the size works even with the card removed.
    if (DWORD erro = erro_token_agora(*c)) return status(erro);
    std::vector<std::uint8_t> sig;
    if (!assinar(c->pkey.get(), md, static_cast<const std::uint8_t*>(resumo), tam_resumo, sig))
        return status(NTE_BAD_KEYSET);
    std::memcpy(assinatura, sig.data(), sig.size());
    *resultado = static_cast<DWORD>(sig.size());
    return 0;
}

SECURITY_STATUS NCryptFreeObject(ULONG_PTR h) {
    contar_chamada("NCryptFreeObject");
    std::lock_guard g(trava_chaves);
    auto it = chaves.find(h);
    // A CAPI handle is refused here and stays open; CryptReleaseContext is the call that frees it.
    if (it == chaves.end() || !it->second->cng) return status(NTE_INVALID_HANDLE);
    chaves.erase(it);
    return 0;
}

// `prov` is the key handle from the acquisition. The new hash holds its own share of that key, so
// it can still sign after the handle is released.
BOOL CryptCreateHash(ULONG_PTR prov, DWORD alg, ULONG_PTR chave, DWORD flags, ULONG_PTR* hash) {
    contar_chamada("CryptCreateHash");
    auto c = achar_chave(prov);
    if (!c || c->cng) {
        SetLastError(NTE_BAD_KEYSET);
        return FALSE_;
    }
    if (chave != 0 || flags != 0 || !hash) {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE_;
    }
    // SHA-1 is accepted for any CAPI key, SHA-256 only when the provider's record says it supports
    // it.
    if (alg != CALG_SHA1 && !(alg == CALG_SHA_256 && c->sha256)) {
        SetLastError(NTE_BAD_ALGID);
        return FALSE_;
    }
    // Taken only now, because achar_chave above has already locked and released the same mutex.
    std::lock_guard g(trava_chaves);
    ULONG_PTR h = novo_handle();
    hashes[h] = Hash{c, alg, {}};
    *hash = h;
    return TRUE_;
}

BOOL CryptSetHashParam(ULONG_PTR hash, DWORD parametro, void* dados, DWORD /*flags*/) {
    contar_chamada("CryptSetHashParam");
    std::lock_guard g(trava_chaves);
    auto it = hashes.find(hash);
    if (it == hashes.end()) {
        SetLastError(NTE_BAD_HASH);
        return FALSE_;
    }
    if (parametro != HP_HASHVAL || !dados) {
        SetLastError(NTE_BAD_FLAGS);
        return FALSE_;
    }
    // No length is passed in, so the algorithm decides how much is read: `dados` must hold at
    // least 20 bytes for SHA-1 or 32 for SHA-256.
    const std::size_t n = it->second.alg == CALG_SHA1 ? 20 : 32;
    const auto* p = static_cast<const std::uint8_t*>(dados);
    it->second.valor.assign(p, p + n);
    return TRUE_;
}

BOOL CryptSignHashW(ULONG_PTR hash, DWORD key_spec, LPCWSTR /*descricao*/, DWORD /*flags*/, void* assinatura,
                    DWORD* tamanho) {
    contar_chamada("CryptSignHashW");
    Hash h;
    {
        std::lock_guard g(trava_chaves);
        auto it = hashes.find(hash);
        if (it == hashes.end()) {
            SetLastError(NTE_BAD_HASH);
            return FALSE_;
        }
        // Works on a copy, so the lock is not held while signing and a concurrent change or
        // destroy of the hash does not affect this signature.
        h = it->second;
    }
    // The key kind must be the one reported by the acquisition call.
    if (!tamanho || key_spec != h.chave->key_spec) {
        SetLastError(NTE_BAD_KEYSET);
        return FALSE_;
    }
    if (h.valor.empty()) {
        SetLastError(NTE_BAD_HASH);
        return FALSE_;
    }
    const DWORD tam = static_cast<DWORD>(EVP_PKEY_get_size(h.chave->pkey.get()));
    if (!assinatura) {
        *tamanho = tam;
        return TRUE_;
    }
    // Unlike NCryptSignHash, this path also reports the needed size when the buffer is too small.
    if (*tamanho < tam) {
        *tamanho = tam;
        SetLastError(ERROR_MORE_DATA);
        return FALSE_;
    }
    if (DWORD erro = erro_token_agora(*h.chave)) {
        SetLastError(erro);
        return FALSE_;
    }
    std::vector<std::uint8_t> sig;
    if (!assinar(h.chave->pkey.get(), h.alg == CALG_SHA1 ? EVP_sha1() : EVP_sha256(), h.valor.data(), h.valor.size(),
                 sig)) {
        SetLastError(NTE_BAD_KEYSET);
        return FALSE_;
    }
    // CryptoAPI puts the least significant byte first while OpenSSL puts it last: 01 02 03 leaves
    // as 03 02 01.
    std::reverse(sig.begin(), sig.end());  // CryptoAPI's byte order
    std::memcpy(assinatura, sig.data(), sig.size());
    *tamanho = static_cast<DWORD>(sig.size());
    return TRUE_;
}

// Also drops the hash's share of the key, which is freed here if its handle was already released.
BOOL CryptDestroyHash(ULONG_PTR hash) {
    contar_chamada("CryptDestroyHash");
    std::lock_guard g(trava_chaves);
    if (hashes.erase(hash) == 0) {
        SetLastError(NTE_BAD_HASH);
        return FALSE_;
    }
    return TRUE_;
}

BOOL CryptReleaseContext(ULONG_PTR prov, DWORD flags) {
    contar_chamada("CryptReleaseContext");
    std::lock_guard g(trava_chaves);
    auto it = chaves.find(prov);
    if (it == chaves.end() || it->second->cng || flags != 0) {
        // An unknown handle gets its own code; a CNG handle or nonzero flags report bad flags, and
        // the key stays open.
        SetLastError(it == chaves.end() ? ERROR_INVALID_HANDLE : NTE_BAD_FLAGS);
        return FALSE_;
    }
    chaves.erase(it);
    return TRUE_;
}

namespace teste {
// The handle counter is not reset, so handles from before this call stay invalid instead of naming
// new keys.
void esquecer_chaves() {
    std::lock_guard g(trava_chaves);
    chaves.clear();
    hashes.clear();
}
// Counts open handles; a key kept alive only by a hash is not included.
int chaves_abertas() {
    std::lock_guard g(trava_chaves);
    return static_cast<int>(chaves.size());
}
int hashes_abertos() {
    std::lock_guard g(trava_chaves);
    return static_cast<int>(hashes.size());
}
}  // namespace teste

}  // namespace plataforma::win
