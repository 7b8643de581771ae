/*
 * Carries out one unattended download run and reports its outcome as an exit code. main guards
 * rodar, which reads the options, loads the configuration, picks the companies, opens the daily
 * log, takes a shared lock on the data folder and then downloads, imports mail and sends the
 * monthly e-mails. That outside work is done by the hooks in Ganchos, and a hook that is not set
 * is skipped. An exception from a download ends the run, while one from a mail step is logged and
 * leaves the exit code as it was.
 */
#include "scheduling/baixar_cli.hpp"

#include "config/estado_envio.hpp"

#include "certificates/certificado.hpp"
#include "config/arquivo_config.hpp"
#include "config/registros.hpp"
#include "config/segredos.hpp"
#include "download/dfe_download.hpp"
#include "download/nfse_download.hpp"
#include "scheduling/agenda.hpp"
#include "scheduling/agenda_interno.hpp"
#include "scheduling/comando.hpp"
#include "base/identificadores.hpp"
#include "store/trava_pasta.hpp"
#include "base/erros.hpp"
#include "base/relogio.hpp"
#include "base/arquivos.hpp"
#include "base/texto.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>

namespace baixar_cli {

namespace fs = std::filesystem;
namespace tx = dorvalen::texto;
using configuracao::chave_documento;

fs::path PASTA_CONFIG() { return configuracao::PASTA_CONFIG(); }
fs::path ARQ_CONFIG() { return configuracao::ARQ_CONFIG(); }
fs::path PASTA_DADOS_PADRAO() { return configuracao::PASTA_DADOS_PADRAO(); }

namespace {

// How many 5-second waits the run gives a restore in progress (10 minutes).
constexpr int ESPERAS_RESTAURACAO = 120;

// strftime returns 0 when the result does not fit the 64 bytes, which makes this an empty string.
// localtime_r fills the caller's own struct, so no static buffer is shared between threads.
std::string hora_local(std::chrono::system_clock::time_point t, const char* formato) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm partes{};
    localtime_r(&tt, &partes);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, formato, &partes);
    return std::string(buf, n);
}

// Flushed at once, so that a reader on a pipe sees each line when it is written rather than when
// the buffer fills. The write result is ignored: losing the output does not stop the run.
void escrever(std::FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}

// ---- command line ------------------------------------------------------------

const char* const USO = "uso: dorvalen --auto [-h] [--empresa EMPRESA] [--pasta PASTA]\n";
const char* const AJUDA =
    "\nBaixa NFS-e Nacional (ADN) em modo headless.\n"
    "\nopções:\n"
    "  -h, --help         mostra esta ajuda e sai\n"
    "  --empresa EMPRESA  Nome ou CNPJ da empresa (pode repetir). Padrão: todas.\n"
    "  --pasta PASTA      Sobrepõe a pasta de dados.\n";

// Parsing stops at the first help request or error, so the other fields may be partly filled then;
// rodar looks at ajuda and erro before it uses them.
struct Opcoes {
    std::vector<std::string> empresas;
    std::string pasta;
    bool ajuda = false;
    std::string erro;  // non-empty: refused
};

