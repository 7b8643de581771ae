// The menu bar, the hover tips and the first-steps tour.
#include "janela_teste.hpp"

#include "ui_kit/tutorial.hpp"

using namespace teste_janela;
using visual::Lista;
using configuracao::Json;

namespace {

// type|label|variable|value of every entry of a Tk menu.
std::vector<std::string> entradas(visual::Tk& tk, const std::string& menu) {
    std::vector<std::string> v;
    const std::string fim = tk(menu, "index", "end");
    if (fim == "none") return v;
    for (int i = 0; i <= std::stoi(fim); ++i) {
        const std::string tipo = tk(menu, "type", i);
        std::string e = tipo;
        if (tipo != "separator") e += "|" + tk(menu, "entrycget", i, "-label");
        if (tipo == "checkbutton" || tipo == "radiobutton") e += "|" + tk(menu, "entrycget", i, "-variable");
        if (tipo == "radiobutton") e += "|" + tk(menu, "entrycget", i, "-value");
        v.push_back(e);
    }
    return v;
}

}  // namespace

TEST_F(JanelaTeste, MenusNasDuasVariantes) {
    for (bool loja : {false, true}) {
        plat.loja = loja;
        desmontar();
        auto& a = abrir();
        EXPECT_EQ(tk_(".", "cget", "-menu"), a.widgets().barra_menu);
        EXPECT_EQ(entradas(tk_, a.widgets().barra_menu),
                  (std::vector<std::string>{"cascade|Arquivo", "cascade|Agendamentos", "cascade|Ajuda"}));
        const std::string b = a.var_backup_dias->nome(), e = a.var_email_entrada->nome(), d = a.var_dicas->nome();
        EXPECT_EQ(
            entradas(tk_, a.widgets().menus.at("Arquivo")),
            (std::vector<std::string>{
                "command|Exportar CSV…", "command|Exportar Excel…", "command|Exportar XMLs para pasta…", "separator",
                "command|📊 Relatório Excel (dados dos XMLs)…", "command|Como funcionam os relatórios", "separator",
                "command|Importar XMLs de uma pasta…", "command|Abrir pasta de dados", "separator",
                "command|Fazer backup (.zip)…", "command|Restaurar backup…", "cascade|Lembrete de backup",
                "command|📧 Envio mensal por e-mail (contador/backup)…",
                "command|📥 Buscar notas recebidas no e-mail agora",
                "checkbutton|📥 Buscar notas no e-mail automaticamente|" + e, "separator", "command|Sair"}));
        const std::string sub = tk_(a.widgets().menus.at("Arquivo"), "entrycget", "Lembrete de backup", "-menu");
        EXPECT_EQ(entradas(tk_, sub), (std::vector<std::string>{"radiobutton|A cada 7 dias|" + b + "|7",
                                                                "radiobutton|A cada 15 dias|" + b + "|15",
                                                                "radiobutton|A cada 30 dias|" + b + "|30",
                                                                "radiobutton|Desligado|" + b + "|0"}));
        EXPECT_EQ(
            entradas(tk_, a.widgets().menus.at("Agendamentos")),
            (std::vector<std::string>{"command|Ver agendamentos", "command|Recriar agendamentos de todas as empresas",
                                      "command|Abrir Agendador de Tarefas do Windows"}));
        std::vector<std::string> ajuda{"command|🎓 Tutorial: primeiros passos",
                                       "command|🎓 Tutorial: cadastro da empresa",
                                       "checkbutton|💡 Mostrar dicas dos botões|" + d, "separator"};
        if (loja) {
            ajuda.push_back("command|🔄 Atualizações (Microsoft Store)…");
        } else {
            ajuda.push_back("command|🔄 Verificar atualização…");
            ajuda.push_back("command|↩ Voltar para a versão anterior…");
        }
        ajuda.insert(ajuda.end(), {"separator", "command|Sobre"});
        EXPECT_EQ(entradas(tk_, a.widgets().menus.at("Ajuda")), ajuda);
        for (const auto& [nome, m] : a.widgets().menus) EXPECT_EQ(tk_(m, "cget", "-tearoff"), "0") << nome;
        EXPECT_EQ(tk_(sub, "cget", "-tearoff"), "0");
    }
}

