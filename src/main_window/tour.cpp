// The first-steps tour of the main window, and when the company dialog
// shows its own.
#include "main_window/app.hpp"

#include "application/temporizadores.hpp"
#include "main_window/widgets_janela_interno.hpp"

namespace janela {

// Builds the steps in the order they are shown: a title, a text, a function that finds the widget
// to point at, and an optional action button. `tem_emp` changes only the label of the company
// step's button; the list of steps stays the same.
std::vector<visual::PassoTutorial> App::_passos_tutorial(bool tem_emp) {
    // Turns a member of the widget record into a function that reads the path when it is called,
    // not when the list is built. A widget not built yet gives an optional holding an empty
    // string, not `nullopt`. The function captures `this`, so the steps must not outlive the
    // window object.
    auto alvo = [this](std::string WidgetsJanela::*membro) {
        return [this, membro]() -> std::optional<std::string> { return w_.*membro; };
    };
    return {
        {"Bem-vindo ao Dorvalen! 👋",
         "Em poucos passos vamos deixar tudo funcionando:\n1) cadastrar a empresa com o certificado digital\n2) "
         "testar o certificado\n3) baixar as notas\n4) deixar a busca automática.\n\nUse Próximo ▶ para seguir, ou "
         "'Pular tutorial' se já conhece o programa. Ele fica sempre disponível em Ajuda ▸ Tutorial.",
         {},
         std::nullopt},
        {"1. Cadastre a empresa",
         "Clique em ➕ Adicionar para cadastrar a empresa e o certificado digital (A1 em arquivo .pfx, ou A3 em "
         "token/cartão). O cadastro também tem um passo a passo.",
         alvo(&WidgetsJanela::w_add),
         visual::AcaoPasso{tem_emp ? "➕ Cadastrar outra empresa agora" : "➕ Cadastrar empresa agora",
                           _acao("_add_empresa")}},
        {"Suas empresas",
         "As empresas cadastradas aparecem nesta lista. Clique para selecionar; Ctrl/Shift seleciona várias. Duplo "
         "clique abre para editar.",
         alvo(&WidgetsJanela::tree_emp), std::nullopt},
        {"2. Teste o certificado",
         "Selecione a empresa e clique em 'Testar certificado' para conferir se a senha está certa e se o certificado "
         "está na validade.",
         alvo(&WidgetsJanela::w_testar), std::nullopt},
        {"Onde ficam as notas",
         "Os XMLs baixados ficam guardados nesta pasta, separados por empresa. Pode trocar em 'Procurar…' (ex.: uma "
         "pasta do Dropbox/OneDrive para ter cópia).",
         alvo(&WidgetsJanela::w_pasta), std::nullopt},
        {"3. Baixe as notas",
         "Clique em ▶ Baixar notas. O programa busca direto no governo as NFS-e, NF-e e CT-e das empresas "
         "selecionadas. O andamento aparece no Log, lá embaixo.",
         alvo(&WidgetsJanela::btn_baixar), std::nullopt},
        {"4. Busca automática (agenda)",
         "Em ✏ Editar, marque 'Busca automática', escolha os dias e a frequência. O Windows baixa as notas sozinho, "
         "mesmo com o programa fechado.\nCom o programa aberto, também dá para usar 'Auto a cada X min'.",
         alvo(&WidgetsJanela::w_editar), std::nullopt},
        {"As notas baixadas",
         "Tudo o que foi baixado aparece aqui. Use os Filtros acima (empresa, datas, busca) e clique no título das "
         "colunas para ordenar. Marque ☐ na 1ª coluna para escolher notas.",
         alvo(&WidgetsJanela::w_notas), std::nullopt},
        {"Visualizar, imprimir e Manifestar",
         "Veja ou imprima o DANFE/DANFSe das notas marcadas. Em 'Manifestar' você dá Ciência (libera o XML completo), "
         "confirma ou recusa NF-e e registra desacordo de CT-e.",
         alvo(&WidgetsJanela::w_visualizar), std::nullopt},
        {"Exportar e relatórios",
         "Exporte a lista para Excel/CSV, copie os XMLs para o contador ou gere o Relatório Excel com itens e "
         "impostos.",
         alvo(&WidgetsJanela::w_relatorio), std::nullopt},
        {"Envio por e-mail 📧",
         "Configure o envio mensal automático dos XMLs (com relatório Excel) para o seu contador e um e-mail de "
         "backup. A busca de notas que chegam por e-mail fica no menu Arquivo.",
         alvo(&WidgetsJanela::w_email), std::nullopt},
        {"Dicas dos botões 💡",
         "Com esta caixinha marcada, basta parar o mouse em cima de qualquer botão para ver o que ele faz. Desmarque "
         "se preferir sem as dicas.\n\nPronto! Para ver este tutorial de novo: Ajuda ▸ Tutorial: primeiros passos.",
         alvo(&WidgetsJanela::w_dicas), std::nullopt},
    };
}

// Starts the tour unless one is already running. `manual` tells a start asked for by the user from
// the automatic one, and matters only for the hint logged at the end.
void App::_tutorial(bool manual) {
    if (estado.tour_em_curso) return;
    const bool tem_emp = !estado.config.empresas.empty();
    // Raised before the tour is created, so code that runs during its start already sees a tour in
    // progress.
    estado.tour_em_curso = true;
    _tour = visual::Tutorial::iniciar(
        tk_, RAIZ, _passos_tutorial(tem_emp),
        [this, manual](bool pulou) {
            // Runs when the tour ends, whether finished or skipped. Both count as seen, so the
            // automatic start does not come back. The tour is released and the flag lowered before
            // saving, so the state is consistent by the time a save problem could be reported.
            _tour.reset();
            estado.tour_em_curso = false;
            estado.config.tutorial_visto = true;
            _salvar_ou_avisar();
            if (pulou && !manual) _log("[Dica] Tutorial pulado. Para ver depois: Ajuda ▸ Tutorial: primeiros passos.");
        },
        "Primeiros passos");
}

void App::_tutorial_inicial() {
    if (estado.config.tutorial_visto || estado.tour_em_curso) return;
    // A modal dialog holds the grab: try again a little later.
    if (!tk_("grab", "current", RAIZ).empty()) {
        // The retry goes through the whole function again, so the chain ends by itself if the tour
        // was meanwhile seen or started by hand. The job id is cleared first, because it should
        // name only a retry that is still pending.
        job_tutorial_ = relogio_->depois(aplicacao::REPETIR_TUTORIAL_INICIAL, [this] {
            job_tutorial_.clear();
            _tutorial_inicial();
        });
        return;
    }
    _tutorial(false);
}

// Decides in order of precedence: a forced request, then a running main tour, then whether the
// dialog's tour was seen before. Asking has a side effect, since a forced request is used up by
// the answer. With the tour already seen and no main tour running, a forced request gives true
// once and false on the next call.
bool App::quer_tutorial_empresa() {
    if (estado.forcar_tut_empresa) {
        estado.forcar_tut_empresa = false;
        return true;
    }
    if (estado.tour_em_curso) return true;
    return !estado.config.tutorial_empresa_visto;
}

void App::_tutorial_cadastro() {
    // Set before the action runs, so the request is already in place when the company dialog asks
    // `quer_tutorial_empresa`.
    estado.forcar_tut_empresa = true;
    _acao("_add_empresa")();
}

// The argument is ignored: however the dialog's tour ended, it is marked as seen and saved.
void App::_fim_tutorial_empresa(bool) {
    estado.config.tutorial_empresa_visto = true;
    _salvar_ou_avisar();
}

}  // namespace janela
