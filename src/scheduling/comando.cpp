/*
 * Builds the command that a company's scheduled task runs and writes the same command to a batch
 * file. comando_execucao chooses the program and its arguments, linha_de_comando joins them with
 * Windows quoting, and gravar_bat puts the result between batch lines cleaned by sem_controles and
 * encoded by para_cp1252. The one piece of shared state is an optional replacement for the running
 * executable's path, guarded by a mutex.
 */
#include "scheduling/comando.hpp"
#include "scheduling/comando_costura.hpp"
#include "scheduling/comando_interno.hpp"

#include "config/versao.hpp"
#include "base/pastas.hpp"
#include "scheduling/agenda.hpp"
#include "scheduling/agenda_interno.hpp"
#include "base/erros.hpp"
#include "base/gravacao_atomica.hpp"
#include "base/texto.hpp"

#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>

namespace agendador {

using configuracao::Empresa;
namespace fs = std::filesystem;
namespace tx = dorvalen::texto;

namespace {

std::mutex g_trava_exe;
std::optional<fs::path> g_exe_teste;

// The lock covers only the copy of the replacement path; atualizador::executavel() runs after it
// is released.
fs::path executavel_atual() {
    {
        std::lock_guard<std::mutex> l(g_trava_exe);
        if (g_exe_teste) return *g_exe_teste;
    }
    return atualizador::executavel();
}

// Lets a unique_ptr close the converter, also when para_cp1252 leaves by an exception.
struct FechaConversor {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

void _definir_executavel_para_teste(std::optional<fs::path> caminho) {
    std::lock_guard<std::mutex> l(g_trava_exe);
    g_exe_teste = std::move(caminho);
}

std::string nome_da_empresa(const Empresa& empresa) { return empresa.nome_ou_documento(); }

// An ICU failure gives an empty string, as does text without any ASCII part, so callers must cope
// with an empty result.
std::string _ascii(std::string_view txt) {
    if (txt.empty()) return {};
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(st);
    if (U_FAILURE(st)) return {};
    const icu::UnicodeString u = nfkd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(txt.data(), static_cast<int32_t>(txt.size()))), st);
    if (U_FAILURE(st)) return {};
    std::string r;
    for (int32_t i = 0; i < u.length(); ++i) {
        // These are UTF-16 units: both halves of a surrogate pair lie above 0x7F, so a character
        // outside the basic plane is dropped whole.
        const char16_t c = u.charAt(i);
        if (c < 0x80) r.push_back(static_cast<char>(c));
    }
    return r;
}

std::string sem_controles(std::string_view txt) {
    std::string r;
    std::size_t i = 0;
    while (i < txt.size()) {
        const std::size_t ini = i;
        const char32_t c = tx::utf8_proximo(txt, i);
        // U+2028 and U+2029 are line breaks outside the control ranges. Each match gives one
        // blank, so CR LF becomes two; other characters keep their original bytes.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029)
            r.push_back(' ');
        else
            r.append(txt.substr(ini, i - ini));
    }
    return r;
}

std::string linha_de_comando(const std::vector<std::string>& argumentos) {
    std::string r;
    for (const std::string& arg : argumentos) {
        if (!r.empty()) r.push_back(' ');
        const bool aspas = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        if (aspas) r.push_back('"');
        // Backslashes are counted, not written, until the next character shows whether they must
        // be doubled.
        std::size_t barras = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++barras;
            } else if (c == '"') {
                // Doubles the pending backslashes and adds one for the quote: a single backslash
                // before a quote comes out as three, then the quote.
                r.append(barras * 2 + 1, '\\');
                r.push_back('"');
                barras = 0;
            } else {
                // Before an ordinary character backslashes are literal, so C:\x stays as it is.
                r.append(barras, '\\');
                barras = 0;
                r.push_back(c);
            }
        }
        // A closing quote follows directly, so trailing backslashes are doubled: "C:\My Dir\" ends
        // in two, since a single one would escape the quote. Without quotes they stay single.
        r.append(aspas ? barras * 2 : barras, '\\');
        if (aspas) r.push_back('"');
    }
    return r;
}

bool programa_existe(const fs::path& caminho) {
    std::error_code ec;
    // The error code turns a path that cannot be examined into false instead of an exception.
    if (caminho.empty() || !fs::is_regular_file(caminho, ec)) return false;
    return ::access(caminho.c_str(), X_OK) == 0;
}

