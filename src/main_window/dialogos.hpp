#pragma once
// Every message box, question and file chooser of the main window goes
// through `Dialogos`, so tests answer them without a nested event loop.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace visual {
class Tk;
}

namespace janela {

class Dialogos {
public:
    virtual ~Dialogos() = default;
    virtual void info(const std::string& titulo, const std::string& mensagem) = 0;
    virtual void aviso(const std::string& titulo, const std::string& mensagem) = 0;
    virtual void erro(const std::string& titulo, const std::string& mensagem) = 0;
    // The Portuguese yes/no question; true for "Sim".
    virtual bool sim_nao(const std::string& titulo, const std::string& mensagem) = 0;
    // A folder, or none when the user cancelled.
    virtual std::optional<std::string> escolher_pasta(const std::string& titulo) = 0;

    // File types of a chooser: (label, patterns such as "*.pfx *.p12").
    using TiposArquivo = std::vector<std::pair<std::string, std::string>>;
    // A file to open, chosen over the Tk window `dono` (empty: the main
    // window); none when the user cancelled.
    virtual std::optional<std::string> abrir_arquivo(const std::string& titulo, const TiposArquivo& tipos,
                                                     const std::string& dono = "") {
        (void)titulo, (void)tipos, (void)dono;
        return std::nullopt;
    }
    // A warning owned by the Tk window `dono` (a dialog over the main window).
    virtual void aviso_de(const std::string& dono, const std::string& titulo, const std::string& mensagem) {
        (void)dono;
        aviso(titulo, mensagem);
    }
};

// The real boxes: Tk's message box and folder chooser, owned by `dono`, and
// the kit's yes/no dialog.
class DialogosTk : public Dialogos {
public:
    DialogosTk(visual::Tk& tk, std::string dono = ".") : tk_(tk), dono_(std::move(dono)) {}
    void info(const std::string& titulo, const std::string& mensagem) override;
    void aviso(const std::string& titulo, const std::string& mensagem) override;
    void erro(const std::string& titulo, const std::string& mensagem) override;
    bool sim_nao(const std::string& titulo, const std::string& mensagem) override;
    std::optional<std::string> escolher_pasta(const std::string& titulo) override;
    std::optional<std::string> abrir_arquivo(const std::string& titulo, const TiposArquivo& tipos,
                                             const std::string& dono = "") override;
    void aviso_de(const std::string& dono, const std::string& titulo, const std::string& mensagem) override;

private:
    void caixa(const char* icone, const std::string& titulo, const std::string& mensagem);
    visual::Tk& tk_;
    std::string dono_;
};

}  // namespace janela