// Accepts "--name value" and "--name=value", and lets a long option be shortened to a prefix.
// Words without a leading "--" are refused, except "-h".
Opcoes ler_opcoes(const std::vector<std::string>& args) {
    static const std::vector<std::string> longas = {"--empresa", "--pasta", "--help"};
    Opcoes o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h") {
            o.ajuda = true;
            return o;
        }
        if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
            o.erro = "argumento não reconhecido: " + a;
            return o;
        }
        const std::size_t igual = a.find('=');
        // Without "=", igual is npos and substr takes the whole argument.
        const std::string nome = a.substr(0, igual);
        // Every long option that begins with the typed name is a candidate: "--emp" finds just
        // "--empresa", while the bare "--" of "--=x" begins all three and is reported as
        // ambiguous.
        std::vector<std::string> achadas;
        for (const std::string& l : longas)
            if (l.compare(0, nome.size(), nome) == 0) achadas.push_back(l);
        if (achadas.size() > 1) {
            o.erro = "opção ambígua: " + nome + " pode ser " + achadas[0] + ", " + achadas[1];
            return o;
        }
        if (achadas.empty()) {
            o.erro = "argumento não reconhecido: " + a;
            return o;
        }
        const std::string& opcao = achadas.front();
        if (opcao == "--help") {
            if (igual != std::string::npos) {
                o.erro = "argumento " + opcao + ": não aceita valor";
                return o;
            }
            o.ajuda = true;
            return o;
        }
        std::string valor;
        if (igual != std::string::npos) {
            // The "=" form takes whatever follows, even nothing or a value with a leading dash. An
            // empty --pasta later counts as not given.
            valor = a.substr(igual + 1);
        } else if (i + 1 < args.size() && !(args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
            // The next argument is consumed as the value unless it is longer than one character
            // and starts with "-". So "--empresa --pasta" is an error, but a lone "-" is a value.
            valor = args[++i];
        } else {
            o.erro = "argumento " + opcao + ": é preciso um valor";
            return o;
        }
        // Repeated --empresa values add up; for --pasta the last one wins.
        if (opcao == "--empresa")
            o.empresas.push_back(valor);
        else
            o.pasta = valor;
    }
    return o;
}

// ---- the daily log -------------------------------------------------------------

class Registro {
public:
    // The file name takes its date when the object is built, so a run that passes midnight keeps
    // writing to the file it started. Append mode lets several runs of one day share that file.
    // Throws Erro when the folder or the file cannot be had.
    explicit Registro(const fs::path& pasta_dados) {
        const fs::path pasta = pasta_dados / "logs";
        std::error_code ec;
        fs::create_directories(pasta, ec);
        if (ec) {
            throw dorvalen::Erro("Não foi possível criar a pasta de logs " + pasta.string() + ": " +
                                 dorvalen::descrever_erro_arquivo(ec) + ".");
        }
        caminho_ = pasta / ("nfse_" + hora_local(dorvalen::relogio::agora(), "%Y%m%d") + ".log");
        // The stream itself does not say why an open failed, so the reason is taken from errno.
        // Clearing it first keeps an older error from being reported as the cause.
        errno = 0;
        f_.open(caminho_, std::ios::binary | std::ios::app);
        if (!f_) {
            // Copied before the message is built, since the calls in between may change errno.
            const int erro = errno;
            throw dorvalen::Erro("Não foi possível abrir o arquivo de log " + caminho_.string() + ": " +
                                 dorvalen::descrever_erro_arquivo(erro) + ".");
        }
    }
    // The console gets the very line the file got, with the same timestamp.
    void operator()(const std::string& msg) { escrever(stdout, so_no_arquivo(msg)); }
    // Writes the line to the log file only; returns it. One message is one
    // line: what it holds of names, files and servers cannot break it.
    std::string so_no_arquivo(const std::string& msg) {
        std::string linha =
            hora_local(dorvalen::relogio::agora(), "%Y-%m-%d %H:%M:%S") + "  " + dorvalen::linha_de_log(msg) + "\n";
        f_ << linha;
        f_.flush();
        return linha;
    }
    void fechar() { f_.close(); }

private:
    fs::path caminho_;
    std::ofstream f_;
};

// ---- steps 3 and 5 -------------------------------------------------------------------

Empresas escolher(const Empresas& todas, const std::vector<std::string>& valores) {
    if (valores.empty()) return todas;
    std::set<std::string> nomes, documentos;
    for (const std::string& v : valores) {
        // Each value is tried both as a name, ignoring case and outer blanks, and as a document
        // key, so the user need not say which one was typed.
        nomes.insert(tx::minusculas(tx::strip(v)));
        documentos.insert(chave_documento(v));
    }
    Empresas escolhidas;
    for (const Empresa& emp : todas) {
        if (nomes.count(tx::minusculas(tx::strip(emp.nome))) || documentos.count(emp.cnpj_num()))
            escolhidas.push_back(emp);
    }
    // Built by walking the configured companies, so their order is kept and a company that matches
    // two values appears once.
    return escolhidas;
}

