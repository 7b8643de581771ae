/*
 * Seals bytes with AES-256-GCM under a random 32-byte key kept in a per-user file, and opens them
 * again. Sealing creates the key on first use, while opening only reads it. A blob holds magic,
 * key id, description length, description, nonce, ciphertext and tag, in that order. Everything
 * before the nonce is authenticated together with the caller's entropy, so opening needs the same
 * entropy. Both operations run inside `executar`, which turns exceptions into a false return and
 * an error code kept per thread.
 */
#include "platform/protecao_dados.hpp"

#include "base/arquivos.hpp"
#include "base/gravacao_atomica.hpp"
#include "base/openssl.hpp"
#include "base/pastas.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace plataforma::protecao {

namespace {

// One value per thread, so a call on another thread can't overwrite the code a caller is about to
// read. A successful call resets it to 0.
thread_local std::uint32_t g_ultimo_erro = 0;

// The magic and the sizes below fix the blob layout; changing any of them makes blobs already
// stored unreadable.
constexpr std::array<std::uint8_t, 4> MAGICO = {'D', 'V', 'P', '1'};
constexpr std::size_t TAM_CHAVE = 32;
constexpr std::size_t TAM_ID = 8;
constexpr std::size_t TAM_NONCE = 12;
constexpr std::size_t TAM_TAG = 16;
// Far above any password; keeps every length inside the cipher's int.
constexpr std::size_t TAM_MAXIMO = std::size_t{1} << 26;

// A failure carrying its Windows-like code, raised and caught inside this file only.
struct Falha {
    std::uint32_t codigo;
};

// The key in memory, wiped when it goes out of scope.
struct Chave {
    std::array<std::uint8_t, TAM_CHAVE> bytes{};
    Chave() = default;
    Chave(const Chave&) = delete;
    Chave& operator=(const Chave&) = delete;
    ~Chave() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Owns one descriptor. A negative value means none, so the result of a failed open can be wrapped
// before it is tested.
class Descritor {
public:
    explicit Descritor(int fd) : fd_(fd) {}
    ~Descritor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    int get() const { return fd_; }
    int fechar() {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

using CtxCifra = dorvalen::CtxCifraPtr;
using CtxDigest = dorvalen::CtxDigestPtr;

std::filesystem::path pasta_chave() { return pasta_local_app() / "Dorvalen" / "protecao"; }

// Creates every missing folder of `p` private to the user (0700); folders
// that already exist keep their mode.
void criar_pastas(const std::filesystem::path& p) {
    // Grows the path one component at a time: for /a/b it tries /, /a and /a/b. EEXIST is
    // accepted, which also covers another process creating the folder at the same moment.
    std::filesystem::path atual;
    for (const auto& parte : p) {
        atual /= parte;
        if (::mkdir(atual.c_str(), 0700) != 0 && errno != EEXIST) throw Falha{ERRO_ACESSO_NEGADO};
    }
    // EEXIST is reported for a plain file as well, so the final path is checked to be a folder.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Falha{ERRO_ACESSO_NEGADO};
}

// read may deliver less than asked, so it repeats until `n` bytes have arrived. End of file before
// that gives false.
bool ler_tudo(int fd, std::uint8_t* destino, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, destino, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        destino += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Reads the key file; false when it does not exist. A file that is not a
// regular file of this user holding exactly 32 bytes is refused, never
// replaced: blobs made with it would be lost for good.
bool ler_chave(const std::filesystem::path& caminho, Chave& chave) {
    // O_NOFOLLOW makes a symbolic link in the final position fail with ELOOP, which is reported as
    // a bad key rather than as denied access.
    Descritor fd(::open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return false;
        throw Falha{errno == ELOOP ? ERRO_CHAVE_INEXISTENTE : ERRO_ACESSO_NEGADO};
    }
    struct stat st {};
    // Checked on the open descriptor, not the path, so the file examined is the same one that is
    // read.
    if (::fstat(fd.get(), &st) != 0) throw Falha{ERRO_ACESSO_NEGADO};
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size != static_cast<off_t>(TAM_CHAVE)) {
        throw Falha{ERRO_CHAVE_INEXISTENTE};
    }
    // Any group or other permission triggers the narrowing: 0644 & 077 is 044, so the mode is set
    // to 0600.
    if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
    if (!ler_tudo(fd.get(), chave.bytes.data(), TAM_CHAVE)) throw Falha{ERRO_CHAVE_INEXISTENTE};
    return true;
}

// Makes the key on first use. The bytes go to a fresh private temporary file
// that is then linked under the final name without replacing anything, so a
// reader never sees a half-written key and of two processes racing to make
// one, both end up with the winner's key.
void obter_chave(bool criar, Chave& chave) {
    const std::filesystem::path caminho = caminho_chave();
    // A lost race normally ends on the next round, when the winner's file is read. The bound stops
    // the loop if the file keeps disappearing between rounds.
    for (int tentativa = 0; tentativa < 5; ++tentativa) {
        if (ler_chave(caminho, chave)) return;
        if (!criar) throw Falha{ERRO_CHAVE_ESTADO};  // no key: nothing made here can be opened
        const std::filesystem::path pasta = caminho.parent_path();
        criar_pastas(pasta);

        Chave nova;
        if (RAND_bytes(nova.bytes.data(), static_cast<int>(nova.bytes.size())) != 1) throw Falha{ERRO_INTERNO};
        bool feita = false;
        try {
            // Written straight to the descriptor: no buffer holds a copy
            // of the key.
            dorvalen::GravacaoAtomica g(caminho, dorvalen::OpcoesGravacao::privado());
            if (!dorvalen::gravar_tudo(g.descritor(), std::string_view(reinterpret_cast<const char*>(nova.bytes.data()),
                                                                       nova.bytes.size())))
                throw Falha{ERRO_ACESSO_NEGADO};
            // False means the name was already taken. The new key is then dropped and wiped by its
            // destructor.
            feita = g.publicar_sem_substituir(caminho);
        } catch (const dorvalen::ErroArquivo&) {
            throw Falha{ERRO_ACESSO_NEGADO};
        }
        if (feita) {
            chave.bytes = nova.bytes;
            return;
        }
        // Another process made it first: read theirs.
    }
    throw Falha{ERRO_CHAVE_INEXISTENTE};
}

// The first 8 bytes of SHA-256 over the label and the key, stored in each blob to tell which key
// sealed it. Changing the label would make existing blobs look as if they belonged to another key.
std::array<std::uint8_t, TAM_ID> id_da_chave(const Chave& chave) {
    static constexpr char ROTULO[] = "Dorvalen protecao id";
    CtxDigest ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> h{};
    unsigned int n = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), ROTULO, sizeof ROTULO - 1) != 1 ||
        EVP_DigestUpdate(ctx.get(), chave.bytes.data(), chave.bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), h.data(), &n) != 1 || n < TAM_ID) {
        throw Falha{ERRO_INTERNO};
    }
    std::array<std::uint8_t, TAM_ID> id{};
    std::memcpy(id.data(), h.data(), TAM_ID);
    return id;
}

