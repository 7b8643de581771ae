#include "config/arquivo_config.hpp"

#include "config/segredos.hpp"
#include "base/arquivos.hpp"
#include "base/pastas.hpp"
#include "base/texto.hpp"
#include "base/json_limitado.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace configuracao {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

[[noreturn]] void falhar(const std::filesystem::path& caminho, int erro) {
    throw ErroGravacao("Não foi possível gravar a configuração em \"" + caminho.string() + "\" (" + dorvalen::descrever_erro_arquivo(erro) +
                       ").");
}

void criar_pasta_config() {
    const std::filesystem::path pasta = PASTA_CONFIG();
    std::error_code ec;
    std::filesystem::create_directories(pasta.parent_path(), ec);
    if (::mkdir(pasta.c_str(), 0700) == 0) return;
    const int erro = errno;
    if (erro == EEXIST && std::filesystem::is_directory(pasta, ec)) return;
    falhar(pasta, erro == EEXIST ? ENOTDIR : erro);
}

// Writes the whole file under a temporary name beside it (mode 0600) and
// then renames it into place, so a reader never finds it half written.
void gravar_arquivo(const std::filesystem::path& caminho, std::string_view conteudo) {
    std::string temporario = (caminho.parent_path() / ("." + caminho.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temporario.data(), O_CLOEXEC);
    if (fd < 0) falhar(caminho, errno);
    int erro = 0;
    if (!dorvalen::gravar_tudo(fd, conteudo) || ::fsync(fd) != 0) erro = errno ? errno : EIO;
    if (::close(fd) != 0 && erro == 0) erro = errno;
    if (erro == 0 && ::rename(temporario.c_str(), caminho.c_str()) != 0) erro = errno;
    if (erro != 0) {
        ::unlink(temporario.c_str());
        falhar(caminho, erro);
    }
    if (const int d = ::open(caminho.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        ::fsync(d);
        ::close(d);
    }
}

std::optional<std::string> ler_bytes(const std::filesystem::path& caminho) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(caminho.c_str(), "rb"), std::fclose);
    if (!f) return std::nullopt;
    std::string conteudo;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) conteudo.append(buf, n);
    if (std::ferror(f.get())) return std::nullopt;  // a folder, an I/O error
    return conteudo;
}

// The record of a file when it is a JSON object.
std::optional<Json> ler_registro(const std::filesystem::path& caminho) {
    auto j = _ler(caminho);
    if (!j || !j->is_object()) return std::nullopt;
    return j;
}

bool existe(const std::filesystem::path& caminho) {
    std::error_code ec;
    return std::filesystem::exists(caminho, ec);
}

void preencher_padroes(Configuracao& cfg) {
    const std::pair<const char*, Json> padroes[] = {
        {"empresas", Json::array()},
        {"pasta_dados", PASTA_DADOS_PADRAO().string()},
        {"apenas_recebidas", true},
        {"auto_min", 0},
        {"dicas", true},
        {"tutorial_visto", false},
        {"tutorial_empresa_visto", false},
        {"backup_ultimo", ""},
        {"backup_lembrete_dias", 15},
        {"backup_adiado_em", ""},
        {"smtp", Json::object()},
    };
    for (const auto& [chave, padrao] : padroes) {
        if (!cfg.contains(chave)) cfg[chave] = padrao;
    }
}

// What callers rely on: a company list of records and an SMTP record.
void normalizar(Configuracao& cfg) {
    Json& lista = cfg["empresas"];
    if (!lista.is_array()) {
        lista = Json::array();
    } else {
        Json so_registros = Json::array();
        for (auto& emp : lista) {
            if (emp.is_object()) so_registros.push_back(std::move(emp));
        }
        lista = std::move(so_registros);
    }
    if (!cfg["smtp"].is_object()) cfg["smtp"] = Json::object();
}

}  // namespace

std::filesystem::path PASTA_CONFIG() { return plataforma::pasta_usuario() / ".dorvalen"; }
std::filesystem::path ARQ_CONFIG() { return PASTA_CONFIG() / "config.json"; }
std::filesystem::path ARQ_CONFIG_BAK() { return PASTA_CONFIG() / "config.json.bak"; }
std::filesystem::path PASTA_DADOS_PADRAO() { return plataforma::pasta_usuario() / "Dorvalen_Dados"; }

Empresa empresa_do_arquivo_antigo(const Configuracao& cfg) {
    auto ou = [&](const char* chave, Json padrao) { return cfg.contains(chave) ? cfg[chave] : std::move(padrao); };
    Empresa emp = Json::object();
    emp["nome"] = "Empresa 1";
    emp["cnpj"] = valor(cfg, "cnpj");
    emp["pfx"] = ou("pfx", "");
    emp["senha"] = ou("senha", "");
    emp["ambiente"] = ou("ambiente", "producao_restrita");
    emp["salvar_senha"] = ou("salvar_senha", false);
    return emp;
}

std::optional<Json> _ler(const std::filesystem::path& caminho) {
    auto bytes = ler_bytes(caminho);
    if (!bytes) return std::nullopt;
    std::string_view texto = *bytes;
    if (dorvalen::texto::comeca_com(texto, BOM)) texto.remove_prefix(BOM.size());
    if (!dorvalen::texto::utf8_valido(texto)) return std::nullopt;
    Json j = dorvalen::json::ler<Json>(texto);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::string formatar(const Json& registro) {
    const std::string s = registro.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(s.size() + s.size() / 16);
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

Configuracao carregar_config() {
    Configuracao cfg = ler_registro(ARQ_CONFIG()).value_or(Json::object());
    if (!tem_empresas(cfg)) {
        if (auto bak = ler_registro(ARQ_CONFIG_BAK()); bak && tem_empresas(*bak)) cfg = std::move(*bak);
    }
    if (!cfg.contains("empresas") && !vazio(valor(cfg, "cnpj"))) {
        cfg["empresas"] = Json::array({empresa_do_arquivo_antigo(cfg)});
    }
    preencher_padroes(cfg);
    normalizar(cfg);
    Json& smtp = cfg["smtp"];
    if (!vazio(valor(smtp, "senha"))) smtp["senha"] = segredos::desproteger_valor(smtp["senha"]);
    return segredos::abrir_config(cfg);
}

void salvar_config(const Configuracao& cfg, SemEmpresas sem_empresas) {
    criar_pasta_config();
    const Configuracao gravar = segredos::proteger_config(cfg);
    const bool com_empresas = tem_empresas(gravar);
    const std::filesystem::path arq = ARQ_CONFIG();
    const std::filesystem::path bak = ARQ_CONFIG_BAK();

    if (!com_empresas && sem_empresas == SemEmpresas::preservar && existe(arq)) {
        if (auto atual = ler_registro(arq); atual && tem_empresas(*atual)) return;
    }
    if (com_empresas && existe(arq)) {
        try {
            if (auto atual = ler_registro(arq)) gravar_arquivo(bak, formatar(segredos::proteger_config(*atual)));
        } catch (const std::exception&) {
            // The copy is a convenience; the save itself goes on.
        }
    }
    const std::string texto = formatar(gravar);
    gravar_arquivo(arq, texto);
    if (!com_empresas && sem_empresas == SemEmpresas::remocao_intencional) {
        // Otherwise the next load would take the companies back from the copy.
        try {
            gravar_arquivo(bak, texto);
        } catch (const std::exception&) {
            std::error_code ec;
            std::filesystem::remove(bak, ec);
        }
    }
}

}  // namespace configuracao