// The companies of the file with the second and later records of one
// CNPJ/CPF left out, as the window lists them; one "[ERRO]" line for each
// left out, in `avisos`.
Empresas sem_repetidas(const Empresas& todas, std::vector<std::string>& avisos) {
    Empresas r;
    std::set<std::string> vistas;
    for (const Empresa& emp : todas) {
        const std::string chave = emp.cnpj_num();
        // The first record of a key wins. Records with an empty key are not compared with each
        // other: of the keys A, empty, A, empty, just the third is left out.
        if (!chave.empty() && !vistas.insert(chave).second) {
            avisos.push_back("[ERRO] A empresa '" + emp.nome_ou_documento() + "' repete o CNPJ/CPF " +
                             dorvalen::mascarar_documento(chave) + " de outra empresa do cadastro e não é processada.");
            continue;
        }
        r.push_back(emp);
    }
    return r;
}

// The names, joined by ", ", of the companies whose certificate needs a password that is not
// stored; empty when there are none.
std::string sem_senha(const Empresas& escolhidas) {
    std::string nomes;
    for (const Empresa& emp : escolhidas) {
        if (!emp.senha.empty() || !certificado::precisa_senha(emp)) continue;
        nomes += (nomes.empty() ? "" : ", ") + agendador::nome_da_empresa(emp);
    }
    return nomes;
}

// Erases the opened password when the scope ends, also when an exception leaves it. It holds a
// reference, so it must be declared after the account it guards and not outlive it.
struct SenhaApagada {
    ConfigSmtp& conta;
    ~SenhaApagada() { segredos::apagar(conta.senha); }
};

// A copy of the SMTP account with its password opened.
ConfigSmtp conta_smtp(const Configuracao& cfg) {
    // Opened in a copy, so that cfg keeps the stored form. Whoever calls this owns an open
    // password and pairs it with SenhaApagada.
    ConfigSmtp conta = cfg.smtp;
    if (!conta.senha.empty()) conta.senha = segredos::desproteger(conta.senha);
    return conta;
}

// ---- steps 8 and 9: the months already sent -------------------------------------------

void gravar_estado(const fs::path& pasta, const std::vector<std::pair<std::string, std::string>>& enviados) {
    // Under the state file's lock, merged with what another writer recorded
    // meanwhile, and replaced whole.
    configuracao::registrar_envios(pasta, enviados);
}

