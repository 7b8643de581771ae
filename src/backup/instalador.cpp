#include "backup/instalador.hpp"

#include "backup/atualizador.hpp"
#include "base/arquivos.hpp"
#include "base/pastas.hpp"
#include "base/texto.hpp"
#include "certificates/sessao_a1.hpp"
#include "platform/processo.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace atualizador {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* DIGEST_DIFERENTE = "O arquivo baixado não confere (SHA-256 diferente). Atualização cancelada.";
constexpr const char* INCOMPLETO = "Download incompleto. Tente novamente.";
constexpr std::size_t PEDACO = 262144;
// With no size in the manifest, the most an installer may take.
constexpr std::uint64_t LIMITE_SEM_TAMANHO = 1ull << 30;
constexpr int MAX_REDIRECIONAMENTOS = 5;

struct LiberaDigest {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string hex_de(EVP_MD_CTX* c) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(c, d, &n);
    return dorvalen::texto::hex(std::span<const unsigned char>(d, n));
}

struct Transferencia {
    fs::path destino;
    int fd = -1;
    int erro_abrir = 0;
    long status = 0;  // of the answer being received
    EVP_MD_CTX* digest = nullptr;
    std::uint64_t bytes = 0;
    std::uint64_t limite = 0;
    bool passou = false;
    bool falhou_gravar = false;
    int erro_gravar = 0;
    const std::vector<certificado::X509Ptr>* raizes = nullptr;
};

std::size_t ao_cabecalho(char* p, std::size_t tam, std::size_t n, void* u) {
    auto& t = *static_cast<Transferencia*>(u);
    const std::string_view linha(p, tam * n);
    if (linha.rfind("HTTP/", 0) == 0) {
        const std::size_t esp = linha.find(' ');
        if (esp != std::string_view::npos) t.status = std::strtol(std::string(linha.substr(esp + 1, 3)).c_str(), nullptr, 10);
    }
    return tam * n;
}

std::size_t ao_receber(char* p, std::size_t tam, std::size_t n, void* u) {
    auto& t = *static_cast<Transferencia*>(u);
    const std::size_t total = tam * n;
    // Only a 200 answer is the installer; a redirect's or an error's body is dropped.
    if (t.status != 200) return total;
    if (t.fd < 0) {
        t.fd = ::open(t.destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (t.fd < 0) {
            t.erro_abrir = errno;
            return 0;
        }
    }
    if (t.bytes + total > t.limite) {
        t.passou = true;
        return 0;
    }
    for (std::size_t ini = 0; ini < total; ini += PEDACO) {
        const std::size_t k = std::min(PEDACO, total - ini);
        if (!dorvalen::gravar_tudo(t.fd, std::string_view(p + ini, k))) {
            t.falhou_gravar = true;
            t.erro_gravar = errno;
            return 0;
        }
        EVP_DigestUpdate(t.digest, p + ini, k);
        t.bytes += k;
    }
    return total;
}

CURLcode ao_contexto_ssl(CURL*, void* ctx, void* u) {
    auto& t = *static_cast<Transferencia*>(u);
    X509_STORE* loja = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx));
    for (const auto& x : *t.raizes) X509_STORE_add_cert(loja, x.get());
    return CURLE_OK;
}

std::uint64_t tamanho_de(const Json& m) {
    auto it = m.find("tamanho");
    if (it == m.end() || it->is_null()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<long long>() >= 0) return static_cast<std::uint64_t>(it->get<long long>());
    if (it->is_string()) {
        const std::string s = dorvalen::texto::strip(it->get<std::string>());
        if (s.empty()) return 0;
        if (std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) && s.size() < 19)
            return std::stoull(s);
    }
    throw dorvalen::Erro("O tamanho do instalador no manifesto não é um número.");
}

std::string texto_campo(const Json& m, const char* campo) {
    auto it = m.find(campo);
    return it != m.end() && it->is_string() ? it->get<std::string>() : "";
}

bool versao_para_caminho(const std::string& v) {
    return !v.empty() && v != "." && v != ".." && std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
    });
}

bool sob_prefixo(const std::string& url) { return url.rfind(URL_PERMITIDA(), 0) == 0 && url.rfind("https://", 0) == 0; }

}  // namespace

std::string sha256_arquivo(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    std::unique_ptr<EVP_MD_CTX, LiberaDigest> c(EVP_MD_CTX_new());
    EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr);
    std::vector<char> buf(PEDACO);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) EVP_DigestUpdate(c.get(), buf.data(), static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return "";
    return hex_de(c.get());
}

