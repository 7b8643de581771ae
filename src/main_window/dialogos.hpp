#pragma once
// Every message box, question and file chooser of the main window goes
// through `Dialogos`, so tests answer them without a nested event loop.
#include <optional>
#include <string>
#include <vector>

namespace visual {
class Tk;
}

namespace janela {

// One entry of a file chooser's type list: its label and its patterns
// ("Backup ZIP", "*.zip").
struct TipoArquivo {
    std::string nome;
    std::string padrao;
};

// What a save-file chooser is opened with.
struct PedidoSalvar {
    std::string titulo;
    std::string pasta_inicial;        // empty: the toolkit's choice
    std::string nome_inicial;         // the proposed file name
    std::string extensao;             // default extension, with its dot (".zip")
    std::vector<TipoArquivo> tipos;
};

// What an open-file chooser is opened with.
struct PedidoAbrir {
    std::string titulo;
    std::string pasta_inicial;
    std::vector<TipoArquivo> tipos;
    std::string dono;  // the Tk window the chooser belongs to; empty: the main window
};

class Dialogos {
public:
    virtual ~Dialogos() = default;
    virtual void info(const std::string& titulo, const std::string& mensagem) = 0;
    virtual void aviso(const std::string& titulo, const std::string& mensagem) = 0;
    virtual void erro(const std::string& titulo, const std::string& mensagem) = 0;
    // The Portuguese yes/no question; true for "Sim".
    virtual bool sim_nao(const std::string& titulo, const std::string& mensagem) = 0;
    // The same where Escape (or closing the box) cancels: none then.
    virtual std::optional<bool> sim_nao_ou_cancelar(const std::string& titulo, const std::string& mensagem) {
        return sim_nao(titulo, mensagem);
    }
    // A folder, or none when the user cancelled.
    virtual std::optional<std::string> escolher_pasta(const std::string& titulo) = 0;
    // The same, opening in `pasta_inicial` (empty: the toolkit's choice).
    virtual std::optional<std::string> escolher_pasta_em(const std::string& titulo, const std::string& pasta_inicial) {
        (void)pasta_inicial;
        return escolher_pasta(titulo);
    }
    // A file to write, or none when the user cancelled.
    virtual std::optional<std::string> salvar_arquivo(const PedidoSalvar& pedido) {
        (void)pedido;
        return std::nullopt;
    }
    // An existing file to read, or none when the user cancelled.
    virtual std::optional<std::string> abrir_arquivo(const PedidoAbrir& pedido) {
        (void)pedido;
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
    std::optional<bool> sim_nao_ou_cancelar(const std::string& titulo, const std::string& mensagem) override;
    std::optional<std::string> escolher_pasta(const std::string& titulo) override;
    std::optional<std::string> escolher_pasta_em(const std::string& titulo, const std::string& pasta_inicial) override;
    std::optional<std::string> salvar_arquivo(const PedidoSalvar& pedido) override;
    std::optional<std::string> abrir_arquivo(const PedidoAbrir& pedido) override;
    void aviso_de(const std::string& dono, const std::string& titulo, const std::string& mensagem) override;

private:
    void caixa(const char* icone, const std::string& titulo, const std::string& mensagem);
    visual::Tk& tk_;
    std::string dono_;
};

}  // namespace janela
