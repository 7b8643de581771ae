/*
 * Keeps the company table in step with the company list in memory and carries out the commands
 * that add, edit, test and remove a company. The list in the shared state is the source: a change
 * is made there, the table is rebuilt from it, the configuration is saved, and the scheduled task
 * follows. A row's id is the company's cnpj_num(), which is how a selection leads back to its
 * record; senha_mem holds passwords under that same key. Dialogs and questions run nested event
 * loops, so the commands keep copies across them and look the record up again before changing it.
 */
#include "main_window/empresas.hpp"

#include <algorithm>
#include <set>

#include "application/constantes.hpp"
#include "application/filtros.hpp"
#include "base/identificadores.hpp"
#include "certificates/teste_certificado.hpp"
#include "config/arquivo_config.hpp"
#include "main_window/dialogo_cert_windows.hpp"
#include "scheduling/agenda.hpp"
#include "scheduling/tarefas.hpp"

namespace janela {

using configuracao::Empresa;

namespace {
const std::string APP_NOME_S(aplicacao::APP_NOME);
constexpr const char* SELECIONE_UMA = "Selecione exatamente uma empresa na lista.";
constexpr const char* JA_EXISTE = "Já existe uma empresa com esse CNPJ.";
}  // namespace

// The state goes in brackets only when NFe or CT-e is on, so a state left on an NFS-e-only company
// is not shown. With NFS-e and NFe on and uf "SP" the text is "NFS-e, NFe (SP)"; with only NFS-e
// on it is "NFS-e"; with nothing on, a dash.
std::string texto_baixa(const Empresa& e) {
    std::string t;
    auto junta = [&t](const char* r) { t += (t.empty() ? "" : ", ") + std::string(r); };
    if (e.baixar_nfse) junta("NFS-e");
    if (e.baixar_nfe) junta("NFe");
    if (e.baixar_cte) junta("CT-e");
    if (t.empty()) return "—";
    if ((e.baixar_nfe || e.baixar_cte) && !e.uf.empty()) t += " (" + e.uf + ")";
    return t;
}

// The values go to the table by position, so their order must match its columns. A missing or
// unrecognised environment text is shown as homologacao rather than failing, which keeps a
// hand-edited record listable.
std::array<std::string, 6> valores_linha(const Empresa& e) {
    return {e.nome,
            dorvalen::mascarar_documento(e.cnpj_num()),
            std::string(configuracao::rotulo_ambiente(configuracao::ambiente_do_texto(e.ambiente.value_or(""))
                                                          .value_or(configuracao::Ambiente::homologacao))),
            texto_baixa(e),
            agendador::resumo(e.agenda),
            certificado::descricao(e)};
}

// The actions and the picker capture this, so the object must stay in place for as long as they
// can be called. The picker is a public member holding a default, which a caller may replace; its
// result is read only after the wait for the dialog ends.
Empresas::Empresas(JanelaEmpresas janela) : j_(std::move(janela)) {
    escolher_cert_windows = [this](const std::string& dono) {
        DialogCertWindows picker(j_.comum.tk, dono, &j_.comum.dialogos);
        picker.esperar();
        return picker.escolhido;
    };
    j_.acoes["_add_empresa"] = [this] { _add_empresa(); };
    j_.acoes["_editar_empresa"] = [this] { _editar_empresa(); };
    j_.acoes["_remover_empresa"] = [this] { _remover_empresa(); };
    j_.acoes["_testar_certificado"] = [this] { _testar_certificado(); };
}

// Gives the keys in use, leaving out one company's own. An empty `exceto` leaves nothing out,
// since empty keys are skipped anyway. The dialog takes the result as the keys it must refuse, and
// removal passes it on as the companies that remain.
std::vector<std::string> Empresas::_chaves(const std::string& exceto) const {
    std::vector<std::string> r;
    for (const Empresa& e : j_.comum.estado.config.empresas) {
        std::string k = e.cnpj_num();
        if (!k.empty() && k != exceto) r.push_back(std::move(k));
    }
    return r;
}

// ---- the table -------------------------------------------------------------------

void Empresas::_refresh_empresas() {
    visual::Tk& tk = j_.comum.tk;
    const std::string& tree = j_.tabela;
    // The table is emptied and filled anew, so row order follows the list; deleting the rows also
    // drops their selection.
    tk(tree, "delete", tk.lista(tree, "children", ""));
    // The key is the row id, which the table takes once and never empty:
    // a hand-edited file must not keep the window from opening.
    std::set<std::string> vistas;
    // One choice per company, name + masked CNPJ where names repeat; the
    // filter maps a choice back to its company by position.
    const visual::Lista opcoes = aplicacao::opcoes_filtro_empresa(j_.comum.estado.config.empresas);
    for (const Empresa& e : j_.comum.estado.config.empresas) {
        const std::string chave = e.cnpj_num();
        if (chave.empty()) {
            j_.comum.log("[ERRO] A empresa '" + e.nome_ou_documento() +
                         "' está no cadastro sem CNPJ/CPF e não aparece na lista: edite-a em config.json.");
            continue;
        }
        // The first record with a key gets the row and later ones are only logged. Lookups by key
        // also stop at the first match, so a command acts on the record the row shows.
        if (!vistas.insert(chave).second) {
            j_.comum.log("[ERRO] A empresa '" + e.nome_ou_documento() + "' repete o CNPJ/CPF " +
                         dorvalen::mascarar_documento(chave) + " de outra empresa do cadastro e não aparece na lista.");
            continue;
        }
        const auto v = valores_linha(e);
        tk(tree, "insert", "", "end", "-id", chave, "-values", visual::Lista(v.begin(), v.end()));
    }
    // The box's path is empty until the window has built it, and a refresh may come before that.
    if (!j_.combo_empresa.empty()) tk(j_.combo_empresa, "configure", "-values", opcoes);
    // A choice that is no longer offered, for example after its company was renamed or removed,
    // falls back to "Todas" so that the filter does not point at a vanished entry.
    if (std::find(opcoes.begin(), opcoes.end(), j_.filtro_empresa.valor()) == opcoes.end())
        j_.filtro_empresa.definir("Todas");
    const auto filhos = tk.lista(tree, "children", "");
    // With no selection left after the rebuild, every row is selected. A single company thus
    // satisfies the exactly-one rule at once; with several, the user must pick one before editing,
    // testing or removing.
    if (!filhos.empty() && tk.lista(tree, "selection").empty()) tk(tree, "selection", "set", filhos);
}

// The argument goes through chave_documento to be comparable with cnpj_num(). An unknown document,
// or a company without a name, gives back the text as it was passed in.
std::string Empresas::_nome_por_cnpj(const std::string& cnpj) const {
    const std::string chave = configuracao::chave_documento(cnpj);
    for (const Empresa& e : j_.comum.estado.config.empresas)
        if (e.cnpj_num() == chave) return e.nome.empty() ? cnpj : e.nome;
    return cnpj;
}

// The pointer leads into the list's own vector, so it holds only until the list changes: callers
// copy what they need before opening a dialog or a question. A selected id without a record gives
// null with no box.
Empresa* Empresas::_empresa_sel_unica() {
    const auto sel = j_.comum.tk.lista(j_.tabela, "selection");
    if (sel.size() != 1) {
        j_.comum.dialogos.info(APP_NOME_S, SELECIONE_UMA);
        return nullptr;
    }
    for (Empresa& e : j_.comum.estado.config.empresas)
        if (e.cnpj_num() == sel[0]) return &e;
    return nullptr;
}

// ---- adding and editing ------------------------------------------------------------

std::optional<ResultadoEmpresa> Empresas::_dialogo(const std::optional<Empresa>& empresa,
                                                   const std::string& chave_propria) {
    DonoDialogoEmpresa dono;
    dono.janela = j_.janela;
    dono.dialogos = &j_.comum.dialogos;
    dono.relogio = &j_.comum.relogio;
    dono.dicas = j_.dicas;
    dono.quer_tutorial_empresa = j_.quer_tutorial_empresa;
    dono.fim_tutorial_empresa = j_.fim_tutorial_empresa;
    // The picker is looked up when the dialog asks for it, so one assigned later is still used; an
    // empty one counts as nothing chosen.
    dono.escolher_cert_windows = [this](const std::string& w) -> std::optional<certificado::CertificadoInstalado> {
        if (!escolher_cert_windows) return std::nullopt;
        return escolher_cert_windows(w);
    };
    // The company's own key is kept off the taken keys, otherwise an edit that leaves the CNPJ
    // alone would be refused as a duplicate.
    DialogEmpresa d(j_.comum.tk, std::move(dono), empresa, _chaves(chave_propria));
    if (ao_abrir_dialogo) ao_abrir_dialogo(d);
    d.esperar();
    return std::move(d.resultado);
}

void Empresas::_add_empresa() {
    auto r = _dialogo(std::nullopt, "");
    if (!r) return;
    auto& empresas = j_.comum.estado.config.empresas;
    const std::string chave = r->empresa.cnpj_num();
    // The dialog already refuses a key in use; the list may have changed meanwhile.
    if (std::any_of(empresas.begin(), empresas.end(), [&](const Empresa& e) { return e.cnpj_num() == chave; })) {
        j_.comum.dialogos.aviso(APP_NOME_S, JA_EXISTE);
        return;
    }
    j_.comum.estado.senha_mem[chave] = r->_senha_mem;
    empresas.push_back(r->empresa);
    // A copy, because a reference into the vector could dangle if the list changed while a failed
    // save shows its box.
    const Empresa nova = empresas.back();
    _refresh_empresas();
    j_.salvar_ou_avisar();
    j_.aplicar_agenda(nova, true);
}

void Empresas::_editar_empresa() {
    const Empresa* sel = _empresa_sel_unica();
    if (!sel) return;
    const std::string chave_antiga = sel->cnpj_num();
    Empresa copia = *sel;
    const auto& mem = j_.comum.estado.senha_mem;
    // An entry in memory wins over the record's own password, so the dialog opens with the one in
    // use this session.
    if (auto it = mem.find(chave_antiga); it != mem.end()) copia.senha = it->second;
    auto r = _dialogo(copia, chave_antiga);
    if (!r) return;
    // Found again by its key: the list may have changed while the dialog was open.
    auto& empresas = j_.comum.estado.config.empresas;
    auto por_chave = [&](const std::string& k) {
        return std::find_if(empresas.begin(), empresas.end(), [&](const Empresa& e) { return e.cnpj_num() == k; });
    };
    auto pos = por_chave(chave_antiga);
    if (pos == empresas.end()) {
        j_.comum.dialogos.aviso(APP_NOME_S, "A empresa não está mais na lista; nada foi alterado.");
        return;
    }
    const Empresa& res = r->empresa;
    const std::string chave_nova = res.cnpj_num();
    // An unchanged key would find the record itself, so the search for a clash runs only when the
    // key changed.
    if (chave_nova != chave_antiga && por_chave(chave_nova) != empresas.end()) {
        j_.comum.dialogos.aviso(APP_NOME_S, JA_EXISTE);
        return;
    }
    j_.comum.estado.senha_mem[chave_nova] = r->_senha_mem;
    // The dialog's fields over the old record: what it does not edit (the
    // monthly sending above all) stays.
    Empresa novo = *pos;
    // Kept before the fields are overwritten: the old task is removed below by the document as it
    // was recorded, not by the key.
    const std::string cnpj_antigo = novo.cnpj;
    novo.nome = res.nome;
    novo.cnpj = res.cnpj;
    novo.pfx = res.pfx;
    novo.cert_tipo = res.cert_tipo;
    novo.cert_thumb = res.cert_thumb;
    novo.cert_desc = res.cert_desc;
    novo.senha = res.senha;
    novo.ambiente = res.ambiente;
    novo.salvar_senha = res.salvar_senha;
    novo.uf = res.uf;
    novo.baixar_nfse = res.baixar_nfse;
    novo.baixar_nfe = res.baixar_nfe;
    novo.baixar_cte = res.baixar_cte;
    novo.agenda = res.agenda;
    // Only a password actually given clears the mark; a blank one leaves it as it was.
    if (!r->_senha_mem.empty()) novo.senha_perdida = false;
    *pos = novo;
    _refresh_empresas();
    j_.salvar_ou_avisar();
    // Tasks go by document, so a changed CNPJ would leave the old task behind beside the new one.
    if (chave_nova != chave_antiga) agendador::remover(cnpj_antigo);
    j_.aplicar_agenda(novo, true);
}

// ---- certificate test ----------------------------------------------------------------

void Empresas::_testar_certificado() {
    const Empresa* sel = _empresa_sel_unica();
    if (!sel) return;
    // The test runs on a copy, so the password from memory reaches it without being written into
    // the list.
    Empresa copia = *sel;
    const auto& mem = j_.comum.estado.senha_mem;
    if (auto it = mem.find(sel->cnpj_num()); it != mem.end()) copia.senha = it->second;
    const dorvalen::Resultado r = certificado::testar(copia);
    const std::string texto = copia.nome + ":\n\n" + r.mensagem;
    if (r.ok)
        j_.comum.dialogos.info(APP_NOME_S, texto);
    else
        j_.comum.dialogos.erro(APP_NOME_S, texto);
}

// ---- removal ---------------------------------------------------------------------------

void Empresas::_remover_empresa() {
    const Empresa* sel = _empresa_sel_unica();
    if (!sel) return;
    const std::string chave = sel->cnpj_num();
    const std::string nome = sel->nome;
    const std::string cnpj = sel->cnpj;
    nfse_core::Armazenamento* arm = j_.armazenamento();
    // Without an open store the count is 0, and the question about erasing documents is not asked.
    const std::int64_t n = arm ? arm->contar_notas_empresa(chave) : 0;
    Dialogos& dlg = j_.comum.dialogos;
    if (!dlg.sim_nao(APP_NOME_S, "Remover a empresa '" + nome + "' deste computador?")) return;
    bool apagar = false;
    if (n > 0)
        apagar = dlg.sim_nao(APP_NOME_S, "Apagar também as " + std::to_string(n) + " nota(s) baixadas de '" + nome +
                                             "', os arquivos XML e o controle de NSU DESTE computador?\n\n"
                                             "SIM  = some tudo da empresa daqui (não dá para desfazer; só um backup "
                                             "recupera).\n"
                                             "NÃO  = a empresa sai do cadastro, mas as notas continuam no banco.");
    bool apagou = false;
    // Asked again: the questions ran nested event loops.
    arm = j_.armazenamento();
    if (apagar && arm) {
        // Checked before anything is touched: leaving here keeps both the documents and the
        // registration.
        if (j_.operacao.em_curso()) {
            dlg.info(APP_NOME_S, "Aguarde a operação atual terminar.");
            return;
        }
        try {
            // The data goes before the registration, so a failure can still leave the company in
            // the list for another try. The remaining companies' keys are handed over with the key
            // to erase.
            const auto res = arm->apagar_dados_empresa(chave, j_.comum.log, _chaves(chave));
            j_.comum.log("Dados de '" + nome + "' apagados: " + std::to_string(res.notas) + " nota(s), " +
                         std::to_string(res.arquivos) + " arquivo(s).");
            apagou = true;
        } catch (const std::exception& e) {
            dlg.erro(APP_NOME_S, "Não consegui apagar as notas de '" + nome + "':\n" + e.what() +
                                     "\n\nA empresa NÃO foi removida do cadastro.");
            return;
        }
    }
    // Found again by its key: the questions ran nested event loops.
    auto& empresas = j_.comum.estado.config.empresas;
    auto pos =
        std::find_if(empresas.begin(), empresas.end(), [&](const Empresa& e) { return e.cnpj_num() == chave; });
    if (pos != empresas.end()) empresas.erase(pos);
    j_.comum.estado.senha_mem.erase(chave);
    _refresh_empresas();
    if (empresas.empty()) {
        // The last company leaves for good: the guard against saving an
        // empty list over a file with companies must not bring it back.
        try {
            configuracao::salvar_config(j_.config(), configuracao::SemEmpresas::remocao_intencional);
        } catch (const std::exception& e) {
            dlg.erro(APP_NOME_S, std::string("Não foi possível salvar a configuração:\n") + e.what());
        }
    } else {
        j_.salvar_ou_avisar();
    }
    // Uses the document copied at the start, since the record is gone by now.
    agendador::remover(cnpj);
    j_.comum.log("Agendamento de '" + nome + "' removido (se existia).");
    // The document table is reloaded only if documents were erased. A failure here is dropped
    // because the removal itself is already complete.
    if (apagou) {
        try {
            j_.recarregar();
        } catch (const std::exception&) {
        }
    }
}

}  // namespace janela
