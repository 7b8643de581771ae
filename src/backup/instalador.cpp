#include "backup/instalador.hpp"

#include "backup/atualizador.hpp"
#include "base/arquivos.hpp"
#include "base/pastas.hpp"
#include "base/texto.hpp"
#include "certificates/sessao_a1.hpp"
#include "http/resumo.hpp"
#include "http/transporte.hpp"
#include "platform/processo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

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
// Connecting and each wait for data: a minute; the whole download: four hours.
constexpr double LIMITE_ESPERA = 60;
constexpr double LIMITE_DOWNLOAD = 4 * 3600;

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
    dorvalen::http::ResumoSha256 resumo;
    std::vector<char> buf(PEDACO);
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) resumo.acrescentar(buf.data(), static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return "";
    return resumo.hex();
}

std::string baixar(const Json& manifesto) {
    const std::string url = texto_campo(manifesto, "url");
    const std::string versao = texto_campo(manifesto, "versao");
    const std::string sha = dorvalen::texto::minusculas_ascii(texto_campo(manifesto, "sha256"));
    const std::uint64_t tamanho = tamanho_de(manifesto);
    if (!sob_prefixo(url) || !versao_para_caminho(versao) || sha.size() != 64)
        throw ErroAtualizacao("Manifesto de atualização inválido.");

    // Read before the folder is made, so an unreadable roots file leaves none.
    const std::vector<certificado::X509Ptr> raizes = certificado::raizes_extras();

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

    // The body goes into the installer's file as it arrives, under a
    // temporary name until it is whole; only a 200 answer writes it.
    dorvalen::http::Pedido pedido;
    pedido.codificacoes = "";  // every content coding the client decodes
    pedido.limite_conectar = LIMITE_ESPERA;
    pedido.limite_ler = LIMITE_ESPERA;
    pedido.limite_total = LIMITE_DOWNLOAD;
    for (const auto& x : raizes) pedido.raizes.push_back(x.get());
    pedido.arquivo = dorvalen::http::CorpoEmArquivo{destino, tamanho ? tamanho : LIMITE_SEM_TAMANHO, 0700};

    dorvalen::http::Conexao conexao;
    dorvalen::http::Resultado r;
    std::string atual = url;
    for (int salto = 0;; ++salto) {
        pedido.url = atual;
        try {
            r = conexao.trocar(pedido);
        } catch (const std::bad_alloc&) {
            descartar();
            throw dorvalen::Erro("Não foi possível iniciar o download do instalador.");
        }
        const long status = r.status;
        if (r.codigo == CURLE_OK && status >= 300 && status < 400) {
            const std::string& alvo = r.redirecionamento;
            if (salto >= MAX_REDIRECIONAMENTOS || !sob_prefixo(alvo)) {
                descartar();
                throw ErroAtualizacao("O download do instalador foi desviado para um endereço não permitido (" +
                                      alvo + "). Atualização cancelada.");
            }
            atual = alvo;
            continue;
        }
        if (status >= 400 || (r.codigo == CURLE_OK && status != 200)) {
            descartar();
            throw dorvalen::Erro("Não foi possível baixar o instalador: HTTP " + std::to_string(status) + " em " +
                                 atual + ".");
        }
        break;
    }
    if (r.arquivo.grande) {
        descartar();
        throw ErroAtualizacao(DIGEST_DIFERENTE);
    }
    if (r.arquivo.erro) {
        descartar();
        throw dorvalen::Erro("Não foi possível gravar o instalador: " +
                             dorvalen::descrever_erro_arquivo(r.arquivo.erro));
    }
    if (r.codigo != CURLE_OK) {
        descartar();
        throw dorvalen::Erro("Não foi possível baixar o instalador (" + r.detalhe + ").");
    }
    if (r.arquivo.sha256 != sha) {
        descartar();
        throw ErroAtualizacao(DIGEST_DIFERENTE);
    }
    if (tamanho && r.arquivo.bytes != tamanho) {
        descartar();
        throw ErroAtualizacao(INCOMPLETO);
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
