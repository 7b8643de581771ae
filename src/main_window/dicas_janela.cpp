// The hover tips of the main window and their switch. The beacon labels
// show the services' state whatever the switch says.
#include "main_window/app.hpp"

#include "main_window/widgets_janela_interno.hpp"

namespace janela {

// The tips, in the order they are registered.
std::vector<std::pair<std::string, std::string>> App::_textos_dicas() const {
    // Pairs a widget's Tk path with its text. The paths are read from `w_` at the time of the
    // call, so the widgets must have been named by then. The beacon labels are left out because
    // their text changes while the program runs; _mostrar_dica_farol looks it up on each hover.
    return {
        {w_.w_add, "Cadastra uma nova empresa com o certificado digital (A1 ou A3)."},
        {w_.w_editar, "Altera a empresa selecionada: certificado, senha, o que baixar e o agendamento."},
        {w_.w_remover, "Tira a empresa da lista (as notas já baixadas continuam na pasta)."},
        {w_.w_sel_todas, "Seleciona todas as empresas para baixar de uma vez."},
        {w_.w_testar, "Confere se o certificado abre e se está dentro da validade."},
        {w_.w_pasta, "Pasta onde os XMLs e o banco de notas ficam guardados."},
        {w_.w_procurar, "Escolhe outra pasta para guardar as notas."},
        // The switch limits what the NFS-e download fetches; it filters nothing in the table.
        {w_.w_recebidas,
         "Baixa só as NFS-e que a empresa RECEBEU (tomadas). Desmarque para baixar também as emitidas."},
        {w_.btn_baixar, "Busca no governo as notas novas das empresas selecionadas."},
        {w_.btn_parar, "Interrompe a busca em andamento."},
        {w_.w_visualizar, "Abre o DANFE/DANFSe das notas marcadas (☑) ou selecionadas."},
        {w_.w_imprimir, "Imprime o DANFE/DANFSe das notas marcadas (☑) ou selecionadas."},
        {w_.w_ciencia,
         "Manifestação das notas marcadas: NF-e (ciência, confirmação, desconhecimento, não realizada) e CT-e "
         "(desacordo)."},
        {w_.w_auto, "Com o programa aberto, busca notas novas sozinho a cada X minutos."},
        {w_.w_auto_min, "Intervalo da busca automática, em minutos."},
        {w_.w_csv, "Salva a lista de notas (como está filtrada) em arquivo CSV."},
        {w_.w_xlsx, "Salva a lista de notas (como está filtrada) em planilha Excel."},
        {w_.w_xmls, "Copia os arquivos XML das notas filtradas para uma pasta (ex.: para o contador)."},
        {w_.w_relatorio, "Planilha Excel com os dados detalhados dos XMLs (itens, impostos, totais)."},
        {w_.w_importar, "Traz para o programa XMLs que você já tem em uma pasta."},
        {w_.w_email,
         "Configura o envio mensal dos XMLs (com relatório Excel) por e-mail para o contador e um e-mail de backup."},
        {w_.w_dicas, "Liga/desliga estes balõezinhos de ajuda."},
        {w_.w_tutorial_btn, "Mostra de novo o passo a passo dos primeiros passos."},
    };
}

// Clearing the stored texts makes each beacon answer "Sem consulta ainda." until a new one is
// stored. Every key in farol_ordem needs its label in farol_lbl, or `at` throws and the remaining
// tips aren't registered.
void App::_aplicar_dicas() {
    estado.farol_dica.clear();
    for (const std::string& chave : w_.farol_ordem) {
        const std::string lbl = w_.farol_lbl.at(chave);
        // Captures key and path by value, since the handler outlives the loop.
        tk_.vincular(lbl, "<Enter>", [this, chave, lbl] { _mostrar_dica_farol(chave, lbl); });
        tk_.vincular(lbl, "<Leave>", [this] { dicas->_fechar(); });
    }
    for (const auto& [w, texto] : _textos_dicas()) dicas->add(w, texto);
}

void App::_mostrar_dica_farol(const std::string& chave, const std::string& w) {
    dicas->_fechar();
    // The text is the one of the moment the pointer entered.
    auto it = estado.farol_dica.find(chave);
    // A missing entry and an empty one get the same fallback. Looking up with `find` keeps a hover
    // from adding an empty entry to the map.
    const std::string texto = it != estado.farol_dica.end() && !it->second.empty() ? it->second : "Sem consulta ainda.";
    // The tip waits 300 ms. Its job goes into the `_job` of `dicas`, not into one of its own, so
    // that object can see that a beacon tip is pending.
    dicas->_job = dicas->relogio().depois(300, [this, w, texto] {
        // The timer has fired, so the stored job no longer names anything pending; it is forgotten
        // before the tip is shown.
        dicas->_job.reset();
        dicas->_mostrar(w, texto);
    });
}

// Changes no setting itself: it takes down a tip still on screen, then has the settings saved. The
// bindings made by _aplicar_dicas stay in place.
void App::_toggle_dicas() {
    dicas->_fechar();
    _salvar_ou_avisar();
}

}  // namespace janela
