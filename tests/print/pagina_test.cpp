/*
 * Pins the exact HTML of the printable page frame, the inline QR code and the small cell builders,
 * plus the rule that markup and plain text are separate types. The frame tests compare whole
 * strings or fragments. The QR test turns the SVG path back into a grid of modules, compares it
 * with one encoded directly through libqrencode, and then reads the image back if the external
 * tools are present. The type rules are checked at compile time, so breaking one stops the build.
 */
#include "print/pagina.hpp"
#include "print/pagina_costura.hpp"
#include "print/pagina_interno.hpp"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <regex>
#include <type_traits>

#include "ferramentas.hpp"
#include "print/celulas_danfe.hpp"
#include "print/celulas_danfe_interno.hpp"
#include "print/formatadores.hpp"

using namespace danfse;
using namespace teste_impressao;

TEST(Pagina, QuadroExatoSemBlocos) {
    const std::string p = pagina("Lote", {});
    const std::string esperado = std::string("<!doctype html><html lang=\"pt-br\"><head><meta charset=\"utf-8\"><title>Lote"
                                             "</title><style>") +
                                 std::string(CSS) +
                                 "</style></head><body><div class=\"barra\"><span>Lote \u2014 0 folha(s)</span>"
                                 "<button onclick=\"window.print()\">\U0001F5A8\uFE0F Imprimir / Salvar como PDF"
                                 "</button></div></body></html>";
    EXPECT_EQ(p, esperado);
}

TEST(Pagina, TituloEscapadoBlocosNao) {
    // Blocks go in verbatim, each in its own section, so whoever builds them must already have
    // escaped their text. The title is escaped in both places, and the extra style lands after the
    // base sheet, where it can override rules of equal specificity.
    const std::string p = pagina("A<b>&\"'", {"<i>1&</i>", "<b>2</b>", "3"}, ".x{}", false);
    EXPECT_NE(p.find("<title>A&lt;b&gt;&amp;&quot;&#x27;</title>"), std::string::npos);
    EXPECT_NE(p.find("<span>A&lt;b&gt;&amp;&quot;&#x27; \u2014 3 folha(s)</span>"), std::string::npos);
    EXPECT_NE(p.find("<section class=\"pg\"><i>1&</i></section><section class=\"pg\"><b>2</b></section>"
                     "<section class=\"pg\">3</section></body>"),
              std::string::npos);
    EXPECT_NE(p.find(std::string(CSS) + ".x{}</style>"), std::string::npos);
    EXPECT_EQ(p.find("<script"), std::string::npos);
}

TEST(Pagina, ImpressaoAutomaticaEhOUltimoElemento) {
    const std::string p = pagina("T", {"x"}, "", true);
    const std::string script =
        "<script>window.addEventListener('load',function(){setTimeout(function(){window.print()},400)})</script>";
    ASSERT_GE(p.size(), script.size());
    // 14 is the length of "</body></html>", so this takes the script and the closing tags as the
    // exact end of the page.
    EXPECT_EQ(p.substr(p.size() - script.size() - 14), script + "</body></html>");
}

TEST(Pagina, EstiloBase) {
    for (const char* regra : {"@page{size:A4;margin:7mm}", ".pg+.pg{page-break-before:always;break-before:page}",
                              "width:196mm;min-height:283mm", "height:282mm", ".pg{content-visibility:auto",
                              "overflow-clip-margin:1mm", "white-space:pre-wrap",
                              ".gen td.r{width:34%", ".barra{position:sticky"})
        EXPECT_NE(CSS.find(regra), std::string_view::npos) << regra;
}

