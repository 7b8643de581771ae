/*
 * Signs data with a company's key, whether it lives in the Windows store or in an A1 file, and
 * gives both the same result format. chave_cert() picks the kind and returns the key with its
 * certificate. A store key is acquired at the first sign(), kept for later calls and released by
 * fechar() or the destructor; Windows hands back either an NCrypt or a CryptoAPI handle, and the
 * stored key spec decides which calls may use it. An A1 key goes through OpenSSL's EVP interface.
 */
#include "certificates/chave_windows.hpp"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "certificates/loja_windows.hpp"
#include "certificates/sessao_windows.hpp"
#include "base/openssl.hpp"
#include "base/texto.hpp"
#include "certificates/certificado_interno.hpp"
#include "certificates/tabela_windows_interno.hpp"

namespace certificado {

namespace {

// A missing descriptor and an empty name both become "sha256"; lowering the case lets callers
// compare with plain literals.
std::string nome_algoritmo(const std::optional<Algoritmo>& a) {
    std::string n = a ? a->name : "";
    if (n.empty()) n = "sha256";
    return dorvalen::texto::minusculas_ascii(n);
}

std::vector<std::uint8_t> resumo(std::string_view dados, bool sha1) {
    // 20 bytes for SHA-1, 32 for SHA-256.
    std::vector<std::uint8_t> d(sha1 ? SHA_DIGEST_LENGTH : SHA256_DIGEST_LENGTH);
    const auto* p = reinterpret_cast<const unsigned char*>(dados.data());
    if (sha1) SHA1(p, dados.size(), d.data());
    else SHA256(p, dados.size(), d.data());
    return d;
}

// Destroys the CryptoAPI hash object on every way out.
struct HashCapi {
    const TabelaWindows& w;
    win::ULONG_PTR h = 0;
    ~HashCapi() {
        if (h) w.adv.CryptDestroyHash(h);
    }
};

}  // namespace

ChaveWindows::ChaveWindows(win::PCC pctx, std::shared_ptr<NucleoWindows> dono) : _p(pctx), _dono(std::move(dono)) {}

// fechar() may throw while getting the function table, and an exception leaving a destructor would
// end the program.
ChaveWindows::~ChaveWindows() {
    try {
        fechar();
    } catch (...) {
    }
}

// Does nothing while a handle is held, which is what limits the PIN prompts. sign() calls it with
// `_lock` held.
void ChaveWindows::_adquirir() {
    if (_h) return;
    const TabelaWindows& w = _win();
    // Results go to locals first, so a cancelled PIN leaves `_h` empty and the next sign() tries
    // again.
    win::ULONG_PTR h = 0;
    win::DWORD key_spec = 0;
    win::BOOL liberar = 0;
    if (!w.c32.CryptAcquireCertificatePrivateKey(_p, win::CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG, nullptr, &h, &key_spec,
                                                 &liberar))
        throw _erro("Não foi possível acessar a chave do certificado (PIN cancelado ou token desconectado?)");
    _h = h;
    _spec = key_spec;
    // Windows says whether the handle is the caller's to release; fechar() obeys this.
    _liberar = liberar != 0;
}

std::string ChaveWindows::sign(std::string_view dados, std::optional<Preenchimento>,
                               std::optional<Algoritmo> algorithm) {
    const std::string alg = nome_algoritmo(algorithm);
    // Comes before the lock and the acquisition, so an unsupported hash never prompts for a PIN.
    if (alg != "sha1" && alg != "sha256") throw ErroValor("Algoritmo não suportado: " + alg);
    const bool sha1 = alg == "sha1";
    std::vector<std::uint8_t> dig = resumo(dados, sha1);

    // Held to the end, so two threads can neither acquire the key twice nor use the handle at
    // once.
    std::lock_guard<std::mutex> trava(_lock);
    // An owner whose `_p` is null has been closed. A key built without an owner skips this test.
    if (_dono && !_dono->_p) throw ErroValor("A sessão do certificado já foi fechada; abra-a de novo para assinar.");
    _adquirir();
    const TabelaWindows& w = _win();

    if (*_spec == win::CERT_NCRYPT_KEY_SPEC) {
        win::PKCS1_INFO info{sha1 ? u"SHA1" : u"SHA256"};
        auto verificar = [](win::SECURITY_STATUS st) {
            if (st != 0) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08X", static_cast<win::DWORD>(st));
                throw ErroWindows(std::string("Falha ao assinar com o certificado (NCrypt 0x") + hex + ").",
                                  static_cast<win::DWORD>(st));
            }
        };
        win::DWORD n = 0;
        // With no output buffer the call only reports the size needed, 256 bytes for a 2048-bit
        // RSA key; the second call signs.
        verificar(w.ncr.NCryptSignHash(*_h, &info, dig.data(), static_cast<win::DWORD>(dig.size()), nullptr, 0, &n,
                                       win::BCRYPT_PAD_PKCS1));
        std::string sig(n, '\0');
        verificar(w.ncr.NCryptSignHash(*_h, &info, dig.data(), static_cast<win::DWORD>(dig.size()), sig.data(), n, &n,
                                       win::BCRYPT_PAD_PKCS1));
        sig.resize(n);
        return sig;
    }

