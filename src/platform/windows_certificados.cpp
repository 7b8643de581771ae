/*
 * Keeps certificate stores as folders on disk and serves them through calls shaped like the
 * Windows certificate API. Installing writes one folder per certificate. Opening a store reads
 * those folders into reference-counted contexts, which enumeration, duplication and property calls
 * then look up by address in process-wide maps guarded by trava(). A context shares an immutable
 * entry with whoever asks for it, so the certificate bytes outlive the store handle. The interno
 * functions let the key code reach the entry, its key record and the unwrapped private key; the
 * test seams override or count the token's answers.
 */
#include "platform/windows_certificados.hpp"
#include "platform/windows_certificados_costura.hpp"

#include "base/gravacao_atomica.hpp"
#include "base/texto.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/pastas.hpp"
#include "platform/protecao_dados.hpp"
#include "platform/windows_interno.hpp"
#include "platform/windows_sistema.hpp"

namespace fs = std::filesystem;

namespace plataforma::win {

namespace {

// The caller sees only the address of `pub`, which is also the key in contextos(). `entrada` owns
// the DER bytes that `pub` points into, so it must live as long as the context. `refs` starts at 1
// for the store's own reference and changes only under trava().
struct Contexto {
    CERT_CONTEXT pub{};
    std::shared_ptr<const interno::Entrada> entrada;
    long refs = 1;
};

// Both the HCERTSTORE handed out and the value in lojas(); the vector's order is the enumeration
// order.
struct Loja {
    std::vector<Contexto*> contextos;  // one reference each, dropped at close
};

// Guards contextos(), lojas() and the reference counts. It is not recursive, so code already
// holding it must not call interno::entrada_de, which locks it again.
std::mutex& trava() {
    static std::mutex m;
    return m;
}
// Live contexts and stores, so that a stray pointer is refused, not followed.
std::map<PCC, Contexto*>& contextos() {
    // The key is the address of the `pub` member and the value is the object around it, so a
    // lookup never reads through the caller's pointer.
    static std::map<PCC, Contexto*> m;
    return m;
}
std::map<HCERTSTORE, Loja*>& lojas() {
    static std::map<HCERTSTORE, Loja*> m;
    return m;
}

// Separate from trava(): it guards only token_teste. The two atomics below it need no lock.
std::mutex trava_teste;
std::function<EstadoToken(const std::string&)> token_teste;
std::atomic<int> n_pedidos_pin{0};
std::atomic<bool> loja_recusada{false};

// Drops one reference; the caller holds trava().
void soltar(Contexto* c) {
    // The map entry goes before the delete, because its key is an address inside the object.
    if (--c->refs == 0) {
        contextos().erase(&c->pub);
        delete c;
    }
}

// A missing file and an empty one both give an empty vector, so callers treat the two alike.
std::vector<std::uint8_t> ler_arquivo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return {};
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Owner only from the first byte (the file never exists with a wider mode).
void gravar_privado(const fs::path& p, const std::string& conteudo) {
    // The file layer's own error becomes a std::runtime_error naming the path, so installing and
    // rewriting records throw one standard type for a failed write.
    try {
        dorvalen::gravar_arquivo_atomico(p, conteudo, dorvalen::OpcoesGravacao::privado());
    } catch (const dorvalen::ErroArquivo&) {
        throw std::runtime_error("não foi possível gravar " + p.string());
    }
}

// The private key's file: the key wrapped for the current user, never in the clear.
constexpr const char* ARQUIVO_CHAVE = "chave.protegida";
// Stored inside the blob as its description; carregar_chave passes null for it and does not check
// it on opening.
constexpr std::u16string_view DESCRICAO_CHAVE = u"Chave privada do certificado";

// The entropy binds a wrapped key to its certificate: a key file moved to
// another entry does not open there.
std::span<const std::uint8_t> entropia_chave(const std::string& thumb) {
    // The span points into `thumb` itself, so the string must outlive the call that uses it. Both
    // wrapping and opening pass the same 40-digit text; a different letter case would be different
    // entropy.
    return {reinterpret_cast<const std::uint8_t*>(thumb.data()), thumb.size()};
}

// Clears a buffer that held key material before it is freed.
struct Limpo {
    // The destructor also runs on early returns, so carregar_chave wipes the PEM text whether or
    // not it parses.
    std::vector<std::uint8_t> bytes;
    ~Limpo() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// These names are the on-disk values in chave.json and must stay in step with token_de_nome, or a
// saved state reads back as ok.
const char* nome_token(EstadoToken e) {
    switch (e) {
        case EstadoToken::pin_cancelado: return "pin_cancelado";
        case EstadoToken::removido: return "removido";
        case EstadoToken::sem_permissao: return "sem_permissao";
        case EstadoToken::ok: break;
    }
    return "ok";
}

// Unknown text counts as ok, so a misspelt state in a record does not block the key.
EstadoToken token_de_nome(const std::string& s) {
    if (s == "pin_cancelado") return EstadoToken::pin_cancelado;
    if (s == "removido") return EstadoToken::removido;
    if (s == "sem_permissao") return EstadoToken::sem_permissao;
    return EstadoToken::ok;
}

// Field names and values must match what info_chave_atual reads. The ordered JSON type keeps the
// fields in the order they are added here.
std::string json_info(const InfoChave& i) {
    nlohmann::ordered_json j;
    j["provedor"] = i.provedor == Provedor::cng ? "cng" : "capi";
    j["key_spec"] = i.key_spec;
    j["liberar"] = i.liberar;
    j["token"] = nome_token(i.token);
    j["sha256"] = i.sha256;
    return j.dump(2) + "\n";
}

}  // namespace

namespace interno {

// utf8_proximo advances `i`, which is why the loop header has no increment. Code points from
// U+10000 up become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, whose top bits 0x3D give
// 0xD83D and whose low ten bits 0x200 give 0xDE00.
std::u16string para_u16(const std::string& s) {
    std::u16string r;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = dorvalen::texto::utf8_proximo(s, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            r.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            r.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            r.push_back(static_cast<char16_t>(cp));
        }
    }
    return r;
}

// With `n` equal to npos the text ends at its zero unit; otherwise exactly `n` units are read and
// zeros inside them are kept. A null pointer gives an empty string.
std::string de_u16(const char16_t* t, std::size_t n) {
    std::string r;
    if (!t) return r;
    for (std::size_t i = 0; (n == std::string::npos ? t[i] != 0 : i < n); ++i) {
        char32_t cp = t[i];
        // A high surrogate is joined only when a low one follows within the text. The bound is
        // tested before t[i + 1] is examined as a surrogate, so a counted string is not read past
        // its end. 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp < 0xDC00 && (n == std::string::npos ? t[i + 1] != 0 : i + 1 < n) &&
            t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
            ++i;
        }
        dorvalen::texto::utf8_anexar(r, cp);
    }
    return r;
}

// Returns shared ownership, so the caller can use the entry after the lock is released, even if
// the context is freed meanwhile. Null or unknown pointers give null.
std::shared_ptr<const Entrada> entrada_de(PCC ctx) {
    std::lock_guard g(trava());
    auto it = contextos().find(ctx);
    return it == contextos().end() ? nullptr : it->second->entrada;
}

// Read from disk on every call, so a change made by definir_info_chave reaches contexts and key
// handles that are already open. No file means the certificate has no key record.
std::optional<InfoChave> info_chave_atual(const Entrada& e) {
    std::ifstream f(e.pasta / "chave.json");
    if (!f) return std::nullopt;
    InfoChave i;
    try {
        auto j = nlohmann::json::parse(f);
        i.provedor = j.value("provedor", std::string("cng")) == "capi" ? Provedor::capi : Provedor::cng;
        // The default depends on the provider read just above, so the provider has to be parsed
        // first.
        i.key_spec = j.value("key_spec", i.provedor == Provedor::cng ? CERT_NCRYPT_KEY_SPEC : AT_KEYEXCHANGE);
        i.liberar = j.value("liberar", true);
        i.token = token_de_nome(j.value("token", std::string("ok")));
        i.sha256 = j.value("sha256", true);
    } catch (const std::exception&) {
        // A damaged record still says a key exists; the provider cannot open it.
        i.token = EstadoToken::removido;
    }
    return i;
}

// On success `erro` is 0; otherwise the result is null and `erro` holds the code for SetLastError.
Pkey carregar_chave(const Entrada& e, DWORD& erro) {
    // Set up front, so that a missing file, a damaged blob and text that is not a readable PEM key
    // all report an absent card.
    erro = SCARD_E_NO_SMARTCARD;
    const auto blob = ler_arquivo(e.pasta / ARQUIVO_CHAVE);
    if (blob.empty()) return nullptr;
    Limpo pem;
    if (!protecao::desproteger_dados(blob, nullptr, entropia_chave(e.thumb), protecao::UI_PROIBIDA, pem.bytes)) {
        // A damaged file is a key that is not there; any other refusal means
        // the key exists but this user may not open it.
        if (protecao::ultimo_erro() != protecao::ERRO_DADOS_INVALIDOS) erro = NTE_PERM;
        return nullptr;
    }
    // The BIO reads straight from `pem` without copying, so the buffer has to stay alive until the
    // key is parsed.
    dorvalen::BioPtr bio(BIO_new_mem_buf(pem.bytes.data(), static_cast<int>(pem.bytes.size())));
    Pkey chave(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (chave) erro = 0;
    return chave;
}

// The test override wins over the record. It runs with trava_teste held, so the callback must not
// call definir_token.
EstadoToken estado_token(const Entrada& e, const InfoChave& info) {
    std::lock_guard g(trava_teste);
    if (token_teste) return token_teste(e.thumb);
    return info.token;
}

void contar_pedido_pin() { ++n_pedidos_pin; }

// An ok state gives 0, so the result can be tested directly as an error code.
DWORD erro_do_token(EstadoToken estado) {
    switch (estado) {
        case EstadoToken::pin_cancelado: return SCARD_W_CANCELLED_BY_USER;
        case EstadoToken::removido: return SCARD_W_REMOVED_CARD;
        case EstadoToken::sem_permissao: return NTE_PERM;
        case EstadoToken::ok: break;
    }
    return 0;
}

}  // namespace interno

// Only builds the path and creates nothing. `nome` becomes a path component as it is, so names
// from outside are checked before this call, as CertOpenSystemStoreW does.
std::filesystem::path pasta_loja(const std::string& nome) {
    return pasta_local_app() / "Dorvalen" / "certificados_windows" / nome;
}

// Upper-case output matters: definir_info_chave compares the text exactly, and the key's entropy
// is made from it.
std::string thumbprint(const std::vector<std::uint8_t>& der) {
    unsigned char h[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), h);
    return dorvalen::texto::hex(h, true);
}