namespace {

// The module grid an inline QR SVG draws (2 units per module).
std::vector<std::string> grade_do_svg(const std::string& svg, int& lado) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(svg, m, std::regex("viewBox=\"0 0 (\\d+) (\\d+)\"")));
    // Two units per module: a viewBox 58 wide means 29 modules. One side is enough because a QR
    // code is square.
    lado = std::stoi(m[1]) / 2;
    std::vector<std::string> g(lado, std::string(lado, '0'));
    // Each run is a closed rectangle two units high. For example, "M4,6h10v2h-10z" gives x=2, y=3,
    // n=5 and darkens columns 2 to 6 of row 3; modules outside a run stay '0'.
    const std::regex run("M(\\d+),(\\d+)h(\\d+)v2h-\\d+z");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), run); it != std::sregex_iterator(); ++it) {
        const int x = std::stoi((*it)[1]) / 2, y = std::stoi((*it)[2]) / 2, n = std::stoi((*it)[3]) / 2;
        for (int k = 0; k < n; ++k) g[y][x + k] = '1';
    }
    return g;
}

std::vector<std::string> grade_de(const QRcode* q) {
    std::vector<std::string> g(q->width, std::string(q->width, '0'));
    // The lowest bit of each libqrencode byte says whether the module is dark. The other bits
    // carry flags and must be masked off before comparing.
    for (int y = 0; y < q->width; ++y)
        for (int x = 0; x < q->width; ++x) g[y][x] = (q->data[y * q->width + x] & 1) ? '1' : '0';
    return g;
}

