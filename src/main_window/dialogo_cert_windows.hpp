#pragma once
// The modal picker of a certificate installed in the Windows store (on a
// token or card): the store's certificates with a private key, valid ones
// first, listed again on request; OK returns the chosen one. While open it
// holds the input grab; when it closes, the window that held the grab
// before (the company dialog) takes it back, so that dialog stays modal.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/loja_windows.hpp"
#include "main_window/dialogos.hpp"

namespace visual {
class Tk;
}

namespace janela {

class DialogCertWindows {
public:
    using Listar = std::function<std::vector<certificado::CertificadoInstalado>()>;

    // Builds the window over `master`, makes it modal and fills the list
    // once; does not wait (see esperar). Boxes go through `dialogos`; Tk's
    // boxes (null or a DialogosTk) are owned by the picker. `listar` reads
    // the store.
    DialogCertWindows(visual::Tk& tk, const std::string& master, Dialogos* dialogos = nullptr,
                      Listar listar = certificado::listar_windows);
    ~DialogCertWindows();
    DialogCertWindows(const DialogCertWindows&) = delete;
    DialogCertWindows& operator=(const DialogCertWindows&) = delete;

    // The chosen certificate; none until OK confirms one, and none after
    // Cancel or the close box.
    std::optional<certificado::CertificadoInstalado> escolhido;
    // The certificates listed, in the rows' order.
    std::vector<certificado::CertificadoInstalado> _certs;
    std::string tv;  // the list; row ids "0", "1", … are positions in _certs
    std::string w_atualizar, w_ok, w_cancelar;

    // "OK" and a double-click: nothing without a selection; an expired
    // certificate only after the user confirms it.
    void _ok();
    // "Atualizar lista": rebuilds the rows from a new listing.
    void _carregar();

    const std::string& caminho() const { return janela_; }
    bool aberta() const;
    // Runs the event loop until the window is gone (Tk's tkwait window).
    void esperar();

private:
    void fechar();
    visual::Tk& tk_;
    std::string janela_;
    std::string grab_anterior_;
    std::unique_ptr<Dialogos> dialogos_proprio_;
    Dialogos* dialogos_;
    Listar listar_;
    // Survives the object: the destroy handler may run after it is gone.
    std::shared_ptr<bool> vivo_ = std::make_shared<bool>(true);
};

}  // namespace janela
