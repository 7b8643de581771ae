#pragma once
// Prints a page to PDF with headless Chromium and reads it back with
// poppler's pdftotext / pdftoppm, so a test sees what the user's printer
// would get. Everything stays in a private temporary folder (HOME included).
#include <optional>
#include <string>
#include <vector>

#include "ferramentas.hpp"

namespace teste_impressao {

inline const char* navegador() {
    static const char* nome = tem_programa("chromium")           ? "chromium"
                              : tem_programa("chromium-browser") ? "chromium-browser"
                                                                 : nullptr;
    return nome;
}

inline bool impressao_pdf_disponivel() {
    return navegador() && tem_programa("pdftotext") && tem_programa("pdftoppm") && tem_programa("timeout");
}

// One printed word and where it stands (pt from the page's left edge).
struct PalavraPdf {
    std::string texto;
    double x_min = 0, x_max = 0;
};

// One printed page as text: the words in reading order, blanks and line
// breaks collapsed to one blank.
struct PaginaPdf {
    std::string texto;
    double largura_pt = 0;  // right edge of the rightmost word
    std::vector<PalavraPdf> palavras;
};

class PdfImpresso {
public:
    // Prints `html` (the whole page) as Chromium's print dialog would, A4,
    // without the browser's own header and footer.
    explicit PdfImpresso(const std::string& html) {
        const auto& d = pasta_.caminho();
        const auto pagina = d / "pagina.html";
        std::ofstream(pagina, std::ios::binary) << html;
        const std::string ambiente = "HOME='" + d.string() + "' XDG_CONFIG_HOME='" + d.string() +
                                     "/config' XDG_CACHE_HOME='" + d.string() + "/cache' ";
        const std::string cmd = ambiente + "timeout 120 " + navegador() +
                                " --headless --no-sandbox --disable-gpu --disable-background-networking"
                                " --disable-component-update --disable-sync --no-first-run --no-pdf-header-footer"
                                " --user-data-dir='" +
                                (d / "perfil").string() + "' --print-to-pdf='" + (d / "p.pdf").string() + "' 'file://" +
                                pagina.string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(d / "p.pdf")) return;
        pdf_ = d / "p.pdf";
        const auto texto = saida_de("pdftotext -enc UTF-8 '" + pdf_.string() + "' - 2>/dev/null");
        if (!texto) return;
        std::string atual;
        for (char c : *texto + "\f") {
            if (c == '\f') {
                paginas_.push_back({normalizar(atual), 0, {}});
                atual.clear();
            } else {
                atual += c;
            }
        }
        if (!paginas_.empty() && paginas_.back().texto.empty()) paginas_.pop_back();
        const auto caixas = saida_de("pdftotext -bbox '" + pdf_.string() + "' - 2>/dev/null");
        if (!caixas) return;
        // <page ...> … <word xMin=".." yMin=".." xMax=".." yMax="..">text</word>
        std::size_t pg = 0;
        const std::regex r("<page |<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\"[^>]*>([^<]*)</word>");
        for (auto it = std::sregex_iterator(caixas->begin(), caixas->end(), r); it != std::sregex_iterator(); ++it) {
            if ((*it)[2].matched) {
                if (pg > 0 && pg <= paginas_.size()) {
                    auto& p = paginas_[pg - 1];
                    const PalavraPdf w{(*it)[3].str(), std::stod((*it)[1].str()), std::stod((*it)[2].str())};
                    p.largura_pt = std::max(p.largura_pt, w.x_max);
                    p.palavras.push_back(w);
                }
            } else {
                ++pg;
            }
        }
    }

    bool ok() const { return !pdf_.empty(); }
    const std::vector<PaginaPdf>& paginas() const { return paginas_; }
    std::string tudo() const {
        std::string r;
        for (const auto& p : paginas_) r += p.texto + " ";
        return r;
    }
    // What zbarimg reads (as "TYPE:data" lines) on page `n` (from 1)
    // rasterised at `dpi`.
    std::optional<std::string> codigos(int n, int dpi, const std::string& tipo) const {
        const auto base = pasta_.caminho() / ("r" + std::to_string(n));
        const std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " -gray -png -singlefile -f " +
                                std::to_string(n) + " -l " + std::to_string(n) + " '" + pdf_.string() + "' '" +
                                base.string() + "'";
        if (std::system(cmd.c_str()) != 0) return std::nullopt;
        return saida_de("zbarimg --raw -q -S*.disable -S" + tipo + ".enable '" + base.string() + ".png' 2>/dev/null");
    }

private:
    static std::string normalizar(const std::string& s) {
        std::string r;
        for (char c : s) {
            const bool branco = c == ' ' || c == '\n' || c == '\r' || c == '\t';
            if (branco) {
                if (!r.empty() && r.back() != ' ') r += ' ';
            } else {
                r += c;
            }
        }
        while (!r.empty() && r.back() == ' ') r.pop_back();
        return r;
    }

    PastaTemporaria pasta_;
    std::filesystem::path pdf_;
    std::vector<PaginaPdf> paginas_;
};

}  // namespace teste_impressao