// Version 0 lets the library choose the smallest that fits; a given version is a minimum and can
// grow. The input is freed here, but the returned code belongs to the caller and may be null.
QRcode* codificar(const std::string& s, int versao, QRecLevel nivel) {
    QRinput* in = QRinput_new2(versao, nivel);
    QRinput_append(in, QR_MODE_8, static_cast<int>(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
    QRcode* q = QRcode_encodeInput(in);
    QRinput_free(in);
    return q;
}

}  // namespace

TEST(CodigoQr, ChaveVaziaOuSemCodificador) {
    EXPECT_EQ(_qr_svg(""), "");
    SemCodificadorQr sem;
    // With sem in scope a non-empty key also yields an empty string, so callers get the same
    // result for no key and no encoder.
    EXPECT_EQ(_qr_svg("123"), "");
    EXPECT_EQ(qr_svg("abc", false), "");
}

TEST(CodigoQr, SvgInlineComModulosDaNormaEDecodifica) {
    const std::string chave = "35503082212345678000195000000000000124010000000001";
    ASSERT_EQ(chave.size(), 50u);
    const std::string svg = _qr_svg(chave);
    ASSERT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_EQ(svg.find("<?xml"), std::string::npos);
    EXPECT_EQ(svg.find("xmlns"), std::string::npos);

    // Same grid as one 8-bit segment at the smallest level-M version, with
    // the level raised while the version holds.
    const std::string texto = URL_CONSULTA() + chave;
    QRcode* m = codificar(texto, 0, QR_ECLEVEL_M);
    ASSERT_NE(m, nullptr);
    QRcode* esperado = nullptr;
    // Strongest level first, so the first fit is the highest one possible. The version must be
    // compared because a higher level needs more room and may push the code to a larger size,
    // which disqualifies it.
    for (QRecLevel n : {QR_ECLEVEL_H, QR_ECLEVEL_Q}) {
        QRcode* q = codificar(texto, m->version, n);
        if (q && q->version == m->version) {
            esperado = q;
            break;
        }
        QRcode_free(q);
    }
    if (!esperado) esperado = m;
    int lado = 0;
    EXPECT_EQ(grade_do_svg(svg, lado), grade_de(esperado));
    EXPECT_EQ(svg.find("width=\"" + std::to_string(2 * lado) + "\""), svg.find("width="));
    // esperado may be m itself when neither higher level fits, and freeing both unconditionally
    // would then release the same code twice.
    if (esperado != m) QRcode_free(esperado);
    QRcode_free(m);

    const auto lido = decodificar_svg(svg, 2 * lado, 2 * lado, 8, 4, "qrcode");
    // Skipping comes after the grid comparison, so a machine without the readers still verifies
    // the modules.
    if (!leitores_disponiveis()) GTEST_SKIP() << "rsvg-convert/zbarimg ausentes: só a grade foi conferida";
    ASSERT_TRUE(lido);
    EXPECT_EQ(*lido, texto);
}

TEST(Fragmentos, CelulaTituloParagrafosEspelho) {
    // The label is escaped but the value is inserted as markup. With no extra class the attribute
    // keeps its trailing space, "c ", which these exact comparisons depend on.
    EXPECT_EQ(_c("A&<", "<b>v</b>"),
              "<div class=\"c \"><div class=\"r\" role=\"none\">A&amp;&lt;</div><div class=\"x\" "
              "role=\"none\"><b>v</b></div></div>");
    EXPECT_EQ(_c("R", "v", "c3"),
              "<div class=\"c c3\"><div class=\"r\" role=\"none\">R</div><div class=\"x\" role=\"none\">v</div></div>");
    EXPECT_EQ(_h("T<"), "<div class=\"c \"><div class=\"h\">T&lt;</div></div>");
    EXPECT_EQ(_paragrafos({}), "");
    EXPECT_EQ(_paragrafos({"<b>x</b>", "l1\nl2"}), "<p>&lt;b&gt;x&lt;/b&gt;</p><p>l1\nl2</p>");
    // An absent value and a blank one both print a dash, so a row is never left with an empty
    // cell.
    EXPECT_EQ(_linhas_espelho({{"A&B", std::nullopt}, {"C", "  "}, {"D", "<x>"}}),
              "<tr><td class=\"r\">A&amp;B</td><td>-</td></tr><tr><td class=\"r\">C</td><td>-</td></tr>"
              "<tr><td class=\"r\">D</td><td>&lt;x&gt;</td></tr>");
}

// Markup is a type: text reaches a cell only escaped by html() or written in
// the source; a std::string value does not compile where markup goes.
static_assert(!std::is_convertible_v<std::string, danfse::Html>);
static_assert(!std::is_convertible_v<std::string_view, danfse::Html>);
static_assert(!std::is_convertible_v<const char*, danfse::Html>);
// A literal keeps its array type and converts, whereas a const char* doesn't; that difference lets
// source text through while keeping runtime pointers out.
static_assert(std::is_convertible_v<const char (&)[4], danfse::Html>);
// Checks the parameter of _c itself, since an added overload or a looser signature could accept a
// string even with the conversions above still forbidden.
static_assert(!std::is_invocable_v<decltype(&danfse::_c), std::string_view, std::string, std::string_view>);
static_assert(std::is_invocable_v<decltype(&danfse::_c), std::string_view, danfse::Html, std::string_view>);
static_assert(!std::is_invocable_v<decltype(&danfe::_cx), std::string_view, std::string, double, std::string_view,
                                   std::string_view, bool>);

TEST(Html, EscapaUmaVezEJuntaMarcacao) {
    using danfse::Html;
    using danfse::html;
    EXPECT_EQ(html("<b>\"O'Reilly\" & Cia</b>"), "&lt;b&gt;&quot;O&#x27;Reilly&quot; &amp; Cia&lt;/b&gt;");
    // Joining literals with an Html value must not escape again: "a<b" is escaped once by html()
    // and the <p> tags stay as written.
    const Html h = "<p>" + html("a<b") + "</p>";
    EXPECT_EQ(h, "<p>a&lt;b</p>");
    EXPECT_EQ(danfse::_c("Nome", html("<x>")),
              "<div class=\"c \"><div class=\"r\" role=\"none\">Nome</div><div class=\"x\" "
              "role=\"none\">&lt;x&gt;</div></div>");
    // The explicit way in for runtime markup: the text passes through unchanged, so its caller
    // answers for any escaping.
    EXPECT_EQ(Html::confiavel("<svg/>"), "<svg/>");
}
