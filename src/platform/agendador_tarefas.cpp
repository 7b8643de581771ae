/*
 * Carries out a task-scheduler command line in the style of Windows schtasks: create, query,
 * delete and run weekly tasks. `executar_ferramenta` parses the arguments, prepares the task
 * folder and takes its lock before it acts. Each task is one JSON file in that folder, and these
 * files are the authority. After a create or delete they are all rendered into one marked block,
 * which replaces the old block in the user's crontab and leaves the other lines alone. Trouble
 * with the crontab is only a warning: the task is already stored or removed, so the result stays
 * 0.
 */
#include "platform/agendador_tarefas.hpp"

#include "base/gravacao_atomica.hpp"
#include "base/texto.hpp"
#include "base/pastas.hpp"
#include "platform/processo.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace plataforma::agendador_tarefas {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Applies to each run of the crontab tool. Mirroring may read and then write, so it can hold the
// folder lock for about twice this long.
constexpr auto LIMITE_CRONTAB = std::chrono::seconds(30);

using dorvalen::texto::maiusculas_ascii;
using dorvalen::texto::minusculas_ascii;

// "\Folder\Name" from a name given with or without the leading backslash.
std::string caminho_completo(const std::string& nome) { return (!nome.empty() && nome[0] == '\\') ? nome : "\\" + nome; }

// A file name that stands for the task path, the same for any letter case.
std::string arquivo_da_tarefa(const std::string& caminho) {
    // Letters, digits, "_" and "-" are kept and every other byte becomes "%" and its hex code, so
    // a space gives "%20". As "%" itself is encoded, two different lower-case paths cannot share a
    // file name, and no separator survives to lead out of the task folder.
    std::string r;
    for (unsigned char c : minusculas_ascii(caminho)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            r.push_back(static_cast<char>(c));
        } else {
            r += '%' + dorvalen::texto::hex({&c, 1}, true);
        }
    }
    return r + ".json";
}

// Names and commands end up on single crontab lines, where a line break would start a new entry.
// The cast matters where `char` is signed: UTF-8 bytes above 0x7F would be negative and count as
// control characters.
bool tem_controle(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Reads a time with exactly `digitos_hora` hour digits and two minute digits, and returns it in
// minutes. With 2 and 23, "08:30" gives 8 * 60 + 30 = 510, while "8:30" fails on its length. With
// 4 and 9999 it reads durations, so "0010:00" gives 600. The length is tested first, which keeps
// the index of the colon in range.
std::optional<int> hhmm(const std::string& s, int digitos_hora, int max_hora) {
    if (s.size() != static_cast<std::size_t>(digitos_hora) + 3 || s[static_cast<std::size_t>(digitos_hora)] != ':') return std::nullopt;
    int h = 0, m = 0;
    for (int i = 0; i < digitos_hora; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[static_cast<std::size_t>(i)]))) return std::nullopt;
        h = h * 10 + (s[static_cast<std::size_t>(i)] - '0');
    }
    for (std::size_t i = static_cast<std::size_t>(digitos_hora) + 1; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        m = m * 10 + (s[i] - '0');
    }
    if (h > max_hora || m > 59) return std::nullopt;
    return h * 60 + m;
}

json para_json(const Tarefa& t) {
    return json{{"caminho", t.caminho}, {"comando", t.comando},     {"dias", t.dias},
                {"inicio", t.inicio},   {"repeticao_min", t.repeticao_min}, {"duracao_min", t.duracao_min}};
}

