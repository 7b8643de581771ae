/*
 * Loads config.json through a chain of steps on a raw JSON object and saves it back with the
 * previous version kept as a copy. ler_json classifies what it finds as a value, an absence or a
 * reason; both loaders then choose between file and copy, migrate, fill gaps, open the passwords
 * and build the typed record. carregar_config tolerates odd shapes, while carregar_config_headless
 * throws on them and reports damage. salvar_config protects the passwords before anything is
 * written and orders its writes so that companies are not lost. No state is kept between calls
 * except the files.
 */
#include "config/arquivo_config.hpp"

#include "config/segredos.hpp"
#include "base/arquivos.hpp"
#include "base/gravacao_atomica.hpp"
#include "base/pastas.hpp"
#include "base/texto.hpp"
#include "base/json_limitado.hpp"

#include <sys/stat.h>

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
    // The error is ignored on purpose: if the parent is still missing, the mkdir below fails and
    // reports it.
    std::filesystem::create_directories(pasta.parent_path(), ec);
    // A direct mkdir gives the folder its restricted mode from the start. A folder that already
    // exists keeps the mode it has.
    if (::mkdir(pasta.c_str(), 0700) == 0) return;
    const int erro = errno;
    // EEXIST also comes back when a plain file has the name; that case is reported as "not a
    // directory", since "already exists" would mislead.
    if (erro == EEXIST && std::filesystem::is_directory(pasta, ec)) return;
    falhar(pasta, erro == EEXIST ? ENOTDIR : erro);
}

// Mode 0600: the file holds the protected passwords and the addresses.
void gravar_arquivo(const std::filesystem::path& caminho, std::string_view conteudo) {
    try {
        dorvalen::gravar_arquivo_atomico(caminho, conteudo, dorvalen::OpcoesGravacao::privado());
    } catch (const dorvalen::ErroArquivo& e) {
        falhar(caminho, e.erro());
    }
}

// The file's bytes; nullopt with `erro` set (0 when it does not exist) when
// it cannot be opened or read.
std::optional<std::string> ler_bytes(const std::filesystem::path& caminho, int& erro) {
    erro = 0;
    std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(caminho.c_str(), "rb"), std::fclose);
    if (!f) {
        // 0 is reserved for "does not exist", so a failure that left errno at 0 is reported as
        // EIO.
        erro = errno == ENOENT ? 0 : (errno ? errno : EIO);
        return std::nullopt;
    }
    std::string conteudo;
    char buf[65536];
    std::size_t n = 0;
    // Cleared so that a read error is not explained by a value left over from an earlier call.
    errno = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) conteudo.append(buf, n);
    if (std::ferror(f.get())) {  // a folder, an I/O error
        erro = errno ? errno : EIO;
        return std::nullopt;
    }
    return conteudo;
}

// Text that is valid UTF-8 up to an unfinished letter at its very end: a
// file cut short in the middle of an accented letter.
bool cortado_numa_letra(std::string_view texto) {
    // A UTF-8 letter has at most four bytes, so an unfinished one leaves at most three. The loop
    // steps back over continuation bytes (0x80 to 0xBF) to the lead byte. For "a" followed by a
    // lone 0xC3 it stops at k = 1 and checks that "a" is valid; an ASCII byte at the end means the
    // damage lies elsewhere.
    for (std::size_t k = 1; k <= 3 && k <= texto.size(); ++k) {
        const auto c = static_cast<unsigned char>(texto[texto.size() - k]);
        if (c >= 0xC0) return dorvalen::texto::utf8_valido(texto.substr(0, texto.size() - k));
        if (c < 0x80) return false;
    }
    return false;
}

// Where the JSON syntax of `texto` breaks (nlohmann's byte count; past the
// end for a text cut short), 0 when it does not. Builds no value.
std::size_t byte_do_erro(std::string_view texto) {
    // An event handler that accepts everything and only notes where parsing stopped.
    struct SoErro {
        std::size_t byte = 0;
        bool null() { return true; }
        bool boolean(bool) { return true; }
        bool number_integer(Json::number_integer_t) { return true; }
        bool number_unsigned(Json::number_unsigned_t) { return true; }
        bool number_float(Json::number_float_t, const std::string&) { return true; }
        bool string(std::string&) { return true; }
        bool binary(Json::binary_t&) { return true; }
        bool start_object(std::size_t) { return true; }
        bool key(std::string&) { return true; }
        bool end_object() { return true; }
        bool start_array(std::size_t) { return true; }
        bool end_array() { return true; }
        bool parse_error(std::size_t posicao, const std::string&, const nlohmann::detail::exception&) {
            // Position 0 becomes 1, because 0 is the answer for "no syntax error".
            byte = posicao == 0 ? 1 : posicao;
            return false;
        }
    } sax;
    Json::sax_parse(texto, &sax);
    return sax.byte;
}

