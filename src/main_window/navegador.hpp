#pragma once
// The document browser of the main window: the filter bar's handlers, the
// document table (reload, redraw, sort, marks), view and print, the folder
// import and the recurring-supplier alert. The decisions live in
// application/ (filtros, tabela_notas, impressao, importacao_pasta,
// recorrentes); this part reads and writes the widgets the layout built.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/abertura_loja.hpp"
#include "application/acoes.hpp"
#include "application/operacao.hpp"
#include "main_window/janela_partes.hpp"
#include "main_window/plataforma_janela.hpp"
#include "store/armazenamento.hpp"
#include "store/nota.hpp"
#include "store/trava_pasta.hpp"
#include "ui_kit/tk.hpp"

namespace janela {

// The filter bar's variables, which clearing the filters resets.
struct FiltrosNavegador {
    visual::Variavel &ini, &fim, &busca, &papel, &empresa, &modelo;
};

// What the document browser takes from the window, and nothing more.
struct JanelaNavegador {
    JanelaComum comum;
    PainelOcupado ocupado;  // the folder import's tracked operation and the status line
    // Its five actions and four event handlers are registered here.
    aplicacao::AcoesNomeadas<std::function<void()>>& acoes;
    aplicacao::AcoesNomeadas<std::function<void(const visual::Lista&)>>& acoes_evento;
    // The window's store and its share of the data folder: opened, closed
    // and read here, used by the rest of the window.
    std::unique_ptr<nfse_core::Armazenamento>& arm;
    std::optional<nfse_core::TravaPasta>& trava_pasta;
    // The document table, its columns and their headings: the window's own
    // paths and texts (set as the window builds them, so held by reference).
    const std::string& tabela;
    const std::vector<std::string>& colunas;
    const std::map<std::string, std::string>& titulos;
    FiltrosNavegador filtros;
    PlataformaJanela& plataforma;            // opens the pages and the data folder
    std::function<void()> persistir_config;  // saves the suppliers the alert has shown
};

class Navegador {
public:
    // Registers its actions in `janela.acoes` and `janela.acoes_evento`. The
    // window calls `_recarregar` when the data folder changes.
    explicit Navegador(JanelaNavegador janela);
    Navegador(const Navegador&) = delete;
    Navegador& operator=(const Navegador&) = delete;

    // ---- store and table ------------------------------------------------------
    // The window's own store on the data folder; a failure is shown and leaves
    // the explicit "no store" state: no rows, no marks, no status text. While
    // the folder's store is being upgraded on a worker, the window stays
    // without one until that ends (_fim_operacao opens it).
    void _abrir_armazenamento();
    // The same, and the table reloaded with `recarregar` (the window's
    // reload), without holding the window (at start-up and when the user
    // picks another folder): a store whose opening is long (an older
    // version's, a large back-fill: pendencias_da_loja) is upgraded by a
    // tracked operation on a worker, the window without a store meanwhile,
    // its steps in the status line and its lines in the log pane; a store
    // whose text index or totals are far behind is opened and then caught up
    // by a tracked operation (searches read the rows the index lacks
    // meanwhile). Neither starts while an operation is already running: the
    // store is then opened here as _abrir_armazenamento opens it.
    void _abrir_sem_esperar(const std::function<void()>& recarregar);
    // The end of every tracked operation (after the console's): once the
    // upgrade has ended, the window's own store is opened and the table
    // reloaded with `recarregar`, or the failure is shown; nothing after
    // any other operation.
    void _fim_operacao(const std::function<void()>& recarregar);
    void _sem_armazenamento();
    void _recarregar();
    void _render_tabela();

    // ---- filter bar -------------------------------------------------------------
    void _mask_data(const std::string& widget, const std::string& keysym);
    void _limpar_filtros();

    // ---- sort and marks ---------------------------------------------------------
    void _ordenar(const std::string& col);
    void _toggle_marca(const std::string& iid);
    void _toggle_todas_marcas();
    void _atualizar_status_marcadas();
    std::vector<nfse_core::Nota> _notas_alvo() const;
    // The selected rows' identifiers, in display order.
    std::vector<std::string> selecionados();

    // ---- view and print ---------------------------------------------------------
    void _visualizar_lote(bool imprimir);
    std::vector<nfse_core::Nota> _notas_para_imprimir();
    void _gerar_e_abrir(const std::vector<nfse_core::Nota>& notas, bool imprimir = false);
    static std::string _ler_xml(const nfse_core::Nota& nota);
    // The double click: the row under the pointer at `y`, else the first
    // selected row.
    void _visualizar_nfse(std::optional<int> y);
    void _abrir_pasta();

    // ---- folder import and the alert ---------------------------------------------
    void _importar_xmls();
    void _alerta_recorrentes();

    // ---- seams ------------------------------------------------------------------
    std::function<std::chrono::system_clock::time_point()> agora;  // the shared clock by default
    // The page the last view or print opened (empty before the first).
    std::string ultima_pagina;
    // Starts a tracked operation with the window's busy display (the download
    // console's, once the window has one); false when one already runs.
    std::function<bool(const std::string& status, aplicacao::OperacaoRastreada::Trabalho)> iniciar_rastreada;

private:
    bool _ha_tabela();
    bool _iniciar(const std::string& status, aplicacao::OperacaoRastreada::Trabalho trabalho);
    void _atualizar_loja(const std::string& pasta, const nfse_core::PendenciasLoja& p);
    void _indexar_loja(const std::string& pasta, const nfse_core::PendenciasLoja& p);
    void _abrir_e_indexar(const std::string& pasta, const nfse_core::PendenciasLoja& p,
                          const std::function<void()>& recarregar);
    void _status(const std::string& texto);
    // Opens `alvo` with the shell; where the shell cannot, its "file://"
    // address in the web browser. False when neither opened it.
    bool _abrir_no_shell(const std::string& caminho_absoluto);

    JanelaNavegador j_;
    std::string status_tabela_;  // the last count-and-total line
    // The rows before the last reload, kept for their storage: the next
    // listing is written over them, and takes the shown rows' place only
    // when it is whole.
    std::vector<nfse_core::Nota> notas_livres_;
    // The upgrade running on the tracked operation, if any: its folder and
    // where its worker leaves the outcome.
    struct Atualizacao {
        std::string pasta;
        std::shared_ptr<aplicacao::DesfechoAtualizacao> desfecho;
    };
    std::optional<Atualizacao> atualizando_;
};

}  // namespace janela