// A missing required field or one of the wrong type gives `nullopt`. The two repetition fields may
// be absent and then count as 0, a task that runs once a day.
std::optional<Tarefa> de_json(const json& j) {
    try {
        Tarefa t;
        t.caminho = j.at("caminho").get<std::string>();
        t.comando = j.at("comando").get<std::string>();
        t.dias = j.at("dias").get<std::vector<std::string>>();
        t.inicio = j.at("inicio").get<std::string>();
        t.repeticao_min = j.value("repeticao_min", 0);
        t.duracao_min = j.value("duracao_min", 0);
        return t;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A file that is not valid JSON or lacks a field is skipped, so one bad file does not hide the
// other tasks. A folder that cannot be opened gives an empty list.
std::vector<Tarefa> ler_tarefas(const fs::path& pasta) {
    std::vector<Tarefa> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pasta, ec)) {
        if (e.path().extension() != ".json") continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        const json j = json::parse(ss.str(), nullptr, false);
        if (j.is_discarded()) continue;
        if (auto t = de_json(j)) r.push_back(std::move(*t));
    }
    // Directory order is unspecified. Sorting gives the same crontab block for the same tasks,
    // which lets `espelhar` notice that nothing changed.
    std::sort(r.begin(), r.end(), [](const Tarefa& a, const Tarefa& b) { return a.caminho < b.caminho; });
    return r;
}

bool gravar_arquivo(const fs::path& destino, const std::string& conteudo, const dorvalen::OpcoesGravacao& opcoes = {}) {
    try {
        dorvalen::gravar_arquivo_atomico(destino, conteudo, opcoes);
        return true;
    } catch (const dorvalen::ErroArquivo&) {
        return false;
    }
}