// The record of a file when it is a JSON object.
std::optional<Json> ler_registro(const std::filesystem::path& caminho) {
    auto j = _ler(caminho);
    if (!j || !j->is_object()) return std::nullopt;
    return j;
}

// The error_code form does not throw: a path that cannot be examined counts as not existing.
bool existe(const std::filesystem::path& caminho) {
    std::error_code ec;
    return std::filesystem::exists(caminho, ec);
}

// A setting the file lacks reads as the typed record's default, the data
// folder as the user's default one: the record is the one list of them.
void completar_com_padroes(Json& cfg) {
    Configuracao padrao;
    padrao.pasta_dados = PASTA_DADOS_PADRAO().string();
    const Json todas = padrao.salvar_todas();
    // Only top-level keys that are absent are filled; a key that is present keeps its value, even
    // null.
    for (auto it = todas.begin(); it != todas.end(); ++it)
        if (!cfg.contains(it.key())) cfg[it.key()] = *it;
}

// What callers rely on: a company list of records and an SMTP record.
void normalizar(Json& cfg) {
    // operator[] adds a null when the key is absent, which the type test below turns into an empty
    // list.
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

// The old one-company file (a top-level cnpj, no company list) as a list of
// its one company.
void migrar_arquivo_antigo(Json& cfg, bool com_salvar_senha) {
    // The presence of the key decides, not its content: a file with "empresas": [] is not
    // migrated, even if an old cnpj is still there.
    if (cfg.contains("empresas") || vazio(valor(cfg, "cnpj"))) return;
    Json emp = empresa_do_arquivo_antigo(cfg);
    if (!com_salvar_senha) emp.erase("salvar_senha");
    cfg["empresas"] = Json::array({std::move(emp)});
}

void exigir_objeto(const Json& j, const std::filesystem::path& caminho) {
    if (!j.is_object())
        throw dorvalen::Erro("O arquivo de configuração " + caminho.string() + " não contém um objeto JSON.");
}

}  // namespace

std::filesystem::path PASTA_CONFIG() { return plataforma::pasta_usuario() / ".dorvalen"; }
std::filesystem::path ARQ_CONFIG() { return PASTA_CONFIG() / "config.json"; }
std::filesystem::path ARQ_CONFIG_BAK() { return PASTA_CONFIG() / "config.json.bak"; }
std::filesystem::path PASTA_DADOS_PADRAO() { return plataforma::pasta_usuario() / "Dorvalen_Dados"; }

bool tem_empresas(const Json& arquivo) {
    const Json& lista = valor(arquivo, "empresas");
    return lista.is_array() && !lista.empty();
}

Json empresa_do_arquivo_antigo(const Json& arquivo) {
    // A default applies only when the key is absent; a stored null or empty text is taken over as
    // it is.
    auto ou = [&](const char* chave, Json padrao) -> Json {
        if (arquivo.contains(chave)) return arquivo[chave];
        return padrao;
    };
    Json emp = Json::object();
    emp["nome"] = "Empresa 1";
    emp["cnpj"] = valor(arquivo, "cnpj");
    emp["pfx"] = ou("pfx", "");
    emp["senha"] = ou("senha", "");
    emp["ambiente"] = ou("ambiente", AMBIENTE_PRODUCAO_RESTRITA);
    emp["salvar_senha"] = ou("salvar_senha", false);
    return emp;
}

LeituraJson ler_json(const std::filesystem::path& caminho) {
    LeituraJson r;
    int erro = 0;
    auto bytes = ler_bytes(caminho, erro);
    if (!bytes) {
        // ler_bytes gives no bytes with error 0 only for a missing file, which is not a fault and
        // leaves motivo empty.
        r.ausente = erro == 0;
        if (!r.ausente) r.motivo = "não foi possível ler o arquivo (" + dorvalen::descrever_erro_arquivo(erro) + ")";
        return r;
    }
    std::string_view texto = *bytes;
    // Removed before the blank test, so a file holding just the mark reads as empty. Byte
    // positions in the messages count from after it.
    if (dorvalen::texto::comeca_com(texto, BOM)) texto.remove_prefix(BOM.size());
    if (dorvalen::texto::em_branco(texto)) {
        r.motivo = "o arquivo está vazio";
        return r;
    }
    if (!dorvalen::texto::utf8_valido(texto)) {
        r.motivo = cortado_numa_letra(texto) ? "o arquivo está cortado (termina no meio de uma letra)"
                                             : "o texto não está em UTF-8";
        return r;
    }
    Json j = dorvalen::json::ler<Json>(texto);
    if (!j.is_discarded()) {
        r.valor = std::move(j);
        return r;
    }
    // Parsed a second time only on failure, to find the place. If the syntax turns out to be
    // sound, what ler refused was the nesting depth, hence the first message.
    const std::size_t byte = byte_do_erro(texto);
    if (byte == 0) {
        r.motivo = "JSON aninhado demais";
    } else {
        r.motivo = byte >= texto.size() ? "o arquivo está cortado (o JSON termina antes do fim)"
                                        : "JSON inválido perto do byte " + std::to_string(byte);
    }
    return r;
}

