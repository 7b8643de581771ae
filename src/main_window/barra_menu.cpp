// The menu bar: "Arquivo", "Agendamentos" and "Ajuda", each one ordered
// table of entries; an entry names its action in the table of named
// actions (`_acao`) or calls the part that owns it.
#include "main_window/app.hpp"

#include "main_window/navegador.hpp"
#include "main_window/agendas.hpp"
#include "application/constantes.hpp"
#include "backup/atualizador.hpp"
#include "main_window/atualizacao.hpp"
#include "main_window/backups.hpp"
#include "main_window/email_entrada.hpp"
#include "scheduling/tarefas.hpp"

namespace janela {

void App::_montar_menu() {
    using E = EntradaMenu;
    auto salvar = [this] { _salvar_ou_avisar(); };

    tabelas_menu_["Arquivo"] = {
        E::comando("Exportar CSV…", _acao("_exportar_csv")),
        E::comando("Exportar Excel…", _acao("_exportar_xlsx")),
        E::comando("Exportar XMLs para pasta…", _acao("_exportar_xmls")),
        E::separador(),
        E::comando("📊 Relatório Excel (dados dos XMLs)…", _acao("_relatorio_excel")),
        E::comando("Como funcionam os relatórios", _acao("_ajuda_relatorio")),
        E::separador(),
        E::comando("Importar XMLs de uma pasta…", _acao("_importar_xmls")),
        E::comando("Abrir pasta de dados", [this] { _abrir_pasta(); }),
        E::separador(),
        E::comando("Fazer backup (.zip)…", [this] { backups->_fazer_backup(); }),
        E::comando("Restaurar backup…", [this] { backups->_restaurar_backup(); }),
        E::cascata("Lembrete de backup",
                   {E::radio("A cada 7 dias", var_backup_dias->nome(), "7", salvar),
                    E::radio("A cada 15 dias", var_backup_dias->nome(), "15", salvar),
                    E::radio("A cada 30 dias", var_backup_dias->nome(), "30", salvar),
                    E::radio("Desligado", var_backup_dias->nome(), "0", salvar)}),
        E::comando("📧 Envio mensal por e-mail (contador/backup)…", [this] { _config_email(); }),
        E::comando("📥 Buscar notas recebidas no e-mail agora", [this] { email_entrada->_entrada_email(true); }),
        E::marca("📥 Buscar notas no e-mail automaticamente", var_email_entrada->nome(), salvar),
        E::separador(),
        E::comando("Sair", [this] { _ao_fechar(); }),
    };
    tabelas_menu_["Agendamentos"] = {
        E::comando("Ver agendamentos", [this] { agendas->_ver_agendas(); }),
        E::comando("Recriar agendamentos de todas as empresas", [this] { agendas->_reaplicar_agendas(); }),
        E::comando("Abrir Agendador de Tarefas do Windows", [] { agendador::abrir_agendador(); }),
    };
    std::vector<EntradaMenu> ajuda = {
        E::comando("🎓 Tutorial: primeiros passos", [this] { _tutorial(true); }),
        // Opens the company dialog with its own tour, even when that tour has been seen.
        E::comando("🎓 Tutorial: cadastro da empresa", [this] { _tutorial_cadastro(); }),
        E::marca("💡 Mostrar dicas dos botões", var_dicas->nome(), [this] { _toggle_dicas(); }),
        E::separador(),
    };
    // The Store decides the update entries, asked once.
    if (plataforma_->empacotado()) {
        ajuda.push_back(E::comando("🔄 Atualizações (Microsoft Store)…", [this] {
            try {
                atualizador::abrir_loja();
            } catch (const std::exception& e) {
                dialogos_->erro(std::string(aplicacao::APP_NOME), e.what());
            }
        }));
    } else {
        ajuda.push_back(E::comando("🔄 Verificar atualização…", [this] { atualizacao->_verificar_atualizacao(false); }));
        ajuda.push_back(E::comando("↩ Voltar para a versão anterior…", [this] { atualizacao->_voltar_versao(); }));
    }
    ajuda.push_back(E::separador());
    ajuda.push_back(E::comando("Sobre", [this] { _sobre(); }));
    tabelas_menu_["Ajuda"] = std::move(ajuda);

    w_.barra_menu = ".menubar";
    tk_("menu", w_.barra_menu, "-tearoff", 0);
    for (const char* nome : {"Arquivo", "Agendamentos", "Ajuda"}) {
        const std::string m = w_.barra_menu + "." + std::to_string(w_.menus.size());
        tk_("menu", m, "-tearoff", 0);
        preencher_menu(tk_, m, tabelas_menu_[nome]);
        tk_(w_.barra_menu, "add", "cascade", "-label", nome, "-menu", m);
        w_.menus[nome] = m;
    }
    tk_(RAIZ, "configure", "-menu", w_.barra_menu);
}

void App::_abrir_pasta() { navegador->_abrir_pasta(); }

}  // namespace janela
