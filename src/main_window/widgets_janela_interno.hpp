#pragma once
// The paths of the main window's widgets that its own files (app.cpp,
// layout.cpp, the menu bar, the tour and the tips) and the tests address,
// set once as the window builds them (each empty until then). The window's
// parts never see this record: each gets the paths it needs through its
// own interface.
#include <map>
#include <string>
#include <vector>

namespace janela {

struct WidgetsJanela {
    std::string farol;
    std::map<std::string, std::string> farol_lbl;  // "nfse", "dfe" -> beacon label
    std::vector<std::string> farol_ordem;          // the beacon keys in order
    std::string tree_emp, w_add, w_editar, w_remover, w_sel_todas, w_testar;
    std::string w_pasta, w_procurar, w_recebidas;
    std::string btn_baixar, btn_parar, w_visualizar, w_imprimir, w_ciencia, lbl_status, w_autof, w_auto, w_auto_min;
    std::string w_csv, w_xlsx, w_xmls, w_relatorio, w_importar, w_email, w_dicas, w_tutorial_btn;
    std::string w_filtros, cb_empresa, w_data_ini, w_data_fim, w_busca, w_modelo, w_papel;
    std::string w_notas, tabela, txt_log, paned;
    std::vector<std::string> cols;
    std::map<std::string, std::string> titulos;
    std::string barra_menu;
    std::map<std::string, std::string> menus;  // menu label -> its Tk menu
};

}  // namespace janela