std::string baixar(const Json& manifesto) {
    const std::string url = texto_campo(manifesto, "url");
    const std::string versao = texto_campo(manifesto, "versao");
    const std::string sha = dorvalen::texto::minusculas_ascii(texto_campo(manifesto, "sha256"));
    const std::uint64_t tamanho = tamanho_de(manifesto);
    if (!sob_prefixo(url) || !versao_para_caminho(versao) || sha.size() != 64)
        throw ErroAtualizacao("Manifesto de atualização inválido.");

    // A folder only this user can enter, new for each download.
    std::string modelo = (plataforma::pasta_temporaria() / "dorvalen-atualizacao-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) {
        throw dorvalen::Erro("Não foi possível criar a pasta temporária do instalador: " +
                             dorvalen::descrever_erro_arquivo(errno));
    }
    const fs::path pasta(modelo);
    const fs::path destino = pasta / ("Dorvalen-Setup-" + versao + ".exe");
    const auto descartar = [&] {
        std::error_code ec;
        fs::remove_all(pasta, ec);
    };

    const std::vector<certificado::X509Ptr> raizes = certificado::raizes_extras();
    std::unique_ptr<EVP_MD_CTX, LiberaDigest> digest(EVP_MD_CTX_new());
    EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
    Transferencia t;
    t.destino = destino;
    t.digest = digest.get();
    t.limite = tamanho ? tamanho : LIMITE_SEM_TAMANHO;
    t.raizes = &raizes;

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) throw dorvalen::Erro("Não foi possível iniciar o download do instalador.");
    std::string atual = url;
    char erro[CURL_ERROR_SIZE] = {};
    CURLcode rc = CURLE_OK;
    for (int salto = 0;; ++salto) {
        erro[0] = '\0';
        t.status = 0;
        curl_easy_reset(h.get());
        curl_easy_setopt(h.get(), CURLOPT_URL, atual.c_str());
        curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h.get(), CURLOPT_SSL_CTX_FUNCTION, ao_contexto_ssl);
        curl_easy_setopt(h.get(), CURLOPT_SSL_CTX_DATA, &t);
        curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT, 60L);
        curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h.get(), CURLOPT_LOW_SPEED_TIME, 60L);
        curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 4L * 3600L);
        curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h.get(), CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, erro);
        curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, ao_cabecalho);
        curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, ao_receber);
        curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
        rc = curl_easy_perform(h.get());
        long status = 0;
        curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
        if (rc == CURLE_OK && status >= 300 && status < 400) {
            char* proximo = nullptr;
            curl_easy_getinfo(h.get(), CURLINFO_REDIRECT_URL, &proximo);
            const std::string alvo = proximo ? proximo : "";
            if (salto >= MAX_REDIRECIONAMENTOS || !sob_prefixo(alvo)) {
                descartar();
                throw ErroAtualizacao("O download do instalador foi desviado para um endereço não permitido (" +
                                      alvo + "). Atualização cancelada.");
            }
            atual = alvo;
            continue;
        }
        if (status >= 400 || (rc == CURLE_OK && status != 200)) {
            descartar();
            throw dorvalen::Erro("Não foi possível baixar o instalador: HTTP " + std::to_string(status) + " em " +
                                 atual + ".");
        }
        break;
    }
    bool fechou = true;
    if (t.fd >= 0) {
        fechou = ::fsync(t.fd) == 0;
        fechou = ::close(t.fd) == 0 && fechou;
        t.fd = -1;
    }
    if (t.passou) {
        descartar();
        throw ErroAtualizacao(DIGEST_DIFERENTE);
    }
    if (t.erro_abrir || t.falhou_gravar || !fechou) {
        descartar();
        throw dorvalen::Erro("Não foi possível gravar o instalador: " +
                             dorvalen::descrever_erro_arquivo(t.erro_abrir ? t.erro_abrir : t.erro_gravar));
    }
    if (rc != CURLE_OK) {
        descartar();
        throw dorvalen::Erro("Não foi possível baixar o instalador (" +
                             std::string(erro[0] ? erro : curl_easy_strerror(rc)) + ").");
    }
    if (hex_de(digest.get()) != sha) {
        descartar();
        throw ErroAtualizacao(DIGEST_DIFERENTE);
    }
    if (tamanho && t.bytes != tamanho) {
        descartar();
        throw ErroAtualizacao(INCOMPLETO);
    }
    if (!fs::exists(destino)) {
        const int fd = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (fd >= 0) ::close(fd);
    }
    return destino.string();
}

void instalar(const std::string& setup_exe, const std::string& sha256) {
    const std::string atual = sha256_arquivo(setup_exe);
    if (atual.empty()) throw dorvalen::Erro("O instalador " + setup_exe + " não pôde ser lido.");
    if (atual != dorvalen::texto::minusculas_ascii(sha256)) throw ErroAtualizacao(DIGEST_DIFERENTE);
    std::vector<std::string> argv{setup_exe};
    for (const char* s : SWITCHES_INSTALADOR) argv.emplace_back(s);
    std::string falha;
    if (!plataforma::iniciar_destacado(argv, &falha)) throw dorvalen::Erro(falha);
}

}  // namespace atualizador
