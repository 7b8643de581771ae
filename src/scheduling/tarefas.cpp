/*
 * Keeps a weekly task for a company in the system scheduler by running its command-line tool and
 * reading the text it prints. aplicar first deletes the company's tasks through remover, which
 * finds them in the listing by folder and key, and then checks the schedule and creates the new
 * one. Tool calls pass through _schtasks, which uses a replaceable runner, guarded by a mutex, or
 * the configured tool. Failures travel as exit codes and messages rather than exceptions out of
 * aplicar.
 */
#include "scheduling/tarefas.hpp"
#include "scheduling/tarefas_costura.hpp"
#include "scheduling/tarefas_interno.hpp"

#include "config/ajustes.hpp"
#include "platform/abrir.hpp"
#include "platform/agendador_tarefas.hpp"
#include "platform/processo.hpp"
#include "scheduling/agenda.hpp"
#include "scheduling/agenda_interno.hpp"
#include "scheduling/comando.hpp"
#include "scheduling/comando_interno.hpp"
#include "base/texto.hpp"

#include <algorithm>
#include <mutex>
#include <set>

namespace agendador {

using configuracao::Empresa;
namespace fs = std::filesystem;
namespace tx = dorvalen::texto;

namespace {

std::mutex g_trava;
Executor g_executor;

// CR LF and a lone CR both become one LF, so tarefas_existentes can split lines at LF alone.
std::string normalizar_saida(std::string_view bruto) {
    const std::string s = tx::utf8_reparar(bruto);
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            r.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            r.push_back(s[i]);
        }
    }
    return r;
}

// A bad path, a failed start and a timeout are all reported as code 1 with a message, so callers
// need to test only for a nonzero code.
std::pair<int, std::string> rodar_ferramenta(const std::vector<std::string>& args) {
    const std::string ferramenta = ajustes::agendador_tarefas();
    if (ferramenta.empty() || ferramenta[0] != '/')
        return {1, "O agendador de tarefas precisa ser indicado por um caminho absoluto: " + ferramenta};
    std::vector<std::string> argv{ferramenta};
    argv.insert(argv.end(), args.begin(), args.end());
    const plataforma::ResultadoProcesso r = plataforma::executar(argv, LIMITE_FERRAMENTA);
    if (!r.iniciado) return {1, r.falha};
    if (r.tempo_esgotado)
        return {1, "O agendador de tarefas não respondeu em " + std::to_string(LIMITE_FERRAMENTA.count()) + " segundos."};
    return {r.codigo, normalizar_saida(r.saida) + normalizar_saida(r.erro)};
}

std::string dois(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

void _definir_executor_para_teste(Executor executor) {
    std::lock_guard<std::mutex> l(g_trava);
    g_executor = std::move(executor);
}

// The runner is copied under the lock and called outside it: a call can last up to
// LIMITE_FERRAMENTA, and a replacement made meanwhile affects later calls only.
std::pair<int, std::string> _schtasks(const std::vector<std::string>& args) {
    Executor ex;
    {
        std::lock_guard<std::mutex> l(g_trava);
        ex = g_executor;
    }
    return ex ? ex(args) : rodar_ferramenta(args);
}

// Characters outside the accepted set are dropped, not replaced as in gravar_bat. The " - " after
// the key matters to remover, which takes a letter or digit there as part of a longer key.
std::string _nome_tarefa(const Empresa& empresa) {
    const std::string dobrado = tx::strip(_ascii(sem_controles(empresa.nome)));
    std::string limpo;
    for (char c : dobrado) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-')
            limpo.push_back(c);
    }
    if (limpo.size() > 40) limpo.resize(40);
    // The cut at 40 can leave a blank at the end, so the name is stripped again.
    limpo = tx::strip(limpo);
    std::string nome = std::string(PASTA_TAREFAS) + "\\" + empresa.cnpj_num();
    if (!limpo.empty()) nome += " - " + limpo;
    return nome;
}

std::vector<std::string> tarefas_existentes() {
    const auto [codigo, saida] = _schtasks({"/Query", "/FO", "CSV", "/NH"});
    // A failed listing looks the same as no tasks, so remover then deletes nothing.
    if (codigo != 0) return {};
    const std::string prefixo = "\\" + tx::minusculas_ascii(PASTA_TAREFAS) + "\\";
    // A task may be listed on several lines; the set keeps its name once and in order.
    std::set<std::string> nomes;
    std::size_t i = 0;
    // With no final LF, fim is the size and i becomes size + 1, which ends the loop; empty output
    // gives one blank line, skipped below.
    while (i <= saida.size()) {
        std::size_t fim = saida.find('\n', i);
        if (fim == std::string::npos) fim = saida.size();
        const std::string linha = tx::strip(std::string_view(saida).substr(i, fim - i));
        i = fim + 1;
        // Three characters are the least a quoted, non-empty name needs.
        if (linha.size() < 3 || linha[0] != '"') continue;
        const std::size_t fecha = linha.find('"', 1);
        if (fecha == std::string::npos || fecha == 1) continue;
        const std::string campo_nome = linha.substr(1, fecha - 1);
        if (tx::comeca_com(tx::minusculas_ascii(campo_nome), prefixo)) nomes.insert(campo_nome);
    }
    return {nomes.begin(), nomes.end()};
}

