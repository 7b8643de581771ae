/*
 * Writes the window's data to a zip archive, restores it from one, and reminds the user when a
 * backup is due. A restore closes the store and drops the folder lock, unpacks, and then hands the
 * configuration to `_carregar_estado`, which sets the widget variables, replaces the state and
 * reopens the store. The manual backup and the reminder share two dates in the configuration: the
 * last backup made and the day the reminder was put off. The clean-up works in the background on
 * copied values and comes back to the window only if this object still exists.
 */
#include "main_window/backups.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>

#include "application/backups.hpp"
#include "application/constantes.hpp"
#include "application/estado.hpp"
#include "application/lembrete_backup.hpp"
#include "application/temporizadores.hpp"
#include "backup/arquivo_backup.hpp"
#include "backup/atualizador.hpp"
#include "base/pastas.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "certificates/certificado.hpp"
#include "config/arquivo_config.hpp"
#include "config/config_backup.hpp"
#include "config/segredos.hpp"
#include "store/trava_pasta.hpp"
#include "ui_kit/segundo_plano.hpp"

namespace janela {

namespace fs = std::filesystem;
using aplicacao::APP_NOME;
using configuracao::Json;

namespace {

const std::string TITULO_BACKUPS(APP_NOME);

std::tm agora_local() {
    const std::time_t t = std::chrono::system_clock::to_time_t(dorvalen::relogio::agora());
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// The result must fit in 63 characters plus the terminator, because `strftime` leaves the buffer
// unspecified when it does not. "%Y%m%d_%H%M" needs 13: eight digits, an underscore and four
// digits.
std::string formatar_agora(const char* formato) {
    const std::tm tm = agora_local();
    char buf[64];
    std::strftime(buf, sizeof buf, formato, &tm);
    return buf;
}

}  // namespace

Backups::Backups(JanelaBackups janela) : j_(std::move(janela)) {
    j_.acoes["_fazer_backup"] = [this] { _fazer_backup(); };
    j_.acoes["_restaurar_backup"] = [this] { _restaurar_backup(); };
}

// ---- manual backup --------------------------------------------------------------

void Backups::_fazer_backup() {
    if (j_.operacao.em_curso()) {
        j_.comum.dialogos.info(TITULO_BACKUPS, "Aguarde a operação atual terminar.");
        return;
    }
    // Escape on the question gives up the backup.
    const std::optional<bool> incluir = j_.comum.dialogos.sim_nao_ou_cancelar(
        TITULO_BACKUPS,
        "Incluir os arquivos dos CERTIFICADOS A1 (.pfx) no backup?\n\n"
        "SIM  = leva também os arquivos .pfx (para usar em outro PC).\n"
        "NÃO  = backup só com as notas e configurações.\n\n"
        "🔒 Por segurança, as SENHAS dos certificados nunca vão no backup: no outro computador, edite a empresa e "
        "digite a senha uma vez.");
    // An empty optional means the question was cancelled, which differs from a "no": that one goes
    // on without the certificate files.
    if (!incluir) return;
    const bool incluir_certs = *incluir;
    const fs::path casa = plataforma::pasta_usuario();
    std::error_code ec;
    // With the error code, a missing or unreadable Downloads folder counts as "not a directory"
    // instead of throwing, and the dialog starts in the home folder.
    const fs::path inicial = fs::is_directory(casa / "Downloads", ec) ? casa / "Downloads" : casa;
    PedidoSalvar pedido{"Salvar backup",
                        inicial.string(),
                        "backup_nfse_" + formatar_agora("%Y%m%d_%H%M") + ".zip",
                        ".zip",
                        {{"Backup ZIP", "*.zip"}}};
    const auto destino = j_.comum.dialogos.salvar_arquivo(pedido);
    if (!destino || destino->empty()) return;
    const std::string pasta = j_.comum.estado.config.pasta_dados;
    if (aplicacao::dentro_da_pasta(*destino, pasta)) {
        j_.comum.dialogos.aviso(
            TITULO_BACKUPS,
            "Escolha outra pasta para o backup (por exemplo Downloads, Documentos ou um pen drive).\n\n"
            "O backup não pode ficar dentro da pasta de dados do Dorvalen, que é justamente o que ele "
            "copia.");
        return;
    }
    try {
        // Settings are saved and the store flushed before the archive is written, so that what is
        // copied from the folder is current. A failed save throws and ends the backup here.
        j_.persistir_config();
        if (j_.arm) j_.arm->checkpoint();
        j_.comum.log("Gerando backup…");
        // The passwords are taken out of the record made for the archive; the window's own state
        // keeps them.
        const Json cfg = configuracao::sem_senhas_das_empresas(j_.config().salvar());
        nfse_core::fazer_backup(pasta, cfg, *destino, j_.comum.estado.config.empresas, incluir_certs, j_.comum.log);
        // The date is set only after the archive has been written, so a failed backup does not
        // count as the latest one. The record inside the archive was taken earlier and does not
        // have this new date, hence the second save.
        j_.comum.estado.config.backup_ultimo = nfse_core::agora_iso_local();
        j_.persistir_config();
        j_.comum.dialogos.info(TITULO_BACKUPS, "Backup criado com sucesso:\n" + *destino);
    } catch (const std::exception& e) {
        j_.comum.dialogos.erro(TITULO_BACKUPS, std::string("Falha ao criar o backup:\n") + e.what());
    }
}

// ---- restore -------------------------------------------------------------------

namespace {

// The companies whose certificate password a restore did not bring (a
// backup made by hand keeps them blank), for the closing message.
std::string aviso_senhas(const std::vector<configuracao::Empresa>& empresas,
                         const std::map<std::string, std::string>& senha_mem) {
    std::string nomes;
    for (const configuracao::Empresa& e : empresas) {
        // Companies with a certificate of this type are left out of the list of passwords to type
        // again.
        if (e.cert_tipo == certificado::TIPO_WIN) continue;
        // An entry that exists but is empty counts as missing, just like no entry at all. The key
        // is what `cnpj_num()` returns, not the stored `cnpj` text.
        if (auto it = senha_mem.find(e.cnpj_num()); it != senha_mem.end() && !it->second.empty()) continue;
        nomes += (nomes.empty() ? "" : ", ") + e.nome_ou_documento();
    }
    // An empty result lets the caller append it to its message without a test.
    if (nomes.empty()) return {};
    // A name that ends in its own full stop ("Exemplo S.A.") ends the sentence.
    return "\n\nO backup não guarda as senhas dos certificados: digite de novo a senha do certificado de cada "
           "empresa (Empresas → Editar): " +
           nomes + (dorvalen::texto::termina_com(nomes, ".") ? "" : ".");
}

}  // namespace

void Backups::_restaurar_backup() {
    if (j_.operacao.em_curso()) {
        j_.comum.dialogos.info(TITULO_BACKUPS, "Aguarde a operação atual terminar.");
        return;
    }
    const auto zip = j_.comum.dialogos.abrir_arquivo(
        PedidoAbrir{"Selecione o arquivo de backup", "", {{"Backup ZIP", "*.zip"}, {"Todos", "*.*"}}, ""});
    if (!zip || zip->empty()) return;
    // A file that is no backup of ours, or a damaged one, is refused before
    // any question.
    try {
        nfse_core::verificar_backup(*zip);
    } catch (const std::exception& e) {
        j_.comum.log(std::string("[Backup] Falha ao restaurar: ") + e.what());
        j_.comum.dialogos.erro(TITULO_BACKUPS, std::string("Falha ao restaurar:\n") + e.what());
        return;
    }
    // An empty folder setting stands for the default data folder, so the question can show a real
    // path.
    const std::string atual = j_.comum.estado.config.pasta_dados.empty() ? aplicacao::PASTA_DADOS_PADRAO().string()
                                                                         : j_.comum.estado.config.pasta_dados;
    std::string destino;
    if (j_.comum.dialogos.sim_nao(TITULO_BACKUPS,
                                  "Restaurar na pasta de dados deste computador?\n\n" + atual +
                                      "\n\nSim = usar esta pasta (recomendado)\nNão = escolher outra pasta")) {
        destino = atual;
    } else {
        std::error_code ec;
        const std::string inicio = fs::is_directory(atual, ec) ? atual : plataforma::pasta_usuario().string();
        const auto escolhida = j_.comum.dialogos.escolher_pasta_em("Pasta de dados onde restaurar", inicio);
        if (!escolhida || escolhida->empty()) return;
        destino = *escolhida;
    }
    if (!j_.comum.dialogos.sim_nao(
            TITULO_BACKUPS,
            "Isto vai gravar os dados do backup na pasta escolhida e substituir as configurações "
            "atuais (empresas, etc.).\n\nContinuar?"))
        return;
    std::error_code ec;
    // The path is made absolute and "." and ".." are folded by text alone, so "/a/b/../c" becomes
    // "/a/c" without following links. If the absolute path cannot be found, the chosen text is
    // kept as it is.
    const std::string absoluto = fs::absolute(destino, ec).lexically_normal().string();
    if (!ec) destino = absoluto;
    try {
        // From here the window has no open store until `abrir_armazenamento` runs again. Both ways
        // out see to that: `_carregar_estado` on success and the catch block on failure.
        if (j_.arm) {
            j_.arm->fechar();
            j_.arm.reset();
        }
        // The window's own hold on the folder must not stop its restore.
        j_.trava_pasta.reset();
        j_.comum.log("Restaurando backup…");
        // The last backup made stays the later one: a restored older archive
        // carries an older date (or none).
        const std::string ultimo_antes = j_.comum.estado.config.backup_ultimo;
        // A returned configuration is in its stored form and takes the JSON overload, which opens
        // the passwords. Without one, the configuration of this computer is loaded, already
        // opened, and takes the other overload.
        const auto cfg = nfse_core::restaurar_backup(*zip, destino, aplicacao::ARQ_CONFIG().string(), j_.comum.log);
        if (cfg) {
            _carregar_estado(*cfg);
        } else {
            _carregar_estado(configuracao::carregar_config());
        }
        // The dates are compared as text, which follows time order for ISO dates written in the
        // same form; an empty date sorts before any other. The old value was read before
        // `_carregar_estado` replaced the state.
        if (ultimo_antes > j_.comum.estado.config.backup_ultimo) {
            j_.comum.estado.config.backup_ultimo = ultimo_antes;
            j_.persistir_config();
        }
        // `arm` refers to the window's own pointer, so it shows whether the reopening inside
        // `_carregar_estado` worked. Throwing here sends a null store to the catch block instead
        // of letting `contar()` dereference it.
        if (!j_.arm) throw dorvalen::Erro("A pasta de dados restaurada não pôde ser aberta.");
        j_.comum.dialogos.info(
            TITULO_BACKUPS, "Backup restaurado.\nPasta de dados: " + destino + "\n" + std::to_string(j_.arm->contar()) +
                                " nota(s) na base." +
                                aviso_senhas(j_.comum.estado.config.empresas, j_.comum.estado.senha_mem));
    } catch (const std::exception& e) {
        // Reopens the store of the folder the state names at this moment: the former one if the
        // failure came before the new state was adopted, the restored one if it came later.
        j_.abrir_armazenamento();
        j_.recarregar();
        j_.comum.log(std::string("[Backup] Falha ao restaurar: ") + e.what());
        j_.comum.dialogos.erro(TITULO_BACKUPS, std::string("Falha ao restaurar:\n") + e.what());
    }
}

// Taken by value because `abrir_config` changes the record in place, before it is turned into a
// `Configuracao`. The SMTP password is opened separately, and only when there is one. The overload
// below does the rest.
void Backups::_carregar_estado(Json cfg) {
    segredos::abrir_config(cfg);
    configuracao::Configuracao c = configuracao::Configuracao::carregar(cfg);
    if (c.pasta_dados.empty()) c.pasta_dados = aplicacao::PASTA_DADOS_PADRAO().string();
    if (!c.smtp.senha.empty()) c.smtp.senha = segredos::desproteger(c.smtp.senha);
    _carregar_estado(c);
}

void Backups::_carregar_estado(const configuracao::Configuracao& cfg) {
    std::string perdidas;
    for (const configuracao::Empresa& e : cfg.empresas) {
        // Names are gathered before the flags are cleared further down. A company without a name
        // is listed by its `cnpj`.
        if (!e.senha_perdida) continue;
        perdidas += (perdidas.empty() ? "" : ", ") + (e.nome.empty() ? e.cnpj : e.nome);
    }
    if (!perdidas.empty()) {
        j_.comum.log(
            "[Backup] Por segurança a senha do certificado não vem no backup (ou foi salva em outro computador). "
            "Edite e digite a senha de: " +
            perdidas);
    }
    aplicacao::EstadoApp novo = aplicacao::estado_inicial(cfg);
    // Cleared in the new state once the names have been logged, so the flag does not follow the
    // companies into the window's state.
    for (configuracao::Empresa& e : novo.config.empresas) e.senha_perdida = false;
    // The widgets' variables first: their traces write the state.
    j_.variaveis.pasta.definir(novo.config.pasta_dados);
    // Tk variables hold text, so switches become "1" or "0" and a reminder of 15 days becomes
    // "15", the same value its radio entry in the menu carries.
    j_.variaveis.recebidas.definir(novo.config.apenas_recebidas ? "1" : "0");
    j_.variaveis.automatico.definir(novo.auto_ligado ? "1" : "0");
    j_.variaveis.auto_min.definir(novo.auto_min);
    j_.variaveis.dicas.definir(novo.config.dicas ? "1" : "0");
    j_.variaveis.email_entrada.definir(novo.config.email_entrada ? "1" : "0");
    j_.variaveis.backup_dias.definir(std::to_string(novo.config.backup_lembrete_dias));
    aplicacao::EstadoApp& e = j_.comum.estado;
    // Adopting comes after the variables, so the complete restored state replaces whatever their
    // traces wrote. `novo` is moved from here and must not be read afterwards; the lines below use
    // `e`.
    aplicacao::adotar_configuracao(e, std::move(novo));

    // The company table shows the restored companies.
    j_.refresh_empresas();
    // The store is opened after the state is adopted, since the data folder comes from there, and
    // before the table reload that shows its documents.
    j_.abrir_armazenamento();
    j_.recarregar();
    if (e.auto_ligado) j_.agendar_auto();
}

// ---- reminder and clean-up ----------------------------------------------------------

void Backups::_verificar_lembrete_backup() {
    try {
        _lembrete();
    } catch (const std::exception& e) {
        try {
            j_.comum.log(std::string("[Backup] Falha no lembrete: ") + e.what());
        } catch (const std::exception&) {
        }
    }
}

void Backups::_lembrete() {
    const long long dias = j_.comum.estado.config.backup_lembrete_dias;
    // Takes both the interval and whether a company is registered; the menu entry "Desligado"
    // stores an interval of 0.
    if (!aplicacao::lembrete_backup_ligado(dias, !j_.comum.estado.config.empresas.empty())) return;
    const bool tour = j_.tour_aberto() || j_.comum.estado.tour_em_curso;
    // `grab current` names the window that holds the input grab, as a modal dialog does, and gives
    // an empty text when there is none. The retry goes through `_verificar_lembrete_backup`, so it
    // repeats all the tests and keeps the error handling.
    if (tour || !j_.comum.tk.chamar({"grab", "current"}).empty()) {
        j_.comum.relogio.depois(aplicacao::REPETIR_LEMBRETE_BACKUP, [this, vivo = std::weak_ptr<int>(vida_)] {
            if (!vivo.expired()) _verificar_lembrete_backup();
        });
        return;
    }
    // The day is read once, so a question left open past midnight still records the day the phrase
    // was worked out for.
    const auto hoje_ = dorvalen::relogio::hoje();
    const auto frase = aplicacao::frase_lembrete_backup(
        {dias, j_.comum.estado.config.backup_ultimo, j_.comum.estado.config.backup_adiado_em, hoje_});
    if (!frase) return;
    if (j_.comum.dialogos.sim_nao(
            TITULO_BACKUPS, *frase + "\n\nFazer um backup agora? (as notas e as configurações vão para um arquivo "
                                     ".zip — guarde em um pen drive ou na nuvem)")) {
        // Nothing is recorded as put off here: if the user then cancels the backup, both dates
        // stay as they were.
        _fazer_backup();
        return;
    }
    // Saved with the configuration, so the postponement also holds after a restart; the next check
    // passes this day to `frase_lembrete_backup`.
    j_.comum.estado.config.backup_adiado_em = aplicacao::texto_iso(hoje_);
    j_.persistir_config();
    j_.comum.log("[Backup] Lembrete adiado — vou avisar de novo amanhã.");
}

void Backups::_limpar_backups_gigantes() {
    const std::string pasta = j_.comum.estado.config.pasta_dados;
    // The queue's own share: the worker may outlive the window.
    const std::shared_ptr<aplicacao::FilaMensagens> fila = j_.operacao.fila_compartilhada();
    // The job captures the folder and the queue by value and not `this`. The cast gives it the
    // exact type the completion's optional expects.
    auto trabalho = [pasta, fila] {
        return static_cast<unsigned long long>(atualizador::limpar_backups_dados(
            pasta, [fila](const std::string& l) { fila->postar(aplicacao::MensagemFila::log(l)); }));
    };
    auto fim = [this, vivo = std::weak_ptr<int>(vida_)](std::optional<unsigned long long> liberado,
                                                        std::exception_ptr erro) {
        // A failed clean-up opens no dialog, and neither does one for which `aviso_limpeza`
        // returns an empty text.
        if (vivo.expired() || erro || !liberado) return;
        const std::string texto = aplicacao::aviso_limpeza(*liberado);
        if (!texto.empty()) j_.comum.dialogos.info(TITULO_BACKUPS, texto);
    };
    visual::em_segundo_plano(j_.janela, std::move(trabalho), std::move(fim));
}

}  // namespace janela
