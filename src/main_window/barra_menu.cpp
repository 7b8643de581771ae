// The menu bar: "Arquivo", "Agendamentos" and "Ajuda", each one ordered
// table of entries. Every entry, the check and radio ones too, runs a named
// action of the window's table (`_acao`), the same one a button for the
// same work runs; which part registered it is no business of the menu.
#include "main_window/app.hpp"

#include "main_window/widgets_janela_interno.hpp"

namespace janela {

void App::_montar_menu() {
    using E = EntradaMenu;
    auto comando = [this](const char* rotulo, const char* acao) { return E::comando(rotulo, _acao(acao)); };
    // The switches kept in the configuration are saved as they change.
    const std::function<void()> salvar = _acao("_salvar_ou_avisar");

    tabelas_menu_["Arquivo"] = {
        comando("Exportar CSV…", "_exportar_csv"),
        comando("Exportar Excel…", "_exportar_xlsx"),
        comando("Exportar XMLs para pasta…", "_exportar_xmls"),
        E::separador(),
        comando("📊 Relatório Excel (dados dos XMLs)…", "_relatorio_excel"),
        comando("Como funcionam os relatórios", "_ajuda_relatorio"),
        E::separador(),
        comando("Importar XMLs de uma pasta…", "_importar_xmls"),
        comando("Abrir pasta de dados", "_abrir_pasta"),
        E::separador(),
        comando("Fazer backup (.zip)…", "_fazer_backup"),
        comando("Restaurar backup…", "_restaurar_backup"),
        E::cascata("Lembrete de backup",
                   {E::radio("A cada 7 dias", var_backup_dias->nome(), "7", salvar),
                    E::radio("A cada 15 dias", var_backup_dias->nome(), "15", salvar),
                    E::radio("A cada 30 dias", var_backup_dias->nome(), "30", salvar),
                    E::radio("Desligado", var_backup_dias->nome(), "0", salvar)}),
        comando("📧 Envio mensal por e-mail (contador/backup)…", "_config_email"),
        comando("📥 Buscar notas recebidas no e-mail agora", "_entrada_email(true)"),
        E::marca("📥 Buscar notas no e-mail automaticamente", var_email_entrada->nome(), salvar),
        E::separador(),
        comando("Sair", "_ao_fechar"),
    };
    tabelas_menu_["Agendamentos"] = {
        comando("Ver agendamentos", "_ver_agendas"),
        comando("Recriar agendamentos de todas as empresas", "_reaplicar_agendas"),
        comando("Abrir Agendador de Tarefas do Windows", "_abrir_agendador"),
    };
    std::vector<EntradaMenu> ajuda = {
        comando("🎓 Tutorial: primeiros passos", "_tutorial(true)"),
        // Opens the company dialog with its own tour, even when that tour has been seen.
        comando("🎓 Tutorial: cadastro da empresa", "_tutorial_cadastro"),
        E::marca("💡 Mostrar dicas dos botões", var_dicas->nome(), _acao("_toggle_dicas")),
        E::separador(),
    };
    // The Store decides the update entries, asked once.
    if (plataforma_->empacotado()) {
        ajuda.push_back(comando("🔄 Atualizações (Microsoft Store)…", "_abrir_loja"));
    } else {
        ajuda.push_back(comando("🔄 Verificar atualização…", "_verificar_atualizacao(false)"));
        ajuda.push_back(comando("↩ Voltar para a versão anterior…", "_voltar_versao"));
    }
    ajuda.push_back(E::separador());
    ajuda.push_back(comando("Sobre", "_sobre"));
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

}  // namespace janela
