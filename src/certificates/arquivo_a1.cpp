// A1 files: PKCS#12 reading with OpenSSL (legacy provider loaded too).
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/x509v3.h>

#include "certificates/certificado.hpp"
#include "certificates/certificado_interno.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"

namespace certificado {

namespace {

// Largest file accepted, 16,777,216 bytes. The limit also keeps the cast of the size to int in
// decodificar_pkcs12 within range for bytes read by ler_arquivo_certificado.
constexpr std::uintmax_t TAMANHO_MAXIMO = 16u << 20;

// The common failures get a plain sentence; any other keeps the error number and its text, so that
// an unusual failure can still be told apart.
std::string mensagem_sistema(std::errc e, const std::filesystem::path& p) {
    const std::string c = p.string();
    switch (e) {
        case std::errc::no_such_file_or_directory:
            return "Arquivo do certificado não encontrado: " + c;
        case std::errc::is_a_directory:
            return "O caminho do certificado é uma pasta, não um arquivo: " + c;
        case std::errc::permission_denied:
            return "Sem permissão para ler o arquivo do certificado: " + c;
        default:
            return "Não foi possível ler o arquivo do certificado " + c + " (erro " +
                   std::to_string(static_cast<int>(e)) + ": " + dorvalen::texto::texto_do_errno(static_cast<int>(e)) +
                   ")";
    }
}

// One errno value feeds both the code and the sentence. The generic category is what lets callers
// compare codigo() with std::errc values, as nao_encontrado() does.
[[noreturn]] void falha_sistema(int err, const std::filesystem::path& p) {
    throw ErroSistema(std::error_code(err, std::generic_category()), mensagem_sistema(static_cast<std::errc>(err), p));
}

// The last OpenSSL reason on this thread, for messages; clears the queue.
std::string motivo_openssl() {
    unsigned long e = ERR_peek_last_error();
    std::string r;
    if (e) {
        // OpenSSL returns null for a code it has no text for. The reason then stays empty and
        // carregar_pfx_arquivo leaves out the parentheses.
        const char* razao = ERR_reason_error_string(e);
        r = razao ? razao : "";
    }
    ERR_clear_error();
    return r;
}

// X509_check_ca has several nonzero answers for different kinds of authority, a self-signed
// version 1 certificate among them, so the test is against 0 and not for 1.
bool eh_autoridade(X509* x) { return X509_check_ca(x) != 0; }

}  // namespace

bool carregar_provedores() {
    // call_once makes concurrent first callers wait until loading ends, so the later read of
    // `legado` needs no lock.
    static std::once_flag uma_vez;
    static bool legado = false;
    std::call_once(uma_vez, [] {
        // Loading any provider explicitly stops the automatic loading of
        // "default", so both are loaded; they stay for the process's life.
        OSSL_PROVIDER_load(nullptr, "default");
        // Older PKCS#12 files use ciphers such as RC2-40 that OpenSSL 3 keeps in this provider.
        // Where it is not installed the load gives null, and the error it queued is dropped below.
        legado = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
        ERR_clear_error();
    });
    return legado;
}

std::string ler_arquivo_certificado(const std::filesystem::path& caminho) {
    std::error_code ec;
    const auto estado = std::filesystem::status(caminho, ec);
    if (ec) falha_sistema(ec.value(), caminho);
    // Tested before opening because some systems open a folder as a stream and fail only at the
    // first read, with a less clear error.
    if (std::filesystem::is_directory(estado)) falha_sistema(EISDIR, caminho);
    std::ifstream f(caminho, std::ios::binary);
    // Streams need not set errno; EIO stands in for 0, which would otherwise mean success.
    if (!f) falha_sistema(errno ? errno : EIO, caminho);
    std::string bytes;
    char bloco[65536];
    // A short last block makes read() fail while gcount() is still positive. A 70,000-byte file
    // gives 65,536 bytes, then 4,464 from a failed read, and the third pass gets 0 and stops.
    while (f.read(bloco, sizeof bloco) || f.gcount() > 0) {
        bytes.append(bloco, static_cast<std::size_t>(f.gcount()));
        // Checked after each block, so an oversized file costs at most one block beyond the limit.
        // A file of exactly the limit passes.
        if (bytes.size() > TAMANHO_MAXIMO) throw ErroValor("O arquivo " + caminho.string() + " é grande demais para ser um certificado.");
    }
    // The loop ends alike at the end of the file and on a read error; only bad() tells them apart,
    // and without it a truncated file would be returned as whole.
    if (f.bad()) falha_sistema(EIO, caminho);
    return bytes;
}

namespace {
// Decodes `bytes` as PKCS#12. nullopt when it does not decode with `senha`
// (an empty password: none at all); `motivo` gets OpenSSL's reason.
std::optional<ConteudoPfx> decodificar_pkcs12(const std::string& bytes, std::string_view senha, std::string* motivo) {
    carregar_provedores();
    // Starts with an empty queue so that the reason reported below belongs to this decoding.
    ERR_clear_error();
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    Pkcs12Ptr p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
    if (!p12) {
        if (motivo) *motivo = "arquivo não é PKCS#12";
        ERR_clear_error();
        return std::nullopt;
    }
    // A string_view need not end in a null byte, which PKCS12_parse expects, hence the copy.
    const std::string s(senha);
    EVP_PKEY* chave = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* outros = nullptr;
    if (!PKCS12_parse(p12.get(), senha.empty() ? nullptr : s.c_str(), &chave, &cert, &outros)) {
        if (motivo) *motivo = motivo_openssl();
        ERR_clear_error();
        return std::nullopt;
    }
    ConteudoPfx c;
    // The raw pointers get their owners before anything else can throw, such as the growth of
    // `cadeia` below.
    c.chave.reset(chave);
    c.cert.reset(cert);
    if (outros) {
        while (sk_X509_num(outros) > 0) c.cadeia.emplace_back(sk_X509_shift(outros));
        // Each certificate has already moved to `cadeia`, in stack order, so this frees just the
        // empty container.
        sk_X509_free(outros);
    }
    ERR_clear_error();
    return c;
}
}  // namespace

ConteudoPfx carregar_pfx_arquivo(const std::filesystem::path& caminho, std::string_view senha) {
    const std::string bytes = ler_arquivo_certificado(caminho);
    std::string motivo;
    auto c = decodificar_pkcs12(bytes, senha, &motivo);
    if (!c)
        throw ErroValor("Senha incorreta ou arquivo PKCS#12 inválido" + (motivo.empty() ? "" : " (" + motivo + ")") + ".");
    return std::move(*c);
}

ConteudoPfx _carregar_pfx(const configuracao::Empresa& emp) {
    // Refused here so that the user reads about the missing setting and not about a file with an
    // empty name.
    if (emp.pfx.empty()) throw ErroValor("A empresa não tem o arquivo do certificado A1 (pfx) configurado.");
    return carregar_pfx_arquivo(emp.pfx, emp.senha);
}

// The result is borrowed from `c` and must not outlive it or be freed by the caller.
X509* certificado_principal(const ConteudoPfx& c, bool* com_chave) {
    X509* escolhido = c.cert.get();
    bool casa = escolhido && c.chave && X509_check_private_key(escolhido, c.chave.get()) == 1;
    if (!escolhido) {
        // With an intermediate authority followed by the holder, the holder is chosen. With
        // authorities only, the first one is taken, so null means the file has no certificate.
        // `casa` stays false on this path, as the key is compared with `c.cert` alone.
        for (const auto& x : c.cadeia)
            if (!eh_autoridade(x.get())) {
                escolhido = x.get();
                break;
            }
        if (!escolhido && !c.cadeia.empty()) escolhido = c.cadeia.front().get();
    }
    // A key that does not match leaves an error queued, which a later OpenSSL call on this thread
    // could be blamed for.
    ERR_clear_error();
    if (com_chave) *com_chave = casa;
    return escolhido;
}

DadosCertificado ler_a1(const std::filesystem::path& caminho, std::string_view senha) {
    std::string bytes;
    // Only the size error is translated; ErroSistema passes through, so a missing file is not
    // reported as a wrong password.
    try {
        bytes = ler_arquivo_certificado(caminho);
    } catch (const ErroValor&) {
        throw ErroValor(ErroValor::Motivo::senha);  // too large to be a PKCS#12 file: bytes that do not decode
    }
    auto c = decodificar_pkcs12(bytes, senha, nullptr);
    if (!c) throw ErroValor(ErroValor::Motivo::senha);
    bool com_chave = false;
    X509* cert = certificado_principal(*c, &com_chave);
    if (!cert) throw ErroValor(ErroValor::Motivo::sem_certificado);

    DadosCertificado d;
    d.validade = _validade(cert);
    std::string cn = _cn(cert);
    // "EMPRESA X:123" gives "EMPRESA X". Without a colon find() returns npos and the whole name is
    // kept.
    d.titular = dorvalen::texto::strip(cn.substr(0, cn.find(':')));
    d.doc = doc_do_certificado(cert);
    d.vencido = d.validade < dorvalen::relogio::agora();
    d.tem_chave = com_chave;
    return d;
}

}  // namespace certificado
