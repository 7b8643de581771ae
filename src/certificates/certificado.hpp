#pragma once
// Module `certificado`: the company's certificate kind, A1 (PKCS#12) files and
// the holder's identity (name, CNPJ/CPF, validity) read from X.509 certificates.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "certificates/openssl_ptr.hpp"
#include "base/erros.hpp"
#include "config/registros.hpp"

namespace certificado {

// ---- kinds ----------------------------------------------------------------

inline constexpr const char* TIPO_A1 = "A1";
inline constexpr const char* TIPO_WIN = "WIN";

// Label of each kind, A1 first.
inline const std::vector<std::pair<std::string, std::string>> ROTULO = {
    {TIPO_A1, "A1 (arquivo .pfx)"},
    {TIPO_WIN, "Instalado no Windows (token A3)"},
};
// The label of `tipo` (empty for an unknown code).
std::string rotulo(std::string_view tipo);

// Whether store certificates can be used at all: always true.
bool disponivel_windows();

// ---- the company record (an Empresa of config.json) -----------------------
// None of these fail.

// TIPO_WIN when cert_tipo is exactly "WIN", else TIPO_A1.
std::string tipo(const configuracao::Empresa& emp);
bool eh_windows(const configuracao::Empresa& emp);
// Every A1 company needs a password (also one whose file has none).
bool precisa_senha(const configuracao::Empresa& emp);
// Store kind: a non-empty cert_thumb. A1: a non-empty pfx naming something
// that exists (a folder counts; nothing is opened).
bool configurado(const configuracao::Empresa& emp);
// Store kind: cert_desc, else "Windows: " + first 12 of cert_thumb. A1: pfx.
std::string descricao(const configuracao::Empresa& emp);

// ---- errors ---------------------------------------------------------------

// An invalid value: a wrong password or bytes that are not PKCS#12, a file
// without a certificate, an expired client certificate, a record without pfx.
// ler_a1 raises it with the kinds `senha` and `sem_certificado` (what() is
// then "senha" or "sem_certificado"); the other functions with kind `outro`
// and a Portuguese sentence. Callers decide by motivo(), never by the text.
class ErroValor : public dorvalen::Erro {
public:
    enum class Motivo { outro, senha, sem_certificado };
    using dorvalen::Erro::Erro;
    explicit ErroValor(Motivo motivo)
        : dorvalen::Erro(motivo == Motivo::senha ? "senha" : motivo == Motivo::sem_certificado ? "sem_certificado" : "outro"),
          motivo_(motivo) {}
    Motivo motivo() const noexcept { return motivo_; }

private:
    Motivo motivo_ = Motivo::outro;
};

// A file-system failure reading a certificate file. codigo() is the system
// error: std::errc::no_such_file_or_directory for a missing file,
// std::errc::is_a_directory for a folder, ...
class ErroSistema : public dorvalen::Erro {
public:
    ErroSistema(std::error_code codigo, const std::string& mensagem) : dorvalen::Erro(mensagem), codigo_(codigo) {}
    std::error_code codigo() const noexcept { return codigo_; }
    bool nao_encontrado() const noexcept { return codigo_ == std::errc::no_such_file_or_directory; }

private:
    std::error_code codigo_;
};

// ---- A1 files -------------------------------------------------------------

using Instante = std::chrono::sys_seconds;  // UTC, no zone

struct DadosCertificado {
    std::string titular;  // common name cut before its first ':' and trimmed
    std::string doc;      // CNPJ (14) or CPF (11) digits, or empty
    Instante validade;    // not-after, UTC
    bool vencido = false; // validade strictly earlier than now (UTC)
    // Whether the file also holds the private key of this certificate. A file
    // without it opens here (the company dialog can show who it belongs to)
    // but can neither authenticate nor sign: sessao() refuses it.
    bool tem_chave = false;
};

// Reads the A1 file at `caminho` with `senha` (an empty password means no
// password). Throws ErroSistema when the file cannot be read (missing, a
// folder, ...), ErroValor("senha") when it does not decode with the password
// (or is not PKCS#12), ErroValor("sem_certificado") when it holds no
// certificate. The password is never kept or logged. "Now" is
// dorvalen::relogio::agora().
DadosCertificado ler_a1(const std::filesystem::path& caminho, std::string_view senha);

// CNPJ/CPF of the holder: ":<14 or 11 digits>" at the end of the common
// name, else the ICP-Brasil other-names; empty when the subject has no common
// name. Never fails.
std::string doc_do_certificado(const X509* cert);

// `nome` (subject or issuer) as RFC 4514 text, accented letters kept.
std::string nome_rfc4514(const X509_NAME* nome);

// The decoded contents of a company's A1 file.
struct ConteudoPfx {
    ChavePtr chave;                 // may be null
    X509Ptr cert;                   // may be null
    std::vector<X509Ptr> cadeia;    // further certificates of the file
};
// The same from a path and a password.
ConteudoPfx carregar_pfx_arquivo(const std::filesystem::path& caminho, std::string_view senha);

// The certificate a file stands for: the one that goes with its key, else
// (a file without a matching key) the first end-entity certificate among the
// others, else null. Sets `com_chave` to whether the key matches it.
X509* certificado_principal(const ConteudoPfx& c, bool* com_chave = nullptr);

// Reads the whole file (at most 16 MiB: a larger one is no certificate and
// gives ErroValor). Throws ErroSistema with a Portuguese message.
std::string ler_arquivo_certificado(const std::filesystem::path& caminho);

}  // namespace certificado