void remover(std::string_view cnpj) {
    const std::string chave = configuracao::chave_documento(cnpj);
    // Without a key the prefix would match the tasks of every other
    // company whose key is missing; nothing of ours is named that way.
    if (chave.empty()) return;
    // Listed names begin with a backslash, unlike those from _nome_tarefa. Both sides are lowered,
    // so case does not matter.
    const std::string prefixo = "\\" + tx::minusculas_ascii(PASTA_TAREFAS) + "\\" + tx::minusculas_ascii(chave);
    for (const std::string& nome : tarefas_existentes()) {
        const std::string baixo = tx::minusculas_ascii(nome);
        if (!tx::comeca_com(baixo, prefixo)) continue;
        // A longer key that starts with this one (a CPF's 11 digits can
        // begin a CNPJ with letters) is another company's.
        if (baixo.size() > prefixo.size()) {
            // For key 12345678901, a name that ends there or goes on with " - " is deleted, while
            // one that goes on with "2" is kept.
            const char seguinte = baixo[prefixo.size()];
            if ((seguinte >= '0' && seguinte <= '9') || (seguinte >= 'a' && seguinte <= 'z')) continue;
        }
        _schtasks({"/Delete", "/TN", nome, "/F"});
    }
}

dorvalen::Resultado aplicar(const Empresa& empresa, const std::optional<fs::path>& pasta_base) {
    try {
        const std::string chave = empresa.cnpj_num();
        const Agenda& agenda = empresa.agenda;

        // Removal comes before every check, so switching the schedule off deletes its task and a
        // renamed company does not keep one under the old name. A refusal further down therefore
        // leaves the deleted task unreplaced.
        remover(chave);
        if (!agenda.ativo) return {true, "Agendamento desativado."};
        if (chave.size() != 11 && chave.size() != 14)
            return {false,
                    "• Agendamento: o CNPJ/CPF da empresa precisa ter 14 caracteres (CNPJ) ou 11 dígitos (CPF)."};

        const std::vector<std::string> erros = validar(agenda);
        if (!erros.empty()) {
            std::string msg;
            for (std::size_t k = 0; k < erros.size(); ++k) msg += (k ? "\n" : "") + erros[k];
            return {false, msg};
        }

        const Comando cmd = comando_execucao(chave);
        // The Store alias is exempt from the file check.
        if (!tx::termina_com(tx::minusculas_ascii(cmd.programa), "windowsapps\\dorvalen.exe") &&
            !programa_existe(cmd.programa)) {
            return {false, "Não encontrei o programa em:\n" + cmd.programa +
                               "\n\nReinstale o Dorvalen pelo instalador do site e salve a empresa de novo."};
        }
        std::vector<std::string> partes{cmd.programa};
        partes.insert(partes.end(), cmd.argumentos.begin(), cmd.argumentos.end());
        const std::string linha = linha_de_comando(partes);
        // Measures the whole line, with quotes and arguments, in characters rather than bytes; 261
        // still passes.
        const std::size_t tamanho = tx::utf8_tamanho(linha);
        if (tamanho > 261) {
            return {false, "O caminho do programa é longo demais para o Agendador do Windows (" + std::to_string(tamanho) +
                               " caracteres; máx. 261). Mova o programa para uma pasta mais curta."};
        }

        // The result of _hhmm is dereferenced unchecked, so this may run only after validar
        // returned no errors.
        const std::string inicio = *_hhmm(agenda.inicio);
        std::string dias;
        for (int d : dias_validos(agenda))
            dias += (dias.empty() ? "" : ",") + std::string(DIAS_WIN[static_cast<std::size_t>(d)]);
        std::vector<std::string> args = {"/Create", "/F", "/TN", _nome_tarefa(empresa), "/TR", linha,
                                         "/SC",     "WEEKLY", "/D", dias, "/ST", inicio};
        if (const int n = intervalo_horas(agenda); n != 0) {
            // Minutes from start to end, plus one so that a repetition due exactly at the end
            // still falls inside: 08:00 to 18:00 gives 601, written as 0010:01.
            int d = _min(*_hhmm(agenda.fim)) - _min(inicio) + 1;
            // Raised to at least one interval, then capped at 23 h 59 min: 08:00 to 08:30 every 2
            // hours gives 31, raised to 120.
            d = std::min(std::max(d, n * 60), 1439);
            std::string horas = std::to_string(d / 60);
            // Pads the hours to the four digits of the tool's HHHH:MM form.
            horas.insert(0, horas.size() < 4 ? 4 - horas.size() : 0, '0');
            args.insert(args.end(), {"/RI", std::to_string(n * 60), "/DU", horas + ":" + dois(d % 60)});
        }

        const auto [codigo, saida] = _schtasks(args);
        if (codigo != 0) return {false, "O Windows recusou criar a tarefa:\n" + tx::strip(saida)};

        if (pasta_base && !pasta_base->empty()) {
            // Has its own handler because the outer one would report a failure although the task
            // was created.
            try {
                gravar_bat(empresa, *pasta_base);
            } catch (const std::exception&) {
                // The task stands; the command file is only a convenience.
            }
        }
        return {true, "Agendado: " + resumo(agenda)};
    } catch (const std::exception& e) {
        return {false, std::string("Falha inesperada ao agendar: ") + e.what()};
    }
}

// False also when the tool could not run, not only when the task is absent.
bool existe_tarefa_antiga() { return _schtasks({"/Query", "/TN", std::string(TAREFA_ANTIGA)}).first == 0; }

bool remover_tarefa_antiga() { return _schtasks({"/Delete", "/TN", std::string(TAREFA_ANTIGA), "/F"}).first == 0; }

void abrir_agendador() {
    const fs::path pasta = plataforma::agendador_tarefas::pasta_padrao();
    std::error_code ec;
    // An error here is ignored and the folder is opened all the same.
    fs::create_directories(pasta, ec);
    plataforma::abrir_no_shell(pasta.string());
}

}  // namespace agendador
