#pragma once
// The manifestation dialog: a modal window over the main window in which the
// user chooses the event to send for rows of one document kind, types the
// justification, reason or detail the event needs, and confirms (twice for a
// definitive event). It sends nothing: the caller reads `resultado` once the
// window is gone. The rules live in application/manifestacao.hpp.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/acoes.hpp"
#include "application/manifestacao.hpp"
#include "main_window/dialogos.hpp"
#include "main_window/janela_partes.hpp"
#include "store/nota.hpp"
#include "ui_kit/tk.hpp"

namespace janela {

class DialogManifestar {
public:
    // Builds and shows the dialog over `master` and takes the input grab.
    DialogManifestar(visual::Tk& tk, const std::string& master, std::vector<nfse_core::Nota> notas, Dialogos& dialogos);
    ~DialogManifestar();
    DialogManifestar(const DialogManifestar&) = delete;
    DialogManifestar& operator=(const DialogManifestar&) = delete;

    // Runs the event loop until the window is destroyed.
    void esperar();
    const std::string& caminho() const { return top_; }
    bool aberto();

    std::optional<aplicacao::ResultadoManifestacao> resultado;
    std::string modelo;  // "NFE", "CTE", "NFSE"; empty on the mixed-kind screen

    // The screen's state (for the window's tests as for the user).
    std::unique_ptr<visual::Variavel> v_ev, v_motivo;
    std::vector<std::string> _motivos;
    std::string txt, fr_just, _fr_bt, w_enviar;
    std::vector<std::string> radios;  // the event buttons, in order

    // "Enviar à SEFAZ".
    void _ok();
    void _fechar();

private:
    void _tela_nfe(const std::string& f);
    void _tela_cte(const std::string& f);
    void _tela_nfse(const std::string& f);
    void _recusa(const std::string& f, const std::string& texto);
    void _muda();
    void _botoes(const std::string& f);
    std::string _rotulo(const std::string& pai, const std::string& texto, const std::string& estilo, int largura);
    std::string _caixa_texto(const std::string& pai);

    visual::Tk& tk_;
    Dialogos& dialogos_;
    std::vector<nfse_core::Nota> notas_;
    std::string master_, top_, anterior_grab_;
};

// What the manifestation button takes from the window, and nothing more.
struct JanelaManifestacao {
    JanelaComum comum;
    PainelOcupado ocupado;
    aplicacao::AcoesNomeadas<std::function<void()>>& acoes;  // "_manifestar" is registered here
    std::function<std::vector<std::string>()> selecionados;  // the table's selected row ids
    std::function<void()> abrir_armazenamento;               // opens the store of the data folder
};

// The "✍ Manifestar…" button and its three branches: registered as the
// window's action "_manifestar"; the work runs as the window's tracked
// operation and reports through its queue.
class Manifestacao {
public:
    explicit Manifestacao(JanelaManifestacao janela);

    void _manifestar();
    void _dar_ciencia(const std::vector<nfse_core::Nota>& notas, const std::string& tp_evento,
                      const std::optional<std::string>& xjust);
    void _desacordo_cte(const nfse_core::Nota& nota, const std::string& texto);
    void _manifestar_nfse(const std::vector<nfse_core::Nota>& notas, const std::string& codigo,
                          const std::string& motivo, const std::string& texto);

    // The dialog while it is open (the window's tests answer it).
    DialogManifestar* dialogo() { return dialogo_; }

private:
    bool _ocupado();
    void _status(const std::string& texto);

    JanelaManifestacao j_;
    DialogManifestar* dialogo_ = nullptr;
};

}  // namespace janela
