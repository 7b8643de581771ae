#include "print/pagina.hpp"
#include "print/pagina_costura.hpp"
#include "print/pagina_interno.hpp"

#include <qrencode.h>

#include <cctype>
#include <memory>

#include "config/ajustes.hpp"
#include "print/formatadores.hpp"
#include "print/formatadores_interno.hpp"

namespace danfse {

const std::string_view CSS =
    "@page{size:A4;margin:7mm}"
    "html{color-scheme:light}*{box-sizing:border-box}"
    "body{margin:0;background:#e9edf1;color:#000;font-family:Arial,Helvetica,sans-serif}"
    ".barra{position:sticky;top:0;z-index:5;background:#0d47a1;color:#fff;padding:9px 16px;display:flex;gap:12px;"
    "justify-content:space-between;align-items:center;font-size:14px}"
    ".barra button{background:#fff;color:#0d47a1;border:0;border-radius:6px;padding:8px 16px;font-weight:700;"
    "cursor:pointer;font-size:14px}"
    ".barra .partes{display:flex;gap:8px}"
    ".barra .partes a{color:#fff;font-weight:700;text-decoration:none;border:1px solid #fff;border-radius:6px;"
    "padding:7px 12px}"
    ".pg{width:196mm;min-height:283mm;margin:12px auto;background:#fff;padding:0;"
    "box-shadow:0 1px 4px rgba(0,0,0,.25);display:flex;flex-direction:column}"
    ".pg+.pg{page-break-before:always;break-before:page}"
    // On screen only the sheets near the view are laid out, so a page of a
    // hundred sheets opens without first laying every sheet out. Printing
    // lays out and prints them all: browsers treat every sheet as in view
    // when they print. The rule holds for print as well, so that entering
    // print does not change it and the browser lays the sheets out once for
    // paper, not a second time when it drops the rule. The sheet clips what
    // it paints (containment), so the margin lets the half of the outer
    // border that lies past its edge show.
    ".pg{content-visibility:auto;contain-intrinsic-size:auto 196mm auto 283mm;overflow-clip-margin:1mm}"
    ".dfs{border:1px solid #000;flex:1;display:flex;flex-direction:column;font-size:7.6pt;line-height:1.18}"
    ".dfs .hd{display:grid;grid-template-columns:44mm 1fr 44mm;align-items:center;padding:2mm 2mm 1mm;"
    "border-bottom:1px solid #000}"
    ".dfs .logo{display:flex;align-items:center;gap:1.5mm}"
    ".dfs .logo b{font-size:17pt;font-weight:900;letter-spacing:-.5px;color:#1a5fa8}"
    ".dfs .logo span{font-size:6.8pt;color:#1a5fa8;line-height:1.1}"
    ".dfs .tit{text-align:center;font-weight:700;font-size:10pt;line-height:1.25}"
    ".dfs .amb{font-size:8pt;line-height:1.25}.dfs .amb small{font-size:6.5pt}"
    ".dfs .sec{display:grid;grid-template-columns:repeat(4,1fr);border-bottom:1px solid #000;padding:.6mm 1.2mm}"
    ".dfs .sec.top{grid-template-columns:3fr 1fr}"
    ".dfs .c{padding:.5mm .6mm .7mm;min-width:0}"
    ".dfs .c2{grid-column:span 2}.dfs .c3{grid-column:span 3}.dfs .c4{grid-column:span 4}"
    ".dfs .r{font-weight:700;font-size:6.6pt}"
    ".dfs .x{font-size:7.6pt;overflow-wrap:anywhere}"
    ".dfs .h{font-weight:700;font-size:7.6pt;text-transform:uppercase}"
    ".dfs .nao{text-align:center;font-size:7pt;border-bottom:1px solid #000;padding:.3mm}"
    ".dfs .qr{text-align:center;font-size:6.4pt;display:flex;flex-direction:column;align-items:center;"
    "justify-content:flex-start;padding:1mm}"
    ".dfs .qr svg{width:24mm;height:24mm}"
    ".dfs .trunc{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}"
    ".dfs .info{flex:1;padding:.8mm 1.2mm;border-bottom:1px solid #000}"
    ".dfs .info p{margin:1.6mm 0;font-size:7.4pt;white-space:pre-wrap}"
    ".dfs .canhoto{display:grid;grid-template-columns:1fr 1fr 2fr;margin:2mm;border:1px solid #000;min-height:10mm}"
    ".dfs .canhoto>div{padding:1mm;border-right:1px solid #000}.dfs .canhoto>div:last-child{border-right:0}"
    ".dfs .gray{background:#f2f2f2}"
    ".gen{border:1px solid #000;padding:5mm;font-size:9pt;flex:1}"
    ".gen h2{margin:0 0 1mm;font-size:13pt}"
    ".gen .sub{color:#444;margin-bottom:4mm}"
    ".gen table{width:100%;border-collapse:collapse}"
    ".gen td{border:1px solid #000;padding:1.2mm 2mm;vertical-align:top}"
    ".gen td.r{width:34%;font-weight:700;font-size:7.5pt;text-transform:uppercase;background:#f4f4f4}"
    ".gen .aviso{margin-top:4mm;font-size:8pt;color:#333}"
    // A sheet is one page; should one still run past it, the section grows
    // onto the next page rather than have the next sheet cover the rest.
    "@media print{body{background:#fff}.barra{display:none}"
    ".pg{margin:0;box-shadow:none;width:auto;height:auto;min-height:282mm}}";

const std::string& URL_CONSULTA() {
    static const std::string url = "https://" + ajustes::portal_nfse() + "/ConsultaPublica/?tpc=1&chave=";
    return url;
}

namespace {

// A file name as a relative address: every byte outside the unreserved
// characters percent-encoded, so no name can leave the folder or the
// attribute.
std::string endereco_relativo(std::string_view nome) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string r;
    for (const char c : nome) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
            r += c;
        } else {
            r += '%';
            r += HEX[u >> 4];
            r += HEX[u & 0xF];
        }
    }
    // "." and ".." are the folder itself and its parent, never a page.
    if (r == "." || r == "..") r = "%2E" + r.substr(1);
    return r;
}