// Exclusive lock on the task folder for the life of the object.
class Trava {
public:
    explicit Trava(const fs::path& pasta) {
        // O_CLOEXEC matters because a flock lock belongs to the open file: a program started by
        // /Run that inherited the descriptor would keep the folder locked after this process is
        // done.
        fd_ = ::open((pasta / ".trava").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // Blocks until the current holder lets go. Closing the descriptor releases the lock, while
        // the lock file itself stays in the folder.
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~Trava() {
        if (fd_ >= 0) ::close(fd_);
    }
    Trava(const Trava&) = delete;
    Trava& operator=(const Trava&) = delete;

private:
    int fd_ = -1;
};

// Single-quoted for /bin/sh, with cron's "%" escaped.
std::string aspas_shell(const std::string& s) {
    // A quote inside single quotes has to close them, add an escaped quote and open them again, so
    // it's becomes 'it'\''s'. Cron would take an unescaped "%" as the end of the command and pass
    // the rest as its input.
    std::string r = "'";
    for (char c : s) {
        if (c == '\'')
            r += "'\\''";
        else if (c == '%')
            r += "\\%";
        else
            r.push_back(c);
    }
    return r + "'";
}

// The index is cron's weekday number, with Sunday as 0. Names must already be in upper case; an
// unknown one gives -1.
int dia_cron(const std::string& d) {
    static const char* nomes[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    for (int i = 0; i < 7; ++i)
        if (d == nomes[i]) return i;
    return -1;
}

// Brings the crontab block in line with the task files. Returns a warning
// text, empty when all went well or there is nothing to mirror into.
std::string espelhar(const Configuracao& cfg) {
    if (cfg.crontab.empty() || ::access(cfg.crontab.c_str(), X_OK) != 0) return {};
    const ResultadoProcesso lido = executar({cfg.crontab, "-l"}, LIMITE_CRONTAB);
    std::string atual;
    if (!lido.iniciado || lido.tempo_esgotado) return "AVISO: não foi possível ler o crontab do usuário.";
    // A failure whose message contains "no crontab" means the user has none yet. `atual` then
    // stays empty and the block starts a new crontab.
    if (lido.codigo == 0) {
        atual = lido.saida;
    } else if (minusculas_ascii(lido.erro).find("no crontab") == std::string::npos) {
        // Never rewrite a crontab that could not be read: its lines would be lost.
        return "AVISO: não foi possível ler o crontab do usuário: " + lido.erro;
    }
    // Built from all the task files, not just the one that changed, so a mirror that failed
    // earlier is made good by the next create or delete.
    const std::string novo = mesclar_crontab(atual, bloco_crontab(ler_tarefas(cfg.pasta)));
    if (novo == atual) return {};
    const fs::path tmp = cfg.pasta / ".crontab.novo";
    // Read once by the crontab tool and removed: no flush, owner only.
    if (!gravar_arquivo(tmp, novo, dorvalen::OpcoesGravacao::sem_sincronizar(0600)))
        return "AVISO: não foi possível preparar o novo crontab.";
    // The tool replaces the user's whole crontab with this file, which is why the merged text must
    // carry the foreign lines too.
    const ResultadoProcesso escrito = executar({cfg.crontab, tmp.string()}, LIMITE_CRONTAB);
    std::error_code ec;
    fs::remove(tmp, ec);
    if (!escrito.iniciado || escrito.tempo_esgotado || escrito.codigo != 0)
        return "AVISO: não foi possível atualizar o crontab do usuário: " + escrito.erro;
    return {};
}

// `chaves` holds each recognised option seen, with or without a value, and `valores` only those
// that take one. A non-empty `erro` means the command must not be carried out.
struct Opcoes {
    std::string acao;
    std::map<std::string, std::string> valores;
    std::set<std::string> chaves;
    std::string erro;
};

Opcoes ler_opcoes(const std::vector<std::string>& args) {
    static const std::set<std::string> com_valor = {"/TN", "/TR", "/SC", "/D", "/ST", "/RI", "/DU", "/FO"};
    static const std::set<std::string> sem_valor = {"/F", "/NH"};
    static const std::set<std::string> acoes = {"/CREATE", "/QUERY", "/DELETE", "/RUN"};
    Opcoes o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string chave = maiusculas_ascii(args[i]);
        // Options may start with "-" or "/" and use any letter case, so "-tn" and "/TN" are the
        // same.
        if (!chave.empty() && chave[0] == '-') chave[0] = '/';
        if (acoes.count(chave)) {
            if (!o.acao.empty()) o.erro = "ERRO: Argumento/opção inválido - '" + args[i] + "'.";
            o.acao = chave;
        } else if (com_valor.count(chave)) {
            if (i + 1 >= args.size()) {
                o.erro = "ERRO: Falta o valor da opção '" + args[i] + "'.";
                break;
            }
            // The next argument is taken as it stands, so a command such as "/usr/bin/x" after /TR
            // is not mistaken for an option. If an option is repeated, its last value wins.
            o.valores[chave] = args[++i];
            o.chaves.insert(chave);
        } else if (sem_valor.count(chave)) {
            o.chaves.insert(chave);
        } else {
            o.erro = "ERRO: Argumento/opção inválido - '" + args[i] + "'.";
            break;
        }
    }
    if (o.erro.empty() && o.acao.empty()) o.erro = "ERRO: Nenhuma operação indicada (/Create, /Query, /Delete ou /Run).";
    return o;
}

// Checks every option before touching the disk, then writes the task file and mirrors it into the
// crontab. Returns 0 once the file is written, and 1 with a message in `erro` otherwise.
int criar(const Opcoes& o, const Configuracao& cfg, std::string& saida, std::string& erro) {
    for (const char* k : {"/TN", "/TR", "/SC", "/D", "/ST"}) {
        if (!o.valores.count(k)) {
            erro = std::string("ERRO: A opção ") + k + " é obrigatória.\n";
            return 1;
        }
    }
    Tarefa t;
    t.caminho = caminho_completo(o.valores.at("/TN"));
    t.comando = o.valores.at("/TR");
    // The path always starts with a backslash, so a length below 2 means an empty name. Quotes are
    // refused because listings print the path between them.
    if (t.caminho.size() < 2 || tem_controle(t.caminho) || t.caminho.find('"') != std::string::npos ||
        t.caminho.back() == '\\') {
        erro = "ERRO: Nome de tarefa inválido.\n";
        return 1;
    }
    if (t.comando.empty() || tem_controle(t.comando) || t.comando.size() > 261) {
        erro = "ERRO: O valor de /TR é inválido ou tem mais de 261 caracteres.\n";
        return 1;
    }
    if (maiusculas_ascii(o.valores.at("/SC")) != "WEEKLY") {
        erro = "ERRO: Só há suporte para /SC WEEKLY.\n";
        return 1;
    }
    // Accepts "*" for the whole week or a comma list in any case: "mon,fri" gives MON and FRI.
    // Spaces are not trimmed, so "MON, FRI" is refused. An empty value adds no day and is caught
    // after the loop.
    const std::string dias = maiusculas_ascii(o.valores.at("/D"));
    if (dias == "*") {
        t.dias = {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"};
    } else {
        std::stringstream ss(dias);
        std::string d;
        while (std::getline(ss, d, ',')) {
            if (dia_cron(d) < 0) {
                erro = "ERRO: Valor inválido para /D: '" + o.valores.at("/D") + "'.\n";
                return 1;
            }
            t.dias.push_back(d);
        }
        if (t.dias.empty()) {
            erro = "ERRO: Valor inválido para /D.\n";
            return 1;
        }
    }
    if (!hhmm(o.valores.at("/ST"), 2, 23)) {
        erro = "ERRO: Hora de início inválida para /ST (use HH:mm).\n";
        return 1;
    }
    t.inicio = o.valores.at("/ST");
    const bool tem_ri = o.valores.count("/RI") > 0, tem_du = o.valores.count("/DU") > 0;
    if (tem_ri != tem_du) {
        erro = "ERRO: /RI e /DU devem ser dados juntos.\n";
        return 1;
    }
    if (tem_ri) {
        const std::string& ri = o.valores.at("/RI");
        // The order of the tests matters: only digits, six at most, reach `stoi`, so it can
        // neither throw nor overflow.
        if (ri.empty() || ri.size() > 6 || !std::all_of(ri.begin(), ri.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(ri) < 1 || std::stoi(ri) > 599940) {
            erro = "ERRO: Intervalo de repetição inválido para /RI.\n";
            return 1;
        }
        const auto du = hhmm(o.valores.at("/DU"), 4, 9999);
        if (!du) {
            erro = "ERRO: Duração inválida para /DU (use HHHH:mm).\n";
            return 1;
        }
        t.repeticao_min = std::stoi(ri);
        t.duracao_min = *du;
        if (t.duracao_min < t.repeticao_min) {
            erro = "ERRO: A duração deve ser maior ou igual ao intervalo de repetição.\n";
            return 1;
        }
    }
    const fs::path arquivo = cfg.pasta / arquivo_da_tarefa(t.caminho);
    std::error_code ec;
    // File names ignore ASCII letter case, so "\Notas" and "\notas" are the same task, and the
    // second needs /F to replace the first.
    if (fs::exists(arquivo, ec) && !o.chaves.count("/F")) {
        erro = "ERRO: Já existe uma tarefa com o nome \"" + t.caminho + "\" (use /F para substituí-la).\n";
        return 1;
    }
    if (!gravar_arquivo(arquivo, para_json(t).dump(1) + "\n")) {
        erro = "ERRO: Não foi possível gravar a tarefa em " + cfg.pasta.string() + ".\n";
        return 1;
    }
    saida = "ÊXITO: a tarefa agendada \"" + o.valores.at("/TN") + "\" foi criada com êxito.\n";
    if (const std::string aviso = espelhar(cfg); !aviso.empty()) erro += aviso + "\n";
    return 0;
}

// Compares without regard to ASCII letter case, with or without the leading backslash. The pointer
// leads into `tarefas` and is valid only while that vector lives unchanged; null means not found.
const Tarefa* achar(const std::vector<Tarefa>& tarefas, const std::string& nome) {
    const std::string alvo = minusculas_ascii(caminho_completo(nome));
    for (const Tarefa& t : tarefas)
        if (minusculas_ascii(t.caminho) == alvo) return &t;
    return nullptr;
}

const char* NAO_ENCONTRADA = "ERRO: O sistema não pode encontrar o arquivo especificado.\n";

}  // namespace

fs::path pasta_padrao() { return pasta_local_app() / "dorvalen" / "agendador"; }

// Splits a command line by the Windows quoting rules, in which a backslash is special only before
// a double quote. Thus a\"b gives a"b, while a\\"b c" gives the single argument a\b c. A pair of
// quotes standing alone gives an empty argument, and an unclosed quote runs to the end of the
// line.
std::vector<std::string> dividir_linha_de_comando(std::string_view linha) {
    std::vector<std::string> r;
    std::size_t i = 0;
    const std::size_t n = linha.size();
    while (true) {
        while (i < n && (linha[i] == ' ' || linha[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool entre_aspas = false;
        while (i < n) {
            const char c = linha[i];
            if (!entre_aspas && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                std::size_t barras = 0;
                while (i < n && linha[i] == '\\') {
                    ++barras;
                    ++i;
                }
                if (i < n && linha[i] == '"') {
                    // Each pair of backslashes gives one. An odd one left over makes the quote
                    // literal and consumes it; with an even count the quote stays in place and the
                    // next pass treats it as a delimiter.
                    arg.append(barras / 2, '\\');
                    if (barras % 2) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(barras, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Two quotes in a row inside a quoted part stand for one literal quote and do not
                // close it.
                if (entre_aspas && i + 1 < n && linha[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                    continue;
                }
                entre_aspas = !entre_aspas;
                ++i;
                continue;
            }
            arg.push_back(c);
            ++i;
        }
        r.push_back(std::move(arg));
    }
    return r;
}

// Renders the tasks as crontab lines between the two markers; no tasks give an empty text, without
// markers. A start of 08:30 repeated every 45 minutes for 120 gives 08:30, 09:15 and 10:00; the
// next offset, 135, is past the duration.
std::string bloco_crontab(const std::vector<Tarefa>& tarefas) {
    if (tarefas.empty()) return {};
    std::string b(MARCA_INICIO);
    b += "\n";
    for (const Tarefa& t : tarefas) {
        const auto ini = hhmm(t.inicio, 2, 23);
        const auto args = dividir_linha_de_comando(t.comando);
        // Stored files are not validated again on reading, so a task with an unusable time or an
        // empty command is left out here.
        if (!ini || args.empty()) continue;
        // Run times of one day: the start, then every interval while inside
        // the duration; a repetition is not carried past midnight.
        std::map<int, std::vector<int>> horas_por_minuto;
        for (int k = 0;; ++k) {
            const int t_min = *ini + k * t.repeticao_min;
            if (t_min >= 24 * 60) break;
            if (k > 0 && (t.repeticao_min <= 0 || k * t.repeticao_min >= t.duracao_min)) break;
            // Grouped by minute because cron runs every combination of the minutes and hours on
            // one line. Runs at 08:00, 09:00 and 10:00 share the line "0 8,9,10", while 08:30 and
            // 09:15 need one line each.
            horas_por_minuto[t_min % 60].push_back(t_min / 60);
        }
        // The set drops repeated days and puts them in cron's order, so MON,SUN,MON becomes "0,1".
        std::set<int> dias;
        for (const std::string& d : t.dias)
            if (dia_cron(d) >= 0) dias.insert(dia_cron(d));
        std::string campo_dias;
        for (int d : dias) campo_dias += (campo_dias.empty() ? "" : ",") + std::to_string(d);
        std::string comando;
        for (const std::string& a : args) comando += (comando.empty() ? "" : " ") + aspas_shell(a);
        b += "# " + t.caminho + "\n";
        for (const auto& [minuto, horas] : horas_por_minuto) {
            std::string campo_horas;
            for (int h : horas) campo_horas += (campo_horas.empty() ? "" : ",") + std::to_string(h);
            b += std::to_string(minuto) + " " + campo_horas + " * * " + campo_dias + " " + comando + " >/dev/null 2>&1\n";
        }
    }
    b += MARCA_FIM;
    b += "\n";
    return b;
}

// Drops any old block, keeps the other lines as they are and puts the new block last. An empty
// `bloco` therefore just removes the old one. Merging the same block again gives the same text,
// which is how `espelhar` avoids a needless write.
std::string mesclar_crontab(std::string_view atual, std::string_view bloco) {
    std::string r;
    bool dentro = false;
    std::size_t i = 0;
    while (i < atual.size()) {
        std::size_t fim = atual.find('\n', i);
        const bool tem_quebra = fim != std::string_view::npos;
        if (!tem_quebra) fim = atual.size();
        const std::string_view linha = atual.substr(i, fim - i);
        // An unmatched start marker takes the rest of the file with it: the
        // block is always written last.
        if (!dentro && linha == MARCA_INICIO) {
            dentro = true;
        } else if (dentro) {
            if (linha == MARCA_FIM) dentro = false;
        } else {
            r.append(linha);
            if (tem_quebra) r.push_back('\n');
        }
        i = tem_quebra ? fim + 1 : fim;
    }
    if (!bloco.empty()) {
        // A last line without a line break would otherwise run into the start marker, which is
        // recognised only as a whole line.
        if (!r.empty() && r.back() != '\n') r.push_back('\n');
        r.append(bloco);
    }
    return r;
}

int executar_ferramenta(const std::vector<std::string>& args, const Configuracao& cfg, std::string& saida,
                        std::string& erro) {
    saida.clear();
    erro.clear();
    const Opcoes o = ler_opcoes(args);
    if (!o.erro.empty()) {
        erro = o.erro + "\n";
        return 1;
    }
    std::error_code ec;
    // Comes before the lock because the lock file lives in this folder.
    fs::create_directories(cfg.pasta, ec);
    ::chmod(cfg.pasta.c_str(), 0700);
    if (!fs::is_directory(cfg.pasta, ec)) {
        erro = "ERRO: Não foi possível criar a pasta de tarefas " + cfg.pasta.string() + ".\n";
        return 1;
    }
    // Held until the function returns, so reading the tasks, changing a file and mirroring the
    // result happen as one step for other processes using this folder.
    Trava trava(cfg.pasta);

    if (o.acao == "/CREATE") return criar(o, cfg, saida, erro);

    const std::vector<Tarefa> tarefas = ler_tarefas(cfg.pasta);
    if (o.acao == "/QUERY") {
        if (!o.valores.count("/TN")) {
            // Without /TN all the tasks are listed, as CSV or as plain text. /NH drops the heading
            // of the CSV form only.
            const bool csv = maiusculas_ascii(o.valores.count("/FO") ? o.valores.at("/FO") : "") == "CSV";
            if (!csv) saida += "Nome da tarefa                                    Próxima execução       Status\n";
            if (csv && !o.chaves.count("/NH")) saida += "\"Nome da tarefa\",\"Próxima execução\",\"Status\"\n";
            for (const Tarefa& t : tarefas)
                saida += csv ? "\"" + t.caminho + "\",\"N/A\",\"Pronto\"\n" : t.caminho + "    N/A    Pronto\n";
            return 0;
        }
        const Tarefa* t = achar(tarefas, o.valores.at("/TN"));
        if (!t) {
            erro = NAO_ENCONTRADA;
            return 1;
        }
        saida = "Nome da tarefa: " + t->caminho + "\nAção: " + t->comando + "\nStatus: Pronto\n";
        return 0;
    }
    if (!o.valores.count("/TN")) {
        erro = "ERRO: A opção /TN é obrigatória.\n";
        return 1;
    }
    const Tarefa* t = achar(tarefas, o.valores.at("/TN"));
    if (!t) {
        erro = NAO_ENCONTRADA;
        return 1;
    }
    if (o.acao == "/DELETE") {
        if (!o.chaves.count("/F")) {
            erro = "ERRO: Use /F para excluir a tarefa sem confirmação.\n";
            return 1;
        }
        // The file name is derived from the path stored in the task, not from the name as typed. A
        // file that is no longer there also counts as a failure.
        if (!fs::remove(cfg.pasta / arquivo_da_tarefa(t->caminho), ec) || ec) {
            erro = "ERRO: Não foi possível excluir a tarefa.\n";
            return 1;
        }
        saida = "ÊXITO: a tarefa agendada \"" + o.valores.at("/TN") + "\" foi excluída com êxito.\n";
        if (const std::string aviso = espelhar(cfg); !aviso.empty()) erro += aviso + "\n";
        return 0;
    }
    // /RUN
    const std::vector<std::string> argv = dividir_linha_de_comando(t->comando);
    std::string falha;
    // Only a program given by an absolute path is started. It runs detached, so success means that
    // it started and says nothing of how it ends. `falha` stays empty when the command is refused
    // before the start.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/' || !iniciar_destacado(argv, &falha)) {
        erro = "ERRO: Não foi possível executar a tarefa. " + falha + "\n";
        return 1;
    }
    saida = "ÊXITO: tentativa de executar a tarefa agendada \"" + o.valores.at("/TN") + "\".\n";
    return 0;
}

}  // namespace plataforma::agendador_tarefas