// Throws when a folder cannot be made or a file cannot be written, or when the key cannot be
// wrapped. Installing the same certificate again adds another entry, since the number in the
// folder name differs.
std::string instalar_certificado(const NovoCertificado& novo, const std::string& loja) {
    std::string thumb = thumbprint(novo.der);
    fs::path raiz = pasta_loja(loja);
    fs::create_directories(raiz);
    fs::permissions(raiz, fs::perms::owner_all, fs::perm_options::replace);
    // Name order is the store's order: a running number keeps installation order.
    int n = 0;
    for (const auto& d : fs::directory_iterator(raiz)) {
        (void)d;
        ++n;
    }
    char prefixo[16];
    // Three existing entries give "0004-". The zero padding makes text order match number order,
    // so "0010-" sorts after "0009-".
    std::snprintf(prefixo, sizeof prefixo, "%04d-", n + 1);
    fs::path pasta = raiz / (prefixo + thumb);
    fs::create_directories(pasta);
    fs::permissions(pasta, fs::perms::owner_all, fs::perm_options::replace);
    gravar_privado(pasta / "cert.der", std::string(novo.der.begin(), novo.der.end()));
    // The wrapped key and the key record are independent. A record without a key describes a
    // certificate whose key cannot be loaded from here, and carregar_chave then reports an absent
    // card.
    if (!novo.chave_pem.empty()) {
        protecao::Bytes blob;
        const auto* pem = reinterpret_cast<const std::uint8_t*>(novo.chave_pem.data());
        if (!protecao::proteger_dados({pem, novo.chave_pem.size()}, DESCRICAO_CHAVE, entropia_chave(thumb),
                                      protecao::UI_PROIBIDA, blob)) {
            throw std::runtime_error("não foi possível proteger a chave privada (código " +
                                     std::to_string(protecao::ultimo_erro()) + ")");
        }
        gravar_privado(pasta / ARQUIVO_CHAVE, std::string(blob.begin(), blob.end()));
    }
    if (novo.chave) gravar_privado(pasta / "chave.json", json_info(*novo.chave));
    if (!novo.nome_amigavel.empty()) gravar_privado(pasta / "nome.txt", novo.nome_amigavel);
    return thumb;
}