    // From here the handle is a CryptoAPI provider, and `hash` is destroyed on the throws below as
    // well as on success.
    HashCapi hash{w};
    if (!w.adv.CryptCreateHash(*_h, sha1 ? win::CALG_SHA1 : win::CALG_SHA_256, 0, 0, &hash.h)) {
        // Keeps the destructor from destroying a handle that was never created.
        hash.h = 0;
        throw _erro(std::string("O driver do token não aceita ") + (sha1 ? "SHA1" : "SHA256"));
    }
    // Sets the digest already computed in place of feeding the data again, so both branches sign
    // the same bytes.
    if (!w.adv.CryptSetHashParam(hash.h, win::HP_HASHVAL, dig.data(), 0)) throw _erro("Falha ao preparar a assinatura");
    win::DWORD n = 0;
    if (!w.adv.CryptSignHashW(hash.h, *_spec, nullptr, 0, nullptr, &n)) throw _erro("Falha ao assinar com o certificado");
    std::string sig(n, '\0');
    if (!w.adv.CryptSignHashW(hash.h, *_spec, nullptr, 0, sig.data(), &n))
        throw _erro("Falha ao assinar com o certificado");
    sig.resize(n);
    std::reverse(sig.begin(), sig.end());  // CryptoAPI writes it least significant byte first
    return sig;
}

void ChaveWindows::fechar() {
    if (!_h) return;
    // A handle Windows did not hand over is only forgotten, because releasing it would break its
    // real owner.
    if (_liberar) {
        const TabelaWindows& w = _win();
        // Each kind of handle has its own release function; `_spec` was stored together with `_h`
        // and matches it.
        if (_spec == win::CERT_NCRYPT_KEY_SPEC) w.ncr.NCryptFreeObject(*_h);
        else w.adv.CryptReleaseContext(*_h, 0);
    }
    // Makes a second fechar() harmless and lets a later sign() acquire the key afresh.
    _h.reset();
}

std::string ChaveA1::sign(std::string_view dados, std::optional<Preenchimento>, std::optional<Algoritmo> algorithm) {
    const std::string alg = nome_algoritmo(algorithm);
    // SHA-384 and SHA-512 are accepted here but not by store keys.
    const EVP_MD* md = alg == "sha1"     ? EVP_sha1()
                       : alg == "sha256" ? EVP_sha256()
                       : alg == "sha384" ? EVP_sha384()
                       : alg == "sha512" ? EVP_sha512()
                                         : nullptr;
    if (!md) throw ErroValor("Algoritmo não suportado: " + alg);
    dorvalen::CtxDigestPtr c(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pc = nullptr;
    std::size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(dados.data());
    // The order matters: the init call fills `pc`, which belongs to `c` and is not freed
    // separately. Setting RSA padding fails for a key of another type, so such a key ends in the
    // error below.
    if (!c || EVP_DigestSignInit(c.get(), &pc, md, nullptr, chave_.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(c.get(), nullptr, &n, p, dados.size()) != 1)
        throw ErroValor("Falha ao assinar com a chave do arquivo do certificado.");
    std::string sig(n, '\0');
    if (EVP_DigestSign(c.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, p, dados.size()) != 1)
        throw ErroValor("Falha ao assinar com a chave do arquivo do certificado.");
    // The first call gave an upper bound; `n` now holds the length really written.
    sig.resize(n);
    return sig;
}

ParChave chave_cert(const configuracao::Empresa& emp, SessaoCertificado* sess) {
    if (eh_windows(emp)) {
        const std::optional<std::string> thumb = emp.cert_thumb;
        // Reuse the caller's store session only when it holds this company's
        // certificate: another company's key must never sign this one's events.
        auto* s = dynamic_cast<SessaoWindows*>(sess);
        // The cast gives null for no session or another kind of session. The thumbprint is
        // normalised before comparing, so a difference in spelling alone does not open a second
        // session.
        if (s && s->cert() && s->thumb() == normalizar_thumb(thumb)) return {s->chave(), copiar(s->cert())};
        // A session of its own, kept alive by its key.
        SessaoWindows nova(thumb);
        return {nova.chave(), copiar(nova.cert())};
    }
    ConteudoPfx c = _carregar_pfx(emp);
    std::shared_ptr<ChaveAssinatura> key;
    // With no key in the file the pointer stays null, so a ChaveA1 made here always holds a key;
    // callers must test `key` before signing.
    if (c.chave) key = std::make_shared<ChaveA1>(std::move(c.chave));
    return {std::move(key), std::move(c.cert)};
}

}  // namespace certificado