// "label=action" for every entry of `menu` that runs a command (its
// cascades' entries in their place), each invoked in turn: the actions it
// ran, in the order they ran, from `rodadas`.
std::vector<std::string> acoes_do_menu(visual::Tk& tk, const std::string& menu, std::vector<std::string>& rodadas) {
    std::vector<std::string> v;
    const std::string fim = tk(menu, "index", "end");
    if (fim == "none") return v;
    for (int i = 0; i <= std::stoi(fim); ++i) {
        const std::string tipo = tk(menu, "type", i);
        if (tipo == "separator") continue;
        if (tipo == "cascade") {
            const auto sub = acoes_do_menu(tk, tk(menu, "entrycget", i, "-menu"), rodadas);
            v.insert(v.end(), sub.begin(), sub.end());
            continue;
        }
        rodadas.clear();
        tk(menu, "invoke", i);
        std::string e = tk(menu, "entrycget", i, "-label") + "=";
        for (std::size_t k = 0; k < rodadas.size(); ++k) e += (k ? "+" : "") + rodadas[k];
        v.push_back(e);
    }
    return v;
}

// Every menu entry, button and command binding of the window runs a named
// action of its table, whichever part registered it: with each action
// replaced by a recorder, each runs exactly its own, and an entry and a
// button for the same work run the same one.
TEST_F(JanelaTeste, MenusEBotoesRodamAsAcoesNomeadas) {
    using V = std::vector<std::string>;
    const std::string salvar = "=_salvar_ou_avisar";
    V rodadas;
    for (bool loja : {false, true}) {
        plat.loja = loja;
        desmontar();
        auto& a = abrir();
        for (const std::string& n : a.acoes.nomes()) a.acoes[n] = [&rodadas, n] { rodadas.push_back(n); };
        EXPECT_EQ(acoes_do_menu(tk_, a.widgets().menus.at("Arquivo"), rodadas),
                  (V{"Exportar CSV…=_exportar_csv",
                     "Exportar Excel…=_exportar_xlsx",
                     "Exportar XMLs para pasta…=_exportar_xmls",
                     "📊 Relatório Excel (dados dos XMLs)…=_relatorio_excel",
                     "Como funcionam os relatórios=_ajuda_relatorio",
                     "Importar XMLs de uma pasta…=_importar_xmls",
                     "Abrir pasta de dados=_abrir_pasta",
                     "Fazer backup (.zip)…=_fazer_backup",
                     "Restaurar backup…=_restaurar_backup",
                     "A cada 7 dias" + salvar,
                     "A cada 15 dias" + salvar,
                     "A cada 30 dias" + salvar,
                     "Desligado" + salvar,
                     "📧 Envio mensal por e-mail (contador/backup)…=_config_email",
                     "📥 Buscar notas recebidas no e-mail agora=_entrada_email(true)",
                     "📥 Buscar notas no e-mail automaticamente" + salvar,
                     "Sair=_ao_fechar"}));
        EXPECT_EQ(acoes_do_menu(tk_, a.widgets().menus.at("Agendamentos"), rodadas),
                  (V{"Ver agendamentos=_ver_agendas", "Recriar agendamentos de todas as empresas=_reaplicar_agendas",
                     "Abrir Agendador de Tarefas do Windows=_abrir_agendador"}));
        V ajuda{"🎓 Tutorial: primeiros passos=_tutorial(true)", "🎓 Tutorial: cadastro da empresa=_tutorial_cadastro",
                "💡 Mostrar dicas dos botões=_toggle_dicas"};
        if (loja) {
            ajuda.push_back("🔄 Atualizações (Microsoft Store)…=_abrir_loja");
        } else {
            ajuda.push_back("🔄 Verificar atualização…=_verificar_atualizacao(false)");
            ajuda.push_back("↩ Voltar para a versão anterior…=_voltar_versao");
        }
        ajuda.push_back("Sobre=_sobre");
        EXPECT_EQ(acoes_do_menu(tk_, a.widgets().menus.at("Ajuda"), rodadas), ajuda);

        // The buttons, the stop button enabled as an operation would.
        const janela::WidgetsJanela& w = a.widgets();
        tk_(w.btn_parar, "state", "!disabled");
        const std::pair<std::string, const char*> botoes[] = {
            {w.w_add, "_add_empresa"},
            {w.w_editar, "_editar_empresa"},
            {w.w_remover, "_remover_empresa"},
            {w.w_sel_todas, "_selecionar_todas"},
            {w.w_testar, "_testar_certificado"},
            {w.w_procurar, "_escolher_pasta"},
            {w.btn_baixar, "_baixar_click"},
            {w.btn_parar, "_parar"},
            {w.w_visualizar, "_visualizar_lote(false)"},
            {w.w_imprimir, "_visualizar_lote(true)"},
            {w.w_ciencia, "_manifestar"},
            {w.w_auto, "_toggle_auto"},
            {w.w_csv, "_exportar_csv"},
            {w.w_xlsx, "_exportar_xlsx"},
            {w.w_xmls, "_exportar_xmls"},
            {w.w_relatorio, "_relatorio_excel"},
            {w.w_importar, "_importar_xmls"},
            {w.w_email, "_config_email"},
            {w.w_dicas, "_toggle_dicas"},
            {w.w_tutorial_btn, "_tutorial(true)"},
            {w.w_filtros + ".filtrar", "_recarregar"},
            {w.w_filtros + ".limpar", "_limpar_filtros"},
        };
        for (const auto& [caminho, acao] : botoes) {
            rodadas.clear();
            tk_(caminho, "invoke");
            EXPECT_EQ(rodadas, V{acao}) << caminho;
        }
        // The spin box's steps, the filter bar's Return and choices, the
        // company table's double click and the window's close box.
        auto por_vinculo = [&](const std::string& widget, const char* evento) {
            rodadas.clear();
            tk_("uplevel", "#0", tk_("bind", widget, evento));
            return rodadas;
        };
        rodadas.clear();
        tk_("event", "generate", w.w_auto_min, "<<Increment>>");
        EXPECT_EQ(rodadas, V{"_toggle_auto"});
        for (const std::string& e : {w.w_data_ini, w.w_data_fim, w.w_busca})
            EXPECT_EQ(por_vinculo(e, "<Return>"), V{"_recarregar"}) << e;
        for (const std::string& c : {w.cb_empresa, w.w_modelo, w.w_papel})
            EXPECT_EQ(por_vinculo(c, "<<ComboboxSelected>>"), V{"_recarregar"}) << c;
        EXPECT_EQ(por_vinculo(w.tree_emp, "<Double-1>"), V{"_editar_empresa"});
        rodadas.clear();
        tk_("uplevel", "#0", tk_("wm", "protocol", ".", "WM_DELETE_WINDOW"));
        EXPECT_EQ(rodadas, V{"_ao_fechar"});
        EXPECT_FALSE(a.fechada());
    }
}