// Returns 0 for a finished run or for help, and 1 when no company is left to process. It returns 2
// for refused options, a configuration problem, a data folder that could not be locked, or a
// download that threw or could not store its documents.
int rodar(const std::vector<std::string>& args, const Ganchos& g) {
    // 1. Options.
    const Opcoes o = ler_opcoes(args);
    if (o.ajuda) {
        escrever(stdout, std::string(USO) + AJUDA);
        return 0;
    }
    if (!o.erro.empty()) {
        escrever(stderr, std::string(USO) + "dorvalen --auto: erro: " + o.erro + "\n");
        return 2;
    }
    // A restore's last step may replace the configuration: it comes first.
    std::vector<std::string> arrumacao;
    // The log's folder is not known before the configuration is read, so these messages are
    // collected here and written once the log is open.
    if (g.arrumar_inicio) g.arrumar_inicio(o.pasta, [&arrumacao](const std::string& l) { arrumacao.push_back(l); });
    // 2. Configuration. 3. Data folder and companies.
    std::string problema;
    Configuracao cfg = carregar_config(&problema);
    if (!problema.empty()) escrever(stderr, problema + "\n");
    // --pasta overrides the configured folder for the log, the lock, the downloads and the mail
    // steps alike.
    const std::string pasta = !o.pasta.empty() ? o.pasta : cfg.pasta_dados;
    if (!problema.empty() && cfg.empresas.empty()) {
        // A damaged file and no copy to stand in: never "no company".
        Registro(fs::path(pasta)).so_no_arquivo(problema);
        return 2;
    }
    std::vector<std::string> repetidas;
    // Done before the choice, so --empresa cannot bring a repeated record back in.
    cfg.empresas = sem_repetidas(cfg.empresas, repetidas);
    Empresas escolhidas = escolher(cfg.empresas, o.empresas);
    // 4. Nothing to do.
    if (escolhidas.empty()) {
        escrever(stdout, "Nenhuma empresa a processar. Cadastre no app (e salve a senha) ou verifique --empresa.\n");
        return 1;
    }
    // 5. Log and password check.
    Registro registro{fs::path(pasta)};
    // Holds registro by reference, so a hook must not keep this callback beyond the run.
    const Log log = [&registro](const std::string& m) { registro(m); };
    for (const std::string& l : arrumacao) log(l);
    if (!problema.empty()) registro.so_no_arquivo(problema);
    // The run shares the data folder with the window and other runs, never
    // with a restore writing it.
    std::optional<nfse_core::TravaPasta> trava;
    // trava is declared outside the loop and lives until rodar returns, so the lock also covers
    // the mail steps.
    try {
        for (int tentativa = 0; !(trava = nfse_core::TravaPasta::tentar(pasta, nfse_core::TravaPasta::Modo::compartilhada));
             ++tentativa) {
            // Checked before sleeping: attempts 0 to 119 each wait 5 seconds after failing, and
            // the next failure gives up without another wait.
            if (tentativa == ESPERAS_RESTAURACAO) {
                log("[ERRO FATAL] A pasta de dados está sendo restaurada de um backup; a busca fica para a próxima vez.");
                return 2;
            }
            dorvalen::relogio::dormir(std::chrono::seconds(5));
        }
    } catch (const std::exception& e) {
        log(std::string("[ERRO FATAL] ") + e.what());
        return 2;
    }
    log("===== Início (headless) — " + std::to_string(escolhidas.size()) + " empresa(s) =====");
    for (const std::string& aviso : repetidas) log(aviso);
    // This is a warning: the companies named stay in the list and still go to the downloads. A
    // full stop is added only when the last name does not already end in one, as "Ltda." does.
    if (const std::string nomes = sem_senha(escolhidas); !nomes.empty())
        log("[ERRO] Sem senha salva para: " + nomes + (dorvalen::texto::termina_com(nomes, ".") ? "" : ".") +
            " Edite no app e marque 'Salvar senha'.");

    // 6. Downloads. A pass that could not store what it fetched makes the
    // run fail (exit code 2), though the other steps still run.
    bool falha_local = false;
    try {
        nfse_core::ResultadoLote nfse, dfe;
        if (g.baixar_varias) nfse = g.baixar_varias(escolhidas, pasta, cfg.apenas_recebidas, log);
        if (g.baixar_dfe_varias) dfe = g.baixar_dfe_varias(escolhidas, pasta, log);
        // Comes after both passes, which receive these records, and before the mail steps, so the
        // copies made for the monthly routine come from records already cleared.
        segredos::apagar_senhas(escolhidas);
        segredos::apagar_senhas(cfg);
        std::vector<std::string> falhas = nfse.falhas_locais;
        falhas.insert(falhas.end(), dfe.falhas_locais.begin(), dfe.falhas_locais.end());
        // Both passes report into one list, so a failure in either gives a single line, with the
        // entries separated by "; ".
        if (!falhas.empty()) {
            falha_local = true;
            std::string juntas;
            for (const std::string& f : falhas) juntas += (juntas.empty() ? "" : "; ") + f;
            log("[ERRO] Documentos não puderam ser gravados (" + juntas +
                "). Verifique o espaço livre e a pasta de dados.");
        }
        log("===== Fim — " + std::to_string(nfse.total + dfe.total) + " documento(s) no total =====");
    } catch (const std::exception& e) {
        segredos::apagar_senhas(escolhidas);
        // A second failure while logging the first is swallowed, so that the log is still closed
        // and the caller gets 2.
        try {
            log(std::string("[ERRO FATAL] ") + e.what());
        } catch (const std::exception&) {
        }
        registro.fechar();
        return 2;
    }

    // 7. Mailbox import.
    if (cfg.email_entrada && g.importar_email) {
        try {
            ConfigSmtp conta = conta_smtp(cfg);
            const SenhaApagada apagada{conta};
            // An account without host or user skips the import without a log line.
            if (!conta.host.empty() && !conta.usuario.empty()) {
                std::set<std::string> documentos;
                // Takes the documents of all listed companies, not just those picked with
                // --empresa.
                for (const Empresa& emp : cfg.empresas) documentos.insert(emp.cnpj_num());
                g.importar_email(conta, documentos, pasta, log);
            }
        } catch (const std::exception& e) {
            // A failed import does not keep the monthly routine below from running.
            log(std::string("[E-mail entrada] Falha: ") + e.what());
        }
    }

    // 8. Monthly e-mail routine. 9. Recording the months sent.
    if (g.executar_rotinas) {
        try {
            // Opened anew, because the import's copy was erased when its scope ended.
            ConfigSmtp conta = conta_smtp(cfg);
            const SenhaApagada apagada{conta};
            // Read before anything is sent: if this throws, executar_rotinas is not reached and no
            // month is recorded.
            const Json estado = configuracao::ler_estado_envio_exigindo_objeto(pasta);
            Empresas copias;
            for (const Empresa& emp : escolhidas) {
                Empresa copia = emp;
                // The last month sent comes from the state file, replacing in the copy whatever
                // the configuration held; escolhidas stays unchanged.
                copia.envio.ultimo_envio = configuracao::mes_enviado(estado, emp.cnpj_num());
                copias.push_back(std::move(copia));
            }
            const auto enviados = g.executar_rotinas(conta, copias, pasta, log);
            // Recorded after sending, and just for what the routine returned. If it throws,
            // nothing is recorded here.
            if (!enviados.empty()) gravar_estado(pasta, enviados);
        } catch (const std::exception& e) {
            log(std::string("[E-mail] Falha na rotina de envio: ") + e.what());
        }
    }

    // 10. End.
    registro.fechar();
    return (falha_local || !problema.empty()) ? 2 : 0;
}

}  // namespace

