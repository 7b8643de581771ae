#pragma once
// Helpers of the print tests: a private temporary folder, fixtures, and the
// outside readers (rsvg-convert, zbarimg) that decode drawn codes back.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace teste_impressao {

inline std::string ler_arquivo(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string fixture(const std::string& nome) {
    return ler_arquivo(std::filesystem::path(DORVALEN_FIXTURES) / "print" / nome);
}

inline std::string trocar_tudo(std::string s, const std::string& de, const std::string& para) {
    for (auto p = s.find(de); p != std::string::npos; p = s.find(de, p + para.size())) s.replace(p, de.size(), para);
    return s;
}

class PastaTemporaria {
public:
    PastaTemporaria() {
        const char* base = std::getenv("TMPDIR");
        std::string modelo = std::string(base && *base ? base : "/tmp") + "/dorvalen_impressao_XXXXXX";
        if (char* p = mkdtemp(modelo.data())) caminho_ = p;
    }
    ~PastaTemporaria() {
        std::error_code ec;
        if (!caminho_.empty()) std::filesystem::remove_all(caminho_, ec);
    }
    const std::filesystem::path& caminho() const { return caminho_; }

private:
    std::filesystem::path caminho_;
};

inline bool tem_programa(const char* nome) {
    const std::string cmd = std::string("command -v ") + nome + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline std::optional<std::string> saida_de(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.append(buf.data(), n);
    if (pclose(p) != 0) return std::nullopt;
    while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
    return r;
}

inline bool leitores_disponiveis() { return tem_programa("rsvg-convert") && tem_programa("zbarimg"); }

// Decodes an inline SVG (no namespace of its own, `w` by `h` user units)
// with zbarimg after placing it on a white field with a quiet zone and
// rasterising it `escala` times. Nothing when the readers are missing or
// nothing was read.
inline std::optional<std::string> decodificar_svg(const std::string& svg_inline, double w, double h, double margem,
                                                  double escala, const std::string& tipo) {
    if (!leitores_disponiveis()) return std::nullopt;
    PastaTemporaria pasta;
    const double W = w + 2 * margem, H = h + 2 * margem;
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W * escala << "\" height=\"" << H * escala
      << "\" viewBox=\"0 0 " << W << " " << H << "\" preserveAspectRatio=\"none\"><rect width=\"" << W
      << "\" height=\"" << H << "\" fill=\"#fff\"/><g transform=\"translate(" << margem << "," << margem << ")\">"
      << (svg_inline.substr(0, svg_inline.find('>')).find(" width=\"") != std::string::npos
              ? svg_inline
              : trocar_tudo(svg_inline, "<svg ",
                            "<svg width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) + "\" "))
      << "</g></svg>";
    const auto svg = pasta.caminho() / "c.svg";
    const auto png = pasta.caminho() / "c.png";
    std::ofstream(svg) << s.str();
    if (std::system(("rsvg-convert -b white -o '" + png.string() + "' '" + svg.string() + "'").c_str()) != 0)
        return std::nullopt;
    return saida_de("zbarimg --raw -q -S*.disable -S" + tipo + ".enable '" + png.string() + "' 2>/dev/null");
}

}  // namespace teste_impressao