std::optional<Json> _ler(const std::filesystem::path& caminho) { return ler_json(caminho).valor; }

std::string formatar(const Json& registro) {
    // Invalid UTF-8 inside a value is replaced instead of making dump throw, so a bad string
    // cannot block a save.
    const std::string s = registro.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(s.size() + s.size() / 16);
    for (char c : s) {
        // dump escapes line breaks inside strings, so a raw '\n' here is always layout and the
        // values stay unchanged.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

Configuracao carregar_config() {
    Json cfg = ler_registro(ARQ_CONFIG()).value_or(Json::object());
    if (!tem_empresas(cfg)) {
        if (auto bak = ler_registro(ARQ_CONFIG_BAK()); bak && tem_empresas(*bak)) cfg = std::move(*bak);
    }
    // Must come before completar_com_padroes, which adds an "empresas" key; with that key present
    // the old file would no longer be migrated and its company would vanish.
    migrar_arquivo_antigo(cfg, true);
    completar_com_padroes(cfg);
    // Guarantees that smtp is an object before its password is looked up below.
    normalizar(cfg);
    Json& smtp = cfg["smtp"];
    if (!vazio(valor(smtp, "senha"))) smtp["senha"] = segredos::desproteger_valor(smtp["senha"]);
    return Configuracao::carregar(segredos::abrir_config(cfg));
}

Configuracao carregar_config_headless(std::string* problema) {
    if (problema) problema->clear();
    const LeituraJson principal = ler_json(ARQ_CONFIG());
    Json cfg = principal.valor.value_or(Json::object());
    // A missing or damaged file has become {} by now and passes; this stops only valid JSON of
    // another type, such as a list.
    exigir_objeto(cfg, ARQ_CONFIG());
    bool da_copia = false;
    if (!tem_empresas(cfg)) {
        const std::filesystem::path bak = ARQ_CONFIG_BAK();
        if (std::optional<Json> copia = _ler(bak)) {
            exigir_objeto(*copia, bak);
            if (tem_empresas(*copia)) {
                cfg = std::move(*copia);
                da_copia = true;
            }
        }
    }
    // A missing file has no motivo, so a first run reports no problem.
    if (problema && !principal.motivo.empty())
        *problema = "config.json ilegível: " + principal.motivo + (da_copia ? "; usando config.json.bak" : " e não há cópia");
    migrar_arquivo_antigo(cfg, false);
    // Only what the run reads: the stored form stays as the file has it.
    cfg.emplace("empresas", Json::array());
    cfg.emplace("pasta_dados", PASTA_DADOS_PADRAO().string());
    cfg.emplace("apenas_recebidas", true);
    segredos::abrir_config(cfg);
    // The record has to be built between opening the passwords and wiping them: earlier it would
    // hold the protected text, later none.
    Configuracao lida = Configuracao::carregar(cfg);
    segredos::apagar_senhas(cfg);
    return lida;
}

void salvar_config(const Configuracao& cfg, SemEmpresas sem_empresas) {
    criar_pasta_config();
    // Everything below works on this protected object, so clear passwords from cfg reach neither
    // file.
    const Json gravar = segredos::proteger_config(cfg.salvar());
    const bool com_empresas = tem_empresas(gravar);
    const std::filesystem::path arq = ARQ_CONFIG();
    const std::filesystem::path bak = ARQ_CONFIG_BAK();

    if (!com_empresas && sem_empresas == SemEmpresas::preservar && existe(arq)) {
        // Leaves before either file is touched; the caller is not told that nothing was saved.
        if (auto atual = ler_registro(arq); atual && tem_empresas(*atual)) return;
    }
    if (com_empresas && existe(arq)) {
        try {
            // The copy is made while config.json is still intact, so a failure in the main write
            // leaves the old companies in place. Protecting again covers an old file that held a
            // password in clear. If the current file is not a readable object, the existing copy
            // stays.
            if (auto atual = ler_registro(arq)) gravar_arquivo(bak, formatar(segredos::proteger_config(*atual)));
        } catch (const std::exception&) {
            // The copy is a convenience; the save itself goes on.
        }
    }
    const std::string texto = formatar(gravar);
    // Written before the copy is emptied: if this throws, the copy still holds the companies.
    gravar_arquivo(arq, texto);
    if (!com_empresas && sem_empresas == SemEmpresas::remocao_intencional) {
        // Otherwise the next load would take the companies back from the copy.
        try {
            gravar_arquivo(bak, texto);
        } catch (const std::exception&) {
            std::error_code ec;
            // With no copy at all the next load finds no companies to take back, which serves the
            // same end as an empty list.
            std::filesystem::remove(bak, ec);
        }
    }
}

}  // namespace configuracao