TEST_F(JanelaTeste, EntradasDeMarcaERadioSalvam) {
    auto& a = abrir();
    const std::string arquivo = a.widgets().menus.at("Arquivo");
    // Entries by label (a Tk menu index may be a label pattern): parts add entries above them.
    const std::string sub = tk_(arquivo, "entrycget", "Lembrete de backup", "-menu");
    EXPECT_EQ(tk_("set", a.var_backup_dias->nome()), "15");  // "A cada 15 dias" shows as chosen
    tk_(sub, "invoke", 0);
    EXPECT_EQ(config_gravada()["backup_lembrete_dias"], 7);
    tk_(sub, "invoke", 3);
    EXPECT_EQ(config_gravada()["backup_lembrete_dias"], 0);
    tk_(arquivo, "invoke", "📥 Buscar notas no e-mail automaticamente");
    EXPECT_EQ(config_gravada()["email_entrada"], true);
    tk_(a.widgets().menus.at("Ajuda"), "invoke", "💡 Mostrar dicas dos botões");  // the tips switch in the menu
    EXPECT_EQ(config_gravada()["dicas"], false);
    EXPECT_EQ(tk_("set", tk_(a.widgets().w_dicas, "cget", "-variable")), "0");  // the toolbar follows
    tk_(a.widgets().w_dicas, "invoke");
    EXPECT_EQ(config_gravada()["dicas"], true);
    // "Abrir pasta de dados" creates the folder and hands it to the shell.
    const auto pasta = amb.raiz() / "ainda não existe";
    a.var_pasta->definir(pasta.string());
    tk_(arquivo, "invoke", "Abrir pasta de dados");
    EXPECT_TRUE(std::filesystem::is_directory(pasta));
    EXPECT_EQ(plat.abertos, (std::vector<std::string>{pasta.string()}));
    // "Sair" closes as the window's close button does.
    tk_(arquivo, "invoke", "end");
    EXPECT_TRUE(a.fechada());
}