Configuracao carregar_config(std::string* problema) { return configuracao::carregar_config_headless(problema); }

// Sets the two download hooks and no others. The start-up tidying, the mailbox import and the
// monthly routine are for the caller to supply.
Ganchos ganchos_padrao() {
    Ganchos g;
    // Neither download gets a stop callback: a headless run goes through
    // every chosen company.
    g.baixar_varias = [](const Empresas& empresas, const std::string& pasta, bool apenas_recebidas, const Log& log) {
        return nfse_core::lote_nfse(empresas, fs::path(pasta), apenas_recebidas, log);
    };
    g.baixar_dfe_varias = [](const Empresas& empresas, const std::string& pasta, const Log& log) {
        return nfse_core::lote_dfe(empresas, fs::path(pasta), log);
    };
    return g;
}

// Catches what rodar lets through, such as a log folder that cannot be created. At that point
// there may be no log to write to, so the message goes to standard error. The SIGPIPE setting
// applies to the whole process and stays after the return.
int main(const std::vector<std::string>& args, const Ganchos& ganchos) {
    // A closed standard output (a starter that went away) must not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return rodar(args, ganchos);
    } catch (const std::exception& e) {
        escrever(stderr, std::string("Erro: ") + e.what() + "\n");
        return 1;
    }
}

}  // namespace baixar_cli
