/*
 * Checks for a newer version, installs it after a backup, and puts a saved copy of the program
 * back. An accepted offer passes the manifest from the check to the update, whose worker backs up
 * the data, then the program, and then downloads the installer. Background work is split into a
 * job that works on copied values and a completion that touches the window after testing that this
 * object still exists. The window is told to close only once the installer start or the restore
 * has returned without throwing, so a failure leaves the running version open.
 */
#include "main_window/atualizacao.hpp"

#include "application/atualizacao.hpp"
#include "application/constantes.hpp"
#include "backup/atualizador.hpp"
#include "backup/instalador.hpp"
#include "base/texto.hpp"
#include "store/armazenamento.hpp"
#include "ui_kit/segundo_plano.hpp"

namespace janela {

using aplicacao::APP_NOME;
using aplicacao::APP_VERSAO;

namespace {
const std::string TITULO(APP_NOME);

// Reads a manifest field as text without throwing over its type: a missing or null field gives "",
// a string comes without its quotes, and another value comes as its JSON text, so the number 3
// gives "3".
std::string campo(const nlohmann::ordered_json& m, const char* nome) {
    auto it = m.find(nome);
    if (it == m.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}
}  // namespace

// The registered actions and `ops.restaurar` capture `this`, so the object has to stay at the same
// address for as long as either can be called.
Atualizacao::Atualizacao(JanelaAtualizacao janela) : j_(std::move(janela)) {
    j_.acoes["_verificar_atualizacao(false)"] = [this] { _verificar_atualizacao(false); };
    j_.acoes["_voltar_versao"] = [this] { _voltar_versao(); };
    j_.acoes["_abrir_loja"] = [this] { _abrir_loja(); };
    ops.verificar = [] { return atualizador::verificar(); };
    ops.backup_dados = [](const std::string& pasta, const Json& cfg, const std::vector<configuracao::Empresa>& emp,
                          const dorvalen::FuncaoLog& log) { return atualizador::backup_dados(pasta, cfg, emp, log); };
    ops.backup_programa = [](const std::string& programa, const dorvalen::FuncaoLog& log) {
        return atualizador::backup_programa(log, programa);
    };
    ops.baixar = [](const Json& m) { return atualizador::baixar(m); };
    ops.instalar = [](const std::string& s, const std::string& sha) { atualizador::instalar(s, sha); };
    ops.listar = [] { return atualizador::listar_backups_programa(); };
    // The program folder is asked for when the restore runs, not when the object is built.
    ops.restaurar = [this](const atualizador::CopiaPrograma& c, const dorvalen::FuncaoLog& log) {
        atualizador::restaurar(c, log, j_.pasta_programa());
    };
}

void Atualizacao::_verificar_atualizacao(bool silencioso) {
    // The worker gets its own copy of the function and so does not reach through `this`, which may
    // be gone before the check ends.
    auto verificar = ops.verificar;
    // The outer optional is empty when the check gave no result; the inner one is empty when it
    // succeeded and found nothing newer.
    auto fim = [this, silencioso, vivo = std::weak_ptr<int>(vida_)](std::optional<std::optional<Json>> r,
                                                                    std::exception_ptr erro) {
        // This test has to come first, because everything below uses `j_`.
        if (vivo.expired()) return;
        if (erro || !r) {
            if (!silencioso)
                j_.dialogos.aviso(TITULO,
                                  "Não foi possível verificar atualizações:\n" + visual::mensagem_do_erro(erro));
            return;
        }
        if (!*r) {
            if (!silencioso)
                j_.dialogos.info(TITULO, "Você já está na versão mais recente (v" + std::string(APP_VERSAO) + ").");
            return;
        }
        const Json man = **r;
        const std::string versao = campo(man, "versao");
        j_.log("[Atualização] Nova versão disponível: v" + versao + " (você tem a v" + std::string(APP_VERSAO) + ").");
        const std::string notas = dorvalen::texto::strip(campo(man, "notas"));
        std::string texto = "Nova versão: v" + versao + "  (instalada: v" + std::string(APP_VERSAO) + ")\n\n";
        if (!notas.empty()) texto += "Novidades:\n" + notas + "\n\n";
        texto +=
            "Antes de atualizar, o Dorvalen faz automaticamente:\n"
            "  • backup dos seus DADOS (notas, banco e configurações);\n"
            "  • cópia do PROGRAMA atual, para você poder voltar a ela\n"
            "    em Ajuda ▸ Voltar para a versão anterior.\n\n"
            "O programa vai fechar e reabrir sozinho no fim.\nAtualizar agora?";
        // `silencioso` hides failures and the "already up to date" message, but not this offer: a
        // silent check that finds a version still asks.
        if (j_.dialogos.sim_nao(TITULO + " — Atualização disponível", texto)) _aplicar_atualizacao(man);
    };
    visual::em_segundo_plano(
        j_.janela, [verificar] { return verificar(); }, std::move(fim));
}

void Atualizacao::_aplicar_atualizacao(const Json& man) {
    if (j_.operacao.em_curso()) {
        j_.dialogos.info(TITULO, "Aguarde o download de notas terminar e tente de novo.");
        return;
    }
    try {
        // Saving comes before any copy is made, so settings that cannot be written stop the update
        // while nothing has been started.
        j_.persistir();
    } catch (const std::exception& e) {
        j_.dialogos.erro(TITULO, std::string("Atualização cancelada — nada foi alterado no programa.\n\n") + e.what());
        return;
    }
    // The flush is best effort: with no open store it is skipped, and a failure does not stop the
    // update.
    if (nfse_core::Armazenamento* arm = j_.armazenamento()) {
        try {
            arm->checkpoint();
        } catch (const std::exception&) {
        }
    }
    // The snapshot the worker reads: nothing else of the window.
    const Json cfg = j_.config().salvar();
    const std::string pasta = j_.estado.config.pasta_dados;
    const std::vector<configuracao::Empresa> empresas = j_.estado.config.empresas;
    const std::string programa = j_.pasta_programa();
    // The queue's own share: the worker may outlive the window.
    const std::shared_ptr<aplicacao::FilaMensagens> fila = j_.operacao.fila_compartilhada();
    const dorvalen::FuncaoLog logf = [fila](const std::string& m) { fila->postar(aplicacao::MensagemFila::log(m)); };
    j_.log("[Atualização] Fazendo backup e baixando a nova versão…");
    // The copy keeps the worker independent of this object. Its `restaurar` still captures `this`,
    // so the worker must not call that one.
    auto o = ops;
    auto trabalho = [o, cfg, pasta, empresas, programa, logf, man] {
        // The order matters: an exception in either backup skips the download, so no installer
        // path reaches the completion without both copies having returned normally.
        o.backup_dados(pasta, cfg, empresas, logf);
        o.backup_programa(programa, logf);
        return o.baixar(man);
    };
    auto fim = [this, man, vivo = std::weak_ptr<int>(vida_)](std::optional<std::string> setup,
                                                             std::exception_ptr erro) {
        if (vivo.expired()) return;
        // One message serves a failure in any of the three steps, since the installer has not been
        // started at this point.
        if (erro || !setup) {
            j_.dialogos.erro(
                TITULO, "Atualização cancelada — nada foi alterado no programa.\n\n" + visual::mensagem_do_erro(erro));
            return;
        }
        j_.log("[Atualização] Instalando v" + campo(man, "versao") + "…");
        try {
            ops.instalar(*setup, campo(man, "sha256"));
        } catch (const std::exception& e) {
            j_.dialogos.erro(TITULO, std::string("Não foi possível iniciar o instalador:\n") + e.what());
            return;
        }
        j_.fechar();
    };
    visual::em_segundo_plano(j_.janela, std::move(trabalho), std::move(fim));
}

void Atualizacao::_abrir_loja() {
    try {
        // Called directly rather than through `ops`, so replacing the members of `ops` does not
        // change it.
        atualizador::abrir_loja();
    } catch (const std::exception& e) {
        j_.dialogos.erro(TITULO, e.what());
    }
}

void Atualizacao::_voltar_versao() {
    std::vector<atualizador::CopiaPrograma> copias;
    try {
        copias = ops.listar();
    } catch (const std::exception&) {
        return;
    }
    if (copias.empty()) {
        j_.dialogos.info(TITULO,
                         "Não há versão anterior guardada neste computador.\n"
                         "(A cópia é criada automaticamente a cada atualização.)");
        return;
    }
    // The reference points into `copias`, which must stay unchanged until the restore has
    // returned.
    const atualizador::CopiaPrograma& c = copias.front();
    if (!j_.dialogos.sim_nao(TITULO, "Voltar para a versão v" + c.versao + " (guardada em " +
                                         aplicacao::quando_legivel(c.quando) +
                                         ")?\n\nSuas notas, banco de dados e configurações NÃO são alterados.\n"
                                         "O programa vai fechar e reabrir na versão anterior."))
        return;
    try {
        // The restore runs within this call, not in a worker, so the log function can use `this`
        // without the lifetime test the completions need.
        ops.restaurar(c, [this](const std::string& l) { j_.log(l); });
    } catch (const std::exception& e) {
        j_.dialogos.erro(TITULO, std::string("Não foi possível voltar a versão:\n") + e.what());
        return;
    }
    j_.fechar();
}

}  // namespace janela