TEST_F(JanelaTeste, DicasComTextosSwitchEFarol) {
    auto& a = abrir();
    mostrar();
    EXPECT_EQ(tk_(a.widgets().w_recebidas, "cget", "-text"), "Somente recebidas");
    // Every tip registered, with the download wording for "Somente recebidas".
    int com_dica = 0;
    for (const auto& w :
         {a.widgets().w_add,      a.widgets().w_editar,  a.widgets().w_remover,     a.widgets().w_sel_todas,
          a.widgets().w_testar,   a.widgets().w_pasta,   a.widgets().w_procurar,    a.widgets().w_recebidas,
          a.widgets().btn_baixar, a.widgets().btn_parar, a.widgets().w_visualizar,  a.widgets().w_imprimir,
          a.widgets().w_ciencia,  a.widgets().w_auto,    a.widgets().w_auto_min,    a.widgets().w_csv,
          a.widgets().w_xlsx,     a.widgets().w_xmls,    a.widgets().w_relatorio,   a.widgets().w_importar,
          a.widgets().w_email,    a.widgets().w_dicas,   a.widgets().w_tutorial_btn})
        if (!tk_("bind", w, "<Enter>").empty()) ++com_dica;
    EXPECT_EQ(com_dica, 23);
    EXPECT_EQ(tk_("bind", a.widgets().tabela, "<Enter>"), "");

    auto dica_mostrada = [&]() -> std::string {
        if (!a.dicas->_tip) return "";
        return tk_(*a.dicas->_tip + ".quadro.texto", "cget", "-text");
    };
    tk_("event", "generate", a.widgets().w_recebidas, "<Enter>");
    relogio.avancar(450);
    EXPECT_EQ(dica_mostrada(),
              "Baixa só as NFS-e que a empresa RECEBEU (tomadas). Desmarque para baixar também as emitidas.");
    // Switching off in the menu closes the tip shown at once and stops new ones.
    tk_(a.widgets().menus.at("Ajuda"), "invoke", "💡 Mostrar dicas dos botões");
    EXPECT_FALSE(a.dicas->_tip.has_value());
    tk_("event", "generate", a.widgets().btn_baixar, "<Enter>");
    relogio.avancar(1000);
    EXPECT_FALSE(a.dicas->_tip.has_value());
    // A beacon's tip shows after 300 ms whatever the switch says; leaving earlier cancels it.
    const std::string nfse = a.widgets().farol_lbl.at("nfse");
    tk_("event", "generate", nfse, "<Enter>");
    relogio.avancar(299);
    EXPECT_FALSE(a.dicas->_tip.has_value());
    tk_("event", "generate", nfse, "<Leave>");
    relogio.avancar(10);
    EXPECT_FALSE(a.dicas->_tip.has_value());
    tk_("event", "generate", nfse, "<Enter>");
    relogio.avancar(300);
    EXPECT_EQ(dica_mostrada(), "Sem consulta ainda.");
    a.estado.farol_dica["dfe"] = "NF-e/CT-e: funcionando";
    tk_("event", "generate", a.widgets().farol_lbl.at("dfe"), "<Enter>");
    relogio.avancar(300);
    EXPECT_EQ(dica_mostrada(), "NF-e/CT-e: funcionando");
}

TEST_F(JanelaTeste, TourDozePassosComSeusAlvos) {
    gravar_config({{"empresas", {{{"nome", "ACME"}, {"cnpj", "11222333000144"}}}}, {"pasta_dados", dados.string()}});
    auto& a = abrir();
    mostrar();
    a._tutorial(true);
    auto tour = a._tour.lock();
    ASSERT_NE(tour, nullptr);
    ASSERT_EQ(tour->passos.size(), 12u);
    const std::vector<std::pair<std::string, std::optional<std::string>>> esperados{
        {"Bem-vindo ao Dorvalen! 👋", std::nullopt},
        {"1. Cadastre a empresa", a.widgets().w_add},
        {"Suas empresas", a.widgets().tree_emp},
        {"2. Teste o certificado", a.widgets().w_testar},
        {"Onde ficam as notas", a.widgets().w_pasta},
        {"3. Baixe as notas", a.widgets().btn_baixar},
        {"4. Busca automática (agenda)", a.widgets().w_editar},
        {"As notas baixadas", a.widgets().w_notas},
        {"Visualizar, imprimir e Manifestar", a.widgets().w_visualizar},
        {"Exportar e relatórios", a.widgets().w_relatorio},
        {"Envio por e-mail 📧", a.widgets().w_email},
        {"Dicas dos botões 💡", a.widgets().w_dicas}};
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(tour->passos[i].titulo, esperados[i].first);
        const auto alvo = tour->passos[i].alvo ? tour->passos[i].alvo() : std::nullopt;
        EXPECT_EQ(alvo, esperados[i].second) << i;
        EXPECT_EQ(tour->passos[i].acao.has_value(), i == 1) << i;
    }
    EXPECT_EQ(tour->passos[1].acao->rotulo, "➕ Cadastrar outra empresa agora");
    EXPECT_EQ(tour->passos[11].texto,
              "Com esta caixinha marcada, basta parar o mouse em cima de qualquer botão para ver o que ele faz. "
              "Desmarque se preferir sem as dicas.\n\nPronto! Para ver este tutorial de novo: Ajuda ▸ Tutorial: "
              "primeiros passos.");
    a._tutorial(true);  // one at a time
    EXPECT_EQ(a._tour.lock(), tour);
    EXPECT_TRUE(a.quer_tutorial_empresa());  // the main tour hands over to the company dialog's
    tour->_encerrar(true);  // skipped, started by hand: no line
    EXPECT_EQ(a._tour.lock(), nullptr);
    EXPECT_TRUE(a.estado.config.tutorial_visto);
    EXPECT_EQ(config_gravada()["tutorial_visto"], true);
    EXPECT_EQ(tk_(a.widgets().txt_log, "get", "1.0", "end-1c"), "");
}

