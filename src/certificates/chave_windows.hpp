#pragma once
// Signing keys with one call shape for both certificate kinds:
//   auto [key, cert] = certificado::chave_cert(emp, sessao_aberta.get());
//   std::string assinatura = key->sign(dados, Preenchimento::pkcs1v15, Algoritmo{"sha1"});
// sign() returns the RSASSA-PKCS1-v1_5 signature, big-endian, as long as the
// key's modulus. The store kind's key asks the token for its PIN at most once
// per key (again after fechar()).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "certificates/certificado.hpp"
#include "certificates/tabela_windows.hpp"

namespace certificado {

class SessaoCertificado;
struct NucleoWindows;

// The hash of a signature, by name ("sha1", "sha256"; any case). No name or
// no descriptor means "sha256".
struct Algoritmo {
    std::string name;
};
// The padding: always PKCS#1 v1.5 (accepted for the call shape).
enum class Preenchimento { pkcs1v15 };

class ChaveAssinatura {
public:
    virtual ~ChaveAssinatura() = default;
    virtual std::string sign(std::string_view dados, std::optional<Preenchimento> padding = std::nullopt,
                             std::optional<Algoritmo> algorithm = std::nullopt) = 0;
};

// The private key of a store certificate. Holds its session alive (_dono).
class ChaveWindows : public ChaveAssinatura {
public:
    ChaveWindows(win::PCC pctx, std::shared_ptr<NucleoWindows> dono = nullptr);
    ~ChaveWindows() override;
    ChaveWindows(const ChaveWindows&) = delete;
    ChaveWindows& operator=(const ChaveWindows&) = delete;

    // Throws ErroValor "Algoritmo não suportado: <nome>" (no PIN asked) for a
    // hash other than sha1/sha256; ErroWindows for the acquisition and signing
    // failures, with the Windows code or the NCrypt status in the message.
    std::string sign(std::string_view dados, std::optional<Preenchimento> padding = std::nullopt,
                     std::optional<Algoritmo> algorithm = std::nullopt) override;
    // Releases the key handle when this object must, and forgets it. Takes no lock.
    void fechar();

    // State, for the session and the tests.
    bool adquirida() const { return _h.has_value(); }
    std::optional<win::DWORD> key_spec() const { return _spec; }
    bool liberar() const { return _liberar; }

private:
    void _adquirir();

    win::PCC _p;
    std::shared_ptr<NucleoWindows> _dono;
    std::optional<win::ULONG_PTR> _h;
    std::optional<win::DWORD> _spec;
    bool _liberar = false;
    std::mutex _lock;
};

// The private key of an A1 file, signing through OpenSSL.
class ChaveA1 : public ChaveAssinatura {
public:
    explicit ChaveA1(ChavePtr chave) : chave_(std::move(chave)) {}
    std::string sign(std::string_view dados, std::optional<Preenchimento> padding = std::nullopt,
                     std::optional<Algoritmo> algorithm = std::nullopt) override;
    EVP_PKEY* evp() const { return chave_.get(); }

private:
    ChavePtr chave_;
};

struct ParChave {
    std::shared_ptr<ChaveAssinatura> key;  // null when an A1 file has no key
    X509Ptr cert;                          // null when an A1 file has no certificate
};

// The signing key and the holder's certificate of company `emp`. Store kind:
// the key of `sess` when it is a store session for the company's cert_thumb,
// else of a new store session (kept alive by the key). A1: the file's key and
// certificate (`sess` ignored). Errors of either branch pass unchanged.
ParChave chave_cert(const configuracao::Empresa& emp, SessaoCertificado* sess = nullptr);

}  // namespace certificado