std::string _exe_programa() {
    const fs::path exe = executavel_atual();
    std::vector<fs::path> candidatos;
    if (!exe.empty()) {
        candidatos.push_back(exe.parent_path() / "dorvalen");
        candidatos.push_back(exe);
    }
    for (const fs::path& c : candidatos) {
        if (programa_existe(c)) return c.string();
    }
    // Even an unusable path is returned, so that aplicar can show it in its message.
    return candidatos.empty() ? std::string("dorvalen") : candidatos.front().string();
}

Comando comando_execucao(std::string_view cnpj) {
    Comando c;
    if (atualizador::empacotado()) {
        // The alias path is joined as text with Windows separators and not checked here; aplicar
        // recognises it by its ending.
        std::string base = plataforma::local_appdata_variavel().string();
        if (!base.empty() && base.back() != '\\' && base.back() != '/') base.push_back('\\');
        c.programa = base + "Microsoft\\WindowsApps\\dorvalen.exe";
    } else {
        c.programa = _exe_programa();
    }
    c.argumentos = {"--auto", "--empresa", configuracao::chave_documento(cnpj)};
    return c;
}

std::string para_cp1252(std::string_view txt) {
    // C1 controls have no character in the code page (0x80-0x9F hold other
    // letters there); they become "?" like every other missing character.
    std::string limpo;
    std::size_t i = 0;
    while (i < txt.size()) {
        const std::size_t ini = i;
        const char32_t c = tx::utf8_proximo(txt, i);
        if (c >= 0x80 && c <= 0x9F)
            limpo.push_back('?');
        else
            limpo.append(txt.substr(ini, i - ini));
    }
    UErrorCode st = U_ZERO_ERROR;
    std::unique_ptr<UConverter, FechaConversor> conv(ucnv_open("windows-1252", &st));
    if (U_FAILURE(st)) throw dorvalen::Erro("Conversor Windows-1252 indisponível.");
    // Replaces ICU's default substitution byte for characters the code page lacks.
    ucnv_setSubstChars(conv.get(), "?", 1, &st);
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(limpo.data(), static_cast<int32_t>(limpo.size())));
    std::string r(static_cast<std::size_t>(u.length()) * 2 + 4, '\0');
    // ICU calls return at once when handed a failure status, so it is cleared before the
    // conversion.
    st = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(conv.get(), r.data(), static_cast<int32_t>(r.size()), u.getBuffer(), u.length(), &st);
    if (U_FAILURE(st)) throw dorvalen::Erro("Falha ao converter o texto para Windows-1252.");
    r.resize(static_cast<std::size_t>(n));
    return r;
}

fs::path gravar_bat(const Empresa& empresa, const fs::path& pasta_base) {
    const std::string& cnpj = empresa.cnpj;
    const Comando cmd = comando_execucao(cnpj);
    const fs::path pasta = pasta_base / "agendamentos";
    fs::create_directories(pasta);

    const std::string& nome_cru = empresa.nome;
    const std::string dobrado = _ascii(nome_cru.empty() ? std::string("empresa") : nome_cru);
    std::string parte;
    // True while inside a run of rejected characters, so that each run yields one underscore: "Pao
    // & Cia. Ltda" becomes "Pao_Cia_Ltda".
    bool em_troca = false;
    for (char c : dobrado) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (ok) {
            parte.push_back(c);
            em_troca = false;
        } else if (!em_troca) {
            parte.push_back('_');
            em_troca = true;
        }
    }
    if (parte.size() > 40) parte.resize(40);
    // Relies on the key being the last argument of comando_execucao; it keeps companies with equal
    // names apart.
    fs::path arquivo = pasta / (cmd.argumentos.back() + "_" + parte + ".bat");

    std::vector<std::string> partes{cmd.programa};
    partes.insert(partes.end(), cmd.argumentos.begin(), cmd.argumentos.end());
    // A line break inside the name or CNPJ would end its REM line and start a command, hence
    // sem_controles. The empty quotes after start are the window title; without them a quoted
    // program path would be taken for it.
    const std::string linhas[] = {
        "@echo off",
        "REM Busca automatica da empresa " + sem_controles(nome_da_empresa(empresa)) + " (" + sem_controles(cnpj) + ")",
        "REM Agenda: " + resumo(empresa.agenda),
        "REM O log fica em <pasta de dados>\\logs\\nfse_AAAAMMDD.log",
        "start \"\" /wait " + sem_controles(linha_de_comando(partes)),
    };
    std::string bytes;
    for (const std::string& l : linhas) bytes += para_cp1252(l) + "\r\n";

    dorvalen::gravar_arquivo_atomico(arquivo, bytes);
    return arquivo;
}

}  // namespace agendador