// Finds the entry by hashing each cert.der rather than by folder name, and stops at the first
// match. A store folder that does not exist gives false through `ec`; a failed write still throws.
bool definir_info_chave(const std::string& thumb, const InfoChave& info, const std::string& loja) {
    std::error_code ec;
    for (const auto& d : fs::directory_iterator(pasta_loja(loja), ec)) {
        auto der = ler_arquivo(d.path() / "cert.der");
        if (!der.empty() && thumbprint(der) == thumb) {
            gravar_privado(d.path() / "chave.json", json_info(info));
            return true;
        }
    }
    return false;
}

HCERTSTORE CertOpenSystemStoreW(void* /*provedor_legado*/, LPCWSTR nome) {
    contar_chamada("CertOpenSystemStoreW");
    const std::string n = interno::de_u16(nome);
    // Refusing slashes and the dot names keeps the path inside the stores' root, since the name is
    // used as a folder name.
    if (n.empty() || n.find('/') != std::string::npos || n == "." || n == ".." || loja_recusada) {
        SetLastError(loja_recusada ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const fs::path raiz = pasta_loja(n);
    std::error_code ec;
    // A folder that does not exist is not an error: the iteration below finds nothing and the
    // caller gets an empty store.
    if (fs::exists(raiz, ec) && !fs::is_directory(raiz, ec)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::vector<fs::path> pastas;
    for (const auto& d : fs::directory_iterator(raiz, ec))
        if (d.is_directory()) pastas.push_back(d.path());
    // Directory iteration has no fixed order; sorting the paths restores the installation order
    // given by the number prefix.
    std::sort(pastas.begin(), pastas.end());

    auto* loja = new Loja;
    // Held until the store is registered, so no other thread sees it half built.
    std::lock_guard g(trava());
    for (const auto& p : pastas) {
        auto der = ler_arquivo(p / "cert.der");
        // A folder without a readable certificate is skipped instead of failing the whole store.
        if (der.empty()) continue;
        auto e = std::make_shared<interno::Entrada>();
        e->pasta = p;
        // The bytes are moved into place before `pub` takes their address below, and the entry is
        // not changed after that, so the pointer stays valid.
        e->der = std::move(der);
        e->thumb = thumbprint(e->der);
        // Fixed when the store is opened: a record added later does not give this context the key
        // property until the store is opened again.
        e->tem_info_chave = fs::exists(p / "chave.json", ec);
        auto nome_b = ler_arquivo(p / "nome.txt");
        e->nome_amigavel = interno::para_u16(std::string(nome_b.begin(), nome_b.end()));
        auto* c = new Contexto;
        c->entrada = e;
        c->pub.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
        c->pub.pbCertEncoded = e->der.data();
        c->pub.cbCertEncoded = static_cast<DWORD>(e->der.size());
        c->pub.hCertStore = loja;
        contextos()[&c->pub] = c;
        loja->contextos.push_back(c);
    }
    lojas()[loja] = loja;
    return loja;
}

// Drops the store's own reference to each context. Those the caller still holds survive and must
// be freed with CertFreeCertificateContext.
BOOL CertCloseStore(HCERTSTORE h, DWORD /*flags*/) {
    contar_chamada("CertCloseStore");
    std::lock_guard g(trava());
    auto it = lojas().find(h);
    if (it == lojas().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE_;
    }
    Loja* loja = it->second;
    lojas().erase(it);
    for (Contexto* c : loja->contextos) soltar(c);
    delete loja;
    return TRUE_;
}

// Start with null and pass each result back in. The returned context carries an extra reference:
// its count goes from 1 to 2 here and back to 1 when it is given back, so a loop run to the end
// leaves nothing to free. A caller that stops early frees the last one itself.
PCC CertEnumCertificatesInStore(HCERTSTORE h, PCC anterior) {
    contar_chamada("CertEnumCertificatesInStore");
    std::lock_guard g(trava());
    auto it = lojas().find(h);
    if (it == lojas().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const auto& lista = it->second->contextos;
    std::size_t prox = 0;
    if (anterior) {
        auto pos = std::find_if(lista.begin(), lista.end(), [&](Contexto* c) { return &c->pub == anterior; });
        // A context from another store is refused before its reference is touched.
        if (pos == lista.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        prox = static_cast<std::size_t>(pos - lista.begin()) + 1;
        // The store's own reference keeps the object alive, so the list stays valid after this.
        soltar(*pos);  // the previous context given back is freed
    }
    if (prox >= lista.size()) {
        SetLastError(CRYPT_E_NOT_FOUND);
        return nullptr;
    }
    ++lista[prox]->refs;
    return &lista[prox]->pub;
}

// Returns the same pointer with one more reference, not a copy; each duplicate needs its own free.
// Unknown pointers give null without setting an error code.
PCC CertDuplicateCertificateContext(PCC ctx) {
    contar_chamada("CertDuplicateCertificateContext");
    std::lock_guard g(trava());
    auto it = contextos().find(ctx);
    if (it == contextos().end()) return nullptr;
    ++it->second->refs;
    return ctx;
}

// Freeing null succeeds. A context already gone from the map is refused with an error code.
BOOL CertFreeCertificateContext(PCC ctx) {
    contar_chamada("CertFreeCertificateContext");
    if (!ctx) return TRUE_;
    std::lock_guard g(trava());
    auto it = contextos().find(ctx);
    if (it == contextos().end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE_;
    }
    soltar(it->second);
    return TRUE_;
}

// Follows the Windows two-call pattern: null `dados` asks for the size, and a buffer that is too
// small gets ERROR_MORE_DATA with the needed size. Sizes are in bytes.
BOOL CertGetCertificateContextProperty(PCC ctx, DWORD prop, void* dados, DWORD* tamanho) {
    contar_chamada("CertGetCertificateContextProperty");
    auto e = interno::entrada_de(ctx);
    if (!e || !tamanho) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE_;
    }
    std::vector<std::uint8_t> valor;
    if (prop == CERT_KEY_PROV_INFO_PROP_ID) {
        if (!e->tem_info_chave) {
            SetLastError(CRYPT_E_NOT_FOUND);
            return FALSE_;
        }
        // The property's value is the raw text of chave.json, not a Windows structure, and is read
        // afresh here.
        auto b = ler_arquivo(e->pasta / "chave.json");
        valor.assign(b.begin(), b.end());
    } else if (prop == CERT_SHA1_HASH_PROP_ID) {
        unsigned char h[SHA_DIGEST_LENGTH];
        SHA1(e->der.data(), e->der.size(), h);
        valor.assign(h, h + sizeof h);
    } else if (prop == CERT_FRIENDLY_NAME_PROP_ID && !e->nome_amigavel.empty()) {
        const auto& n = e->nome_amigavel;
        // Counts the terminating zero, two bytes per unit: a three-letter name takes (3 + 1) * 2 =
        // 8 bytes.
        valor.resize((n.size() + 1) * 2);
        std::memcpy(valor.data(), n.c_str(), valor.size());
    } else {
        SetLastError(CRYPT_E_NOT_FOUND);
        return FALSE_;
    }
    if (!dados) {
        *tamanho = static_cast<DWORD>(valor.size());
        return TRUE_;
    }
    if (*tamanho < valor.size()) {
        *tamanho = static_cast<DWORD>(valor.size());
        SetLastError(ERROR_MORE_DATA);
        return FALSE_;
    }
    std::memcpy(dados, valor.data(), valor.size());
    *tamanho = static_cast<DWORD>(valor.size());
    return TRUE_;
}

namespace teste {
// An empty function removes the override, and the recorded state applies again.
void definir_token(std::function<EstadoToken(const std::string&)> resposta) {
    std::lock_guard g(trava_teste);
    token_teste = std::move(resposta);
}
int pedidos_pin() { return n_pedidos_pin; }
void zerar_pedidos_pin() { n_pedidos_pin = 0; }
// Counts contexts, not references: one context duplicated twice still counts as one.
int contextos_vivos() {
    std::lock_guard g(trava());
    return static_cast<int>(contextos().size());
}
int lojas_abertas() {
    std::lock_guard g(trava());
    return static_cast<int>(lojas().size());
}
void recusar_loja(bool recusar) { loja_recusada = recusar; }
}  // namespace teste

}  // namespace plataforma::win