// Least significant byte first, whatever the machine's order: 300 (0x12C) becomes 2C 01 00 00.
// `ler_u32` reverses it.
void anexar_u32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t ler_u32(const std::uint8_t* p) {
    // Each byte is widened before its shift, so a high top byte can't run into the sign bit of an
    // int.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Associated data: the blob's header followed by the entropy and its size.
Bytes dados_associados(std::span<const std::uint8_t> cabecalho, std::span<const std::uint8_t> entropia) {
    Bytes aad(cabecalho.begin(), cabecalho.end());
    // Sealing and opening must build these bytes identically, or the tag won't match. Empty
    // entropy still adds four zero bytes.
    anexar_u32(aad, static_cast<std::uint32_t>(entropia.size()));
    aad.insert(aad.end(), entropia.begin(), entropia.end());
    return aad;
}

void verificar_entrada(std::span<const std::uint8_t> dados, std::span<const std::uint8_t> entropia,
                       std::uint32_t flags) {
    // `UI_PROIBIDA` is the one flag accepted; any other bit is refused instead of ignored.
    if ((flags & ~UI_PROIBIDA) != 0 || dados.size() > TAM_MAXIMO || entropia.size() > TAM_MAXIMO) {
        throw Falha{ERRO_PARAMETRO_INVALIDO};
    }
}

// A cipher context for AES-256-GCM under `chave` and `nonce`, with the
// associated data already fed in.
CtxCifra iniciar_gcm(bool cifrar, const Chave& chave, std::span<const std::uint8_t> nonce, const Bytes& aad) {
    CtxCifra ctx(EVP_CIPHER_CTX_new());
    const int modo = cifrar ? 1 : 0;
    int n = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce loaded. The update with a null output feeds associated data and produces no
    // ciphertext.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, modo) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, chave.bytes.data(), nonce.data(), modo) != 1 ||
        EVP_CipherUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) {
        throw Falha{ERRO_INTERNO};
    }
    return ctx;
}