std::string link_vizinha(const std::string& nome, const char* texto) {
    return "<a class=\"parte\" href=\"" + endereco_relativo(nome) + "\">" + texto + "</a>";
}

}  // namespace

std::string pagina(std::string_view titulo, const std::vector<Html>& blocos, std::string_view css_extra,
                   bool imprimir_ao_abrir, const Vizinhas& vizinhas) {
    std::size_t total = 1024 + CSS.size() + css_extra.size();
    for (const auto& b : blocos) total += b.texto.size() + 32;
    std::string r;
    r.reserve(total);
    const std::string t = _e(titulo);
    r += "<!doctype html><html lang=\"pt-br\"><head><meta charset=\"utf-8\"><title>";
    r += t;
    r += "</title><style>";
    r += CSS;
    r += css_extra;
    r += "</style></head><body><div class=\"barra\"><span>";
    r += t;
    r += " \u2014 ";
    r += std::to_string(blocos.size());
    r += " folha(s)</span>";
    if (!vizinhas.anterior.empty() || !vizinhas.proxima.empty()) {
        r += "<span class=\"partes\">";
        if (!vizinhas.anterior.empty()) r += link_vizinha(vizinhas.anterior, "\u25C0 Parte anterior");
        if (!vizinhas.proxima.empty()) r += link_vizinha(vizinhas.proxima, "Pr\u00F3xima parte \u25B6");
        r += "</span>";
    }
    r += "<button onclick=\"window.print()\">\U0001F5A8\uFE0F Imprimir / Salvar como PDF</button></div>";
    for (const auto& b : blocos) {
        r += "<section class=\"pg\">";
        r += b.texto;
        r += "</section>";
    }
    if (imprimir_ao_abrir)
        r += "<script>window.addEventListener('load',function(){setTimeout(function(){window.print()},400)})</script>";
    r += "</body></html>";
    return r;
}