TEST_F(JanelaTeste, TourAutomaticoEsperaOGrabEAvisaAoPular) {
    auto& a = abrir();
    mostrar();
    tk_("toplevel", ".modal");
    tk_.processar_ate([&] { return tk_.booleano("winfo", "ismapped", ".modal"); }, 300);
    tk_("grab", "set", ".modal");
    relogio.avancar(1200);
    EXPECT_EQ(a._tour.lock(), nullptr);  // a modal dialog holds the grab
    relogio.avancar(2000);
    EXPECT_EQ(a._tour.lock(), nullptr);
    tk_("grab", "release", ".modal");
    tk_("destroy", ".modal");
    relogio.avancar(2000);
    auto tour = a._tour.lock();
    ASSERT_NE(tour, nullptr);
    EXPECT_EQ(tour->i, 0);
    EXPECT_EQ(tour->passos[1].acao->rotulo, "➕ Cadastrar empresa agora");  // no company yet
    tour->_encerrar(true);
    EXPECT_EQ(tk_(a.widgets().txt_log, "get", "1.0", "end-1c"),
              "[Dica] Tutorial pulado. Para ver depois: Ajuda ▸ Tutorial: primeiros passos.\n");
    EXPECT_EQ(config_gravada()["tutorial_visto"], true);
    relogio.avancar(10000);  // seen: nothing more starts
    EXPECT_EQ(a._tour.lock(), nullptr);
    const auto& armados = a.temporizadores_armados();
    EXPECT_EQ(std::count(armados.begin(), armados.end(), "_tutorial_inicial"), 1);
}

// The tour's retry while a dialog holds the grab is one of the window's
// timers: closing the window leaves none of them behind.
TEST_F(JanelaTeste, FecharDuranteAEsperaDoTourNaoDeixaTemporizador) {
    abrir();
    mostrar();
    tk_("toplevel", ".modal");
    tk_.processar_ate([&] { return tk_.booleano("winfo", "ismapped", ".modal"); }, 300);
    tk_("grab", "set", ".modal");
    relogio.avancar(1200);
    ASSERT_GT(relogio.pendentes(), 0u);
    tk_("grab", "release", ".modal");
    desmontar();
    EXPECT_EQ(relogio.pendentes(), 0u);
    relogio.avancar(10000);
}

TEST_F(JanelaTeste, QuerTutorialDaEmpresa) {
    gravar_config({{"empresas", Json::array()}, {"tutorial_visto", true}, {"tutorial_empresa_visto", true}});
    auto& a = abrir();
    const auto& armados = a.temporizadores_armados();
    EXPECT_EQ(std::count(armados.begin(), armados.end(), "_tutorial_inicial"), 0);  // tour seen
    EXPECT_FALSE(a.quer_tutorial_empresa());
    a.estado.forcar_tut_empresa = true;  // "cadastro da empresa" asks for it once
    EXPECT_TRUE(a.quer_tutorial_empresa());
    EXPECT_FALSE(a.quer_tutorial_empresa());
    a.estado.config.tutorial_empresa_visto = false;
    EXPECT_TRUE(a.quer_tutorial_empresa());
    EXPECT_TRUE(a.quer_tutorial_empresa());  // every opening until it has ended once
    a._fim_tutorial_empresa(true);
    EXPECT_FALSE(a.quer_tutorial_empresa());
    EXPECT_EQ(config_gravada()["tutorial_empresa_visto"], true);

    // "Ajuda ▸ 🎓 Tutorial: cadastro da empresa" opens the company dialog with
    // its tour although it has been seen; the next opening follows the rule again.
    std::vector<bool> com_tour;
    a.acoes["_add_empresa"] = [&] { com_tour.push_back(a.quer_tutorial_empresa()); };
    tk_(a.widgets().menus.at("Ajuda"), "invoke", "🎓 Tutorial: cadastro da empresa");
    tk_(a.widgets().w_add, "invoke");
    EXPECT_EQ(com_tour, (std::vector<bool>{true, false}));
}