template <class F>
bool executar(Bytes& saida, F&& f) {
    // Cleared at the start and again on failure, so the caller never finds stale or partial output
    // beside a false result.
    saida.clear();
    try {
        f();
        g_ultimo_erro = 0;
        return true;
    } catch (const Falha& falha) {
        g_ultimo_erro = falha.codigo;
    } catch (const std::exception&) {
        g_ultimo_erro = ERRO_INTERNO;
    }
    saida.clear();
    return false;
}

}  // namespace

std::filesystem::path caminho_chave() { return pasta_chave() / "chave_usuario.bin"; }

std::uint32_t ultimo_erro() { return g_ultimo_erro; }

bool proteger_dados(std::span<const std::uint8_t> dados, std::u16string_view descricao,
                    std::span<const std::uint8_t> entropia, std::uint32_t flags, Bytes& saida) {
    return executar(saida, [&] {
        verificar_entrada(dados, entropia, flags);
        // Each character takes two bytes in the blob, so the limit in characters is half the limit
        // in bytes.
        if (descricao.size() > TAM_MAXIMO / 2) throw Falha{ERRO_PARAMETRO_INVALIDO};
        Chave chave;
        obter_chave(true, chave);

        Bytes blob(MAGICO.begin(), MAGICO.end());
        const auto id = id_da_chave(chave);
        blob.insert(blob.end(), id.begin(), id.end());
        // The length is in bytes, not characters: a three-character description stores 6.
        anexar_u32(blob, static_cast<std::uint32_t>(descricao.size() * 2));
        for (char16_t c : descricao) {
            blob.push_back(static_cast<std::uint8_t>(c & 0xFF));
            blob.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        // Taken before the nonce is appended, so it covers exactly the header that opening later
        // cuts out with `first(fim_cabecalho)`.
        const Bytes aad = dados_associados(blob, entropia);

        std::array<std::uint8_t, TAM_NONCE> nonce{};
        // A fresh nonce for each call is essential: repeating one under the same key breaks GCM's
        // secrecy and its authentication.
        if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) throw Falha{ERRO_INTERNO};
        blob.insert(blob.end(), nonce.begin(), nonce.end());

        CtxCifra ctx = iniciar_gcm(true, chave, nonce, aad);
        const std::size_t inicio = blob.size();
        // GCM ciphertext is as long as its input. With no description and 5 bytes of data,
        // `inicio` is 16 + 12 = 28, the ciphertext fills 28 to 32, the tag 33 to 48, and the blob
        // has 49 bytes.
        blob.resize(inicio + dados.size() + TAM_TAG);
        int n = 0;
        int escritos = 0;
        // Empty data skips the update but still gets a tag, which authenticates the header and
        // entropy.
        if (!dados.empty()) {
            if (EVP_EncryptUpdate(ctx.get(), blob.data() + inicio, &n, dados.data(), static_cast<int>(dados.size())) != 1) {
                throw Falha{ERRO_INTERNO};
            }
            escritos = n;
        }
        if (EVP_EncryptFinal_ex(ctx.get(), blob.data() + inicio + escritos, &n) != 1 ||
            static_cast<std::size_t>(escritos) + static_cast<std::size_t>(n) != dados.size() ||
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAM_TAG, blob.data() + inicio + dados.size()) != 1) {
            throw Falha{ERRO_INTERNO};
        }
        saida = std::move(blob);
    });
}