namespace {

thread_local bool g_sem_qr = false;

struct LiberarQr {
    void operator()(QRcode* c) const { QRcode_free(c); }
    void operator()(QRinput* i) const { QRinput_free(i); }
};
using QrCodigo = std::unique_ptr<QRcode, LiberarQr>;
using QrEntrada = std::unique_ptr<QRinput, LiberarQr>;

// One 8-bit segment at `versao` (0: the smallest that holds the data).
QrCodigo codificar(std::string_view texto, int versao, QRecLevel nivel) {
    QrEntrada in(QRinput_new2(versao, nivel));
    if (!in) return nullptr;
    if (QRinput_append(in.get(), QR_MODE_8, static_cast<int>(texto.size()),
                       reinterpret_cast<const unsigned char*>(texto.data())) != 0)
        return nullptr;
    return QrCodigo(QRcode_encodeInput(in.get()));
}

std::string desenhar(const QRcode& q) {
    const int n = q.width;
    const std::string lado = std::to_string(2 * n);
    std::string r = "<svg viewBox=\"0 0 " + lado + " " + lado + "\" width=\"" + lado + "\" height=\"" + lado +
                    "\" shape-rendering=\"crispEdges\"><path d=\"";
    for (int y = 0; y < n; ++y) {
        int x = 0;
        while (x < n) {
            if (!(q.data[y * n + x] & 1)) {
                ++x;
                continue;
            }
            int fim = x;
            while (fim < n && (q.data[y * n + fim] & 1)) ++fim;
            r += "M" + std::to_string(2 * x) + "," + std::to_string(2 * y) + "h" + std::to_string(2 * (fim - x)) +
                 "v2h-" + std::to_string(2 * (fim - x)) + "z";
            x = fim;
        }
    }
    r += "\"/></svg>";
    return r;
}

}  // namespace

SemCodificadorQr::SemCodificadorQr() : antes_(g_sem_qr) { g_sem_qr = true; }
SemCodificadorQr::~SemCodificadorQr() { g_sem_qr = antes_; }

std::string qr_svg(std::string_view texto, bool elevar_nivel) {
    if (texto.empty() || g_sem_qr) return {};
    try {
        QrCodigo q = codificar(texto, 0, QR_ECLEVEL_M);
        if (!q) return {};
        if (elevar_nivel) {
            // Raise the level as far as the data still fits the same version.
            for (QRecLevel nivel : {QR_ECLEVEL_H, QR_ECLEVEL_Q}) {
                QrCodigo alto = codificar(texto, q->version, nivel);
                if (alto && alto->version == q->version) {
                    q = std::move(alto);
                    break;
                }
            }
        }
        return desenhar(*q);
    } catch (...) {
        return {};
    }
}

std::string _qr_svg(std::string_view chave) {
    if (chave.empty()) return {};
    return qr_svg(URL_CONSULTA() + std::string(chave), true);
}

Html _c(std::string_view rot, const Html& val, std::string_view cls) {
    return "<div class=\"c " + html(cls) + "\"><div class=\"r\" role=\"none\">" + html(rot) +
           "</div><div class=\"x\" role=\"none\">" + val + "</div></div>";
}

Html _h(std::string_view tit, std::string_view cls) {
    return "<div class=\"c " + html(cls) + "\"><div class=\"h\">" + html(tit) + "</div></div>";
}

Html _paragrafos(const std::vector<std::string>& textos) {
    Html r;
    for (const auto& t : textos) r += "<p>" + html(t) + "</p>";
    return r;
}

Html _linhas_espelho(const std::vector<ParEspelho>& pares) {
    Html r;
    for (const auto& [rot, val] : pares)
        r += "<tr><td class=\"r\">" + html(rot) + "</td><td>" + Html::confiavel(_v(val)) + "</td></tr>";
    return r;
}

}  // namespace danfse
