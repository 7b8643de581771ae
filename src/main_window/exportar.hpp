#pragma once
// The main window's export and report commands: the CSV, Excel and XML-copy
// exports of the target rows, the XLSX report of one document type and its
// help. Each runs on the Tk thread from its menu entry or button, asks
// through the window's dialog seam and reports in a box; nothing is
// remembered between runs.
#include <functional>
#include <string>
#include <vector>

#include "application/acoes.hpp"
#include "application/estado.hpp"
#include "main_window/dialogos.hpp"
#include "main_window/plataforma_janela.hpp"
#include "store/nota.hpp"

namespace janela {

// What the export part takes from the window, and nothing more.
struct JanelaExportar {
    aplicacao::AcoesNomeadas<std::function<void()>>& acoes;  // its five actions are registered here
    const aplicacao::EstadoApp& estado;                      // the table's rows and marks
    Dialogos& dialogos;
    PlataformaJanela& plataforma;                            // opens the report written
    std::function<std::vector<std::string>()> selecionados;  // the table's selected row ids
    std::function<void(const std::string&)> log;             // a line in the log pane
};

class Exportar {
public:
    // Registers the five actions (menu entries and buttons) in `janela.acoes`.
    explicit Exportar(JanelaExportar janela);

    void _exportar_csv();
    void _exportar_xlsx();
    void _exportar_xmls();
    void _relatorio_excel();
    void _ajuda_relatorio();

    // The report's documents: the marked listed rows, else the selected
    // ones, else every listed row, always in display order.
    std::vector<nfse_core::Nota> notas_do_relatorio() const;

private:
    // The target rows, the save dialog, the writer and the outcome box of
    // both tabular exports; a missing XLSX writer offers the CSV export.
    void _exportar_tabela(const PedidoSalvar& pedido,
                          const std::function<void(const std::vector<nfse_core::Nota>&, const std::string&)>& gravar);
    JanelaExportar j_;
};

}  // namespace janela