bool desproteger_dados(std::span<const std::uint8_t> blob, std::u16string* descricao,
                       std::span<const std::uint8_t> entropia, std::uint32_t flags, Bytes& saida) {
    return executar(saida, [&] {
        verificar_entrada(blob, entropia, flags);
        // 4 + 8 + 4 = 16 bytes, so the shortest acceptable blob has 16 + 12 + 16 = 44.
        constexpr std::size_t fixo = MAGICO.size() + TAM_ID + 4;
        if (blob.size() < fixo + TAM_NONCE + TAM_TAG || !std::equal(MAGICO.begin(), MAGICO.end(), blob.begin())) {
            throw Falha{ERRO_DADOS_INVALIDOS};
        }
        const std::uint32_t tam_desc = ler_u32(blob.data() + MAGICO.size() + TAM_ID);
        // The size check above keeps this subtraction from wrapping. In a 60-byte blob the
        // description may take up to 16 bytes; with 6, the header ends at 22, the nonce at 34 and
        // the ciphertext at 44, where the tag begins.
        if (tam_desc % 2 != 0 || tam_desc > blob.size() - fixo - TAM_NONCE - TAM_TAG) throw Falha{ERRO_DADOS_INVALIDOS};
        const std::size_t fim_cabecalho = fixo + tam_desc;
        const auto cabecalho = blob.first(fim_cabecalho);
        const auto nonce = blob.subspan(fim_cabecalho, TAM_NONCE);
        const auto cifrado = blob.subspan(fim_cabecalho + TAM_NONCE, blob.size() - fim_cabecalho - TAM_NONCE - TAM_TAG);
        std::array<std::uint8_t, TAM_TAG> tag{};
        std::memcpy(tag.data(), blob.data() + blob.size() - TAM_TAG, TAM_TAG);

        Chave chave;
        // Never creates a key here, since a new one couldn't open an existing blob.
        obter_chave(false, chave);
        const auto id = id_da_chave(chave);
        // Comparing ids first separates a blob sealed under another key from one that is damaged
        // or given the wrong entropy, which fails at the tag.
        if (!std::equal(id.begin(), id.end(), blob.begin() + MAGICO.size())) throw Falha{ERRO_CHAVE_ESTADO};

        const Bytes aad = dados_associados(cabecalho, entropia);
        CtxCifra ctx = iniciar_gcm(false, chave, nonce, aad);
        Bytes claro(cifrado.size());
        int n = 0;
        int lidos = 0;
        if (!cifrado.empty()) {
            if (EVP_DecryptUpdate(ctx.get(), claro.data(), &n, cifrado.data(), static_cast<int>(cifrado.size())) != 1) {
                throw Falha{ERRO_DADOS_INVALIDOS};
            }
            lidos = n;
        }
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAM_TAG, tag.data()) != 1) throw Falha{ERRO_INTERNO};
        // This is where the tag is verified, so it must be set beforehand. Until it passes,
        // `claro` is unauthenticated; on a mismatch it is wiped and nothing reaches the caller.
        if (EVP_DecryptFinal_ex(ctx.get(), claro.data() + lidos, &n) != 1) {
            OPENSSL_cleanse(claro.data(), claro.size());
            throw Falha{ERRO_DADOS_INVALIDOS};
        }
        // Filled only after the tag has passed, so a failed call leaves the caller's description
        // untouched. Bytes E9 00 give the character 0x00E9.
        if (descricao) {
            descricao->clear();
            for (std::size_t i = fixo; i + 1 < fim_cabecalho; i += 2) {
                descricao->push_back(static_cast<char16_t>(blob[i] | blob[i + 1] << 8));
            }
        }
        saida = std::move(claro);
    });
}

}  // namespace plataforma::protecao
