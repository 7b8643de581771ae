// The core module's page frame, generic page and accessors.
#include "print/avulsas/nucleo_paginas.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/xml_leitor.hpp"

using namespace nfse_core;

namespace {

// Returns the text after the first a and before the next b. The search for b starts past the end
// of a, so an end marker that also occurs earlier or inside a can't match. A missing a gives
// "<ausente>", which then shows up in the failed comparison, and a missing b gives the rest of the
// string.
std::string entre(const std::string& s, const std::string& a, const std::string& b) {
    const auto i = s.find(a);
    if (i == std::string::npos) return "<ausente>";
    const auto j = s.find(b, i + a.size());
    return s.substr(i + a.size(), j == std::string::npos ? std::string::npos : j - i - a.size());
}

bool contem(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

// Shared by the frame test and the generic page test, so both page builders must emit the same
// button bytes, including the variation selector after the emoji.
const std::string BOTAO = "<button onclick=\"window.print()\">\U0001F5A8\uFE0F Imprimir / Salvar como PDF</button>";

}  // namespace

// ---- accessors ------------------------------------------------------------

TEST(NucleoAcessores, BlocoPorNomeLocalExato) {
    // Emit with a capital comes first in document order as a decoy: a search that ignored case
    // would return "errado". The real match has a prefix and another namespace, so it is found by
    // local name alone.
    auto doc = dorvalen::xml::Documento::ler(
        "<emit xmlns='urn:x'><a><Emit><xNome>errado</xNome></Emit><b:emit xmlns:b='urn:y'><xNome>certo</xNome>"
        "</b:emit></a></emit>");
    ASSERT_TRUE(doc);
    const Elemento raiz = doc->raiz();
    // The search includes the element it starts from, so asking the root for its own name returns
    // the root and not the nested b:emit.
    EXPECT_EQ(_bloco(raiz, "emit"), raiz);
    const Elemento a = raiz.primeiro_filho();
    const Elemento e = _bloco(a, "emit");
    ASSERT_TRUE(e);
    EXPECT_EQ(e.namespace_uri(), "urn:y");
    EXPECT_EQ(_tt(e, "xNome"), "certo");
    EXPECT_FALSE(_bloco(a, "EMIT"));
    EXPECT_FALSE(_bloco(a, "xyz"));
}

TEST(NucleoAcessores, TtPulaBrancosBuscaEmQualquerNivelEUsaReserva) {
    auto doc = dorvalen::xml::Documento::ler(
        "<r><emit><xNome>  </xNome><ender><x><xNome>  ACME \n</xNome></x></ender></emit><vazio/></r>");
    ASSERT_TRUE(doc);
    const Elemento emit = _bloco(doc->raiz(), "emit");
    EXPECT_EQ(_tt(emit, "xNome"), "ACME");
    // A null element is valid input and yields the fallback, which defaults to the empty string.
    // Callers can therefore pass a failed _bloco result straight on.
    EXPECT_EQ(_tt(Elemento(), "xNome"), "");
    EXPECT_EQ(_tt(Elemento(), "xNome", "reserva"), "reserva");
    EXPECT_EQ(_tt(_bloco(doc->raiz(), "vazio"), "xNome", "-"), "-");
}

TEST(NucleoAcessores, MnyDinheiroBrasileiro) {
    // With both separators present the dot groups thousands, so "1.234,5" is 1234.5; a lone dot is
    // the decimal point, so "1.234" becomes "1,23". Exact ties go to the even digit: 0.125 gives
    // 0,12 and 0.375 gives 0,38. 2.675 gives 2,67 because its nearest double lies just below the
    // tie. A negative that rounds to zero loses its sign, and text that isn't a number comes back
    // unchanged, blanks included.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"1234.5", "1.234,50"},     {"1.234,5", "1.234,50"}, {"1234,50", "1.234,50"}, {"1,5", "1,50"},
        {"1.234", "1,23"},          {"1234567.891", "1.234.567,89"}, {"1e3", "1.000,00"}, {"-0.001", "0,00"}, {"-0.006", "-0,01"},
        {"2.675", "2,67"},          {"0.125", "0,12"},       {"0.375", "0,38"},       {" 7 ", "7,00"},
        {"abc", "abc"},             {"  ", "  "},            {"", ""},                {"1.2.3", "1.2.3"},
    };
    for (const auto& [de, para] : casos) EXPECT_EQ(_mny(de), para) << de;
    EXPECT_EQ(_mny(std::nullopt), "");
}

// ---- page frame -----------------------------------------------------------

TEST(NucleoPagina, QuadroExato) {
    const std::string css(CSS_DOC);
    // Three treatments meet here: the title is escaped in both places it appears, the body is
    // copied as given because it is already markup, and the XML is escaped whole. An entity
    // already in the XML is escaped again, &amp; to &amp;amp;, so the reader sees the source text
    // literally.
    const std::string esperado = "<!doctype html><html lang=\"pt-br\"><head><meta charset=\"utf-8\"><title>A&amp;B"
                                 "</title><style>" +
                                 css + "</style></head><body><div class=\"barra\"><span>A&amp;B</span>" + BOTAO +
                                 "</div><div class=\"folha\"><p>x&amp;<b>y</b></p><details><summary>Ver XML completo"
                                 "</summary><pre>&lt;a x=&quot;1&quot;&gt;&#x27;&amp;amp;&lt;/a&gt;</pre></details>"
                                 "</div></body></html>";
    EXPECT_EQ(_pagina("A&B", "<p>x&amp;<b>y</b></p>", "<a x=\"1\">'&amp;</a>"), esperado);
}

TEST(NucleoPagina, SemXml) {
    // An empty string and an absent value must give the same placeholder, so a caller needn't tell
    // them apart.
    for (const TextoOpcional x : {TextoOpcional(""), TextoOpcional(std::nullopt)})
        EXPECT_TRUE(contem(_pagina("T", "", x), "<pre>(XML não disponível)</pre></details></div></body></html>"));
}

TEST(NucleoPagina, FolhaDeEstilo) {
    const std::string css(CSS_DOC);
    ASSERT_EQ(css.front(), '\n');
    ASSERT_EQ(css.back(), '\n');
    std::vector<std::string> linhas;
    // Dropping the leading newline makes index 0 the first rule. The final newline adds no empty
    // entry, since getline yields nothing after it, which is why the count is exactly 26.
    std::stringstream ss(css.substr(1));
    for (std::string l; std::getline(ss, l);) linhas.push_back(l);
    // Fatal on purpose: the checks below index up to 25 and would read past the vector if the
    // sheet were shorter.
    ASSERT_EQ(linhas.size(), 26u);
    EXPECT_EQ(linhas[0], ":root{color-scheme:light}");
    EXPECT_EQ(linhas[6], ".doc{border:1px solid #000;font-size:10px}");
    EXPECT_EQ(linhas[23], "details{margin:10px 4px} summary{cursor:pointer;color:#0d47a1;font-weight:600;font-size:12px}");
    EXPECT_EQ(linhas[25], "@media print{.barra{display:none}body{background:#fff}.folha{margin:0;max-width:none}}");

    const std::string folha = _css_danfe_nfe();
    std::string esperado;
    for (std::size_t i = 6; i <= 22; ++i) esperado += (i > 6 ? "\n" : "") + linhas[i];
    EXPECT_EQ(folha, esperado);
    EXPECT_EQ(std::count(folha.begin(), folha.end(), '\n'), 16);
    EXPECT_TRUE(folha.rfind(".doc{", 0) == 0);
    EXPECT_TRUE(folha.ends_with(".disc{white-space:pre-wrap;font-size:11px;padding:6px;min-height:60px}"));
    // Selectors of the surrounding page must stay out of the extracted sheet. The brace in "pre{"
    // matters, because the .disc rule legitimately contains "pre-wrap".
    for (const char* fora : {"barra", "folha", "details", "summary", "pre{", "body", "@media"})
        EXPECT_FALSE(contem(folha, fora)) << fora;
}

// ---- _campos_visuais ------------------------------------------------------

TEST(NucleoCamposVisuais, EntradaSemXmlDaORegistroVazio) {
    // Text that isn't XML and mismatched tags end the same way as no input: a default record, with
    // no exception reaching the caller.
    for (const TextoOpcional x : {TextoOpcional(""), TextoOpcional(std::nullopt), TextoOpcional("não é <xml"),
                                  TextoOpcional("<a><b></a>")})
        EXPECT_EQ(_campos_visuais(x), CamposVisuais{});
}

TEST(NucleoCamposVisuais, RegrasDeEscolha) {
    // The elements are deliberately out of display order and mixed with blank ones, so the result
    // shows which tag wins by preference and not by position.
    const std::string xml =
        "<NFSe xmlns='http://www.sped.fazenda.gov.br/nfse'><inf>"
        "<vLiq>90.00</vLiq><toma><CNPJ>1</CNPJ></toma><tomador><xNome>Depois</xNome></tomador>"
        "<xDescServ>  </xDescServ><discriminacao>Linha 1\nLinha 2</discriminacao>"
        "<cLocIncid>3550308</cLocIncid><xMunPrestacao> Campinas </xMunPrestacao>"
        "<pAliqAplic> </pAliqAplic><pAliq>5.00</pAliq><vISS>5</vISS><vISSQN>4.5</vISSQN>"
        "<vServ>100.00</vServ><vTotTrib> </vTotTrib></inf></NFSe>";
    const CamposVisuais c = _campos_visuais(xml);
    EXPECT_EQ(c.nome_tomador, "");  // only the first toma/tomador counts
    // A blank xDescServ doesn't count as found, so the choice moves on to discriminacao, whose
    // inner newline is kept.
    EXPECT_EQ(c.desc, "Linha 1\nLinha 2");
    // The name in xMunPrestacao beats the code in cLocIncid although the code comes first in the
    // document.
    EXPECT_EQ(c.municipio, "Campinas");
    // Rows follow a fixed order, so vLiq ends up last despite opening the XML. vISSQN (4.5) is
    // preferred to vISS (5), the blank pAliqAplic yields to pAliq, and a blank vTotTrib produces
    // no row.
    const std::vector<std::pair<std::string, std::string>> valores = {
        {"Valor do serviço", "100.00"}, {"Alíquota (%)", "5.00"}, {"ISS", "4.5"}, {"Valor líquido", "90.00"}};
    EXPECT_EQ(c.valores, valores);

    // The opposite branches: a filled pAliqAplic wins over pAliq, the municipality code is shown
    // when there is no name, and tomador is found through extra nesting at both levels.
    const CamposVisuais d = _campos_visuais("<r><pAliqAplic>2</pAliqAplic><pAliq>5</pAliq><x><tomador><y><xNome>"
                                            "Tom</xNome></y></tomador></x><cLocIncid>123</cLocIncid></r>");
    EXPECT_EQ(d.nome_tomador, "Tom");
    EXPECT_EQ(d.municipio, "123");
    ASSERT_EQ(d.valores.size(), 1u);
    EXPECT_EQ(d.valores[0], (std::pair<std::string, std::string>{"Alíquota (%)", "2"}));
}

// ---- _html_generico -------------------------------------------------------

namespace {

// Every field the page checks is filled except the customer's name, which is left for the XML to
// supply. The & and <X> make missing escaping visible, and the two tax ids have 14 and 11 digits
// to exercise both masks.
Nota nota_completa() {
    Nota n;
    n.modelo = "NFSE";
    n.numero = "77&";
    n.tipo = "NFSe";
    n.papel = "RECEBIDA";
    n.data_iso = "2024-03-05";
    n.data_emissao = "2024-03-05T10:00:00-03:00";
    n.valor_num = 1234.5;
    n.valor = "1234.50";
    n.nome_prestador = "Prestador <X>";
    n.cnpj_prestador = "12345678000195";
    n.cnpj_tomador = "12345678909";
    n.chave = "NFS123";
    return n;
}

}  // namespace

TEST(NucleoGenerico, PaginaCompleta) {
    // Entities here are decoded by the parser and must be escaped once more on output. The two
    // amounts use different number styles to show that table values are copied as text and not
    // reformatted.
    const std::string xml = "<NFSe><toma><xNome>Tomadora &amp; Cia</xNome></toma><xDescServ>A &amp; B\n&lt;c&gt;"
                            "</xDescServ><xLocIncid>São Paulo</xLocIncid><vServ>1234.50</vServ><vLiq>1.000,00</vLiq>"
                            "</NFSe>";
    const std::string p = _html_generico(nota_completa(), xml);
    EXPECT_TRUE(p.starts_with("<!doctype html>\n<html lang=\"pt-br\">\n<head>\n<meta charset=\"utf-8\">\n"
                              "<title>NFS-e 77&amp;</title>\n<style>\n  :root{color-scheme:light}\n"));
    EXPECT_TRUE(contem(p, "  @media print{.barra{display:none} body{background:#fff} .folha{border:0;margin:0;"
                          "max-width:none}}\n</style>"));
    EXPECT_TRUE(contem(p, "<div class=\"barra\"><span>NFS-e — Documento</span>" + BOTAO + "</div>"));
    EXPECT_TRUE(contem(p, "<h1>Nota Fiscal de Serviço Eletrônica (NFS-e)</h1>"));
    EXPECT_TRUE(contem(p, "<div class=\"sub\">NFSe • RECEBIDA</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"campo\"><div class=\"rot\">Número</div><div class=\"val\">77&amp;</div></div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">Data de emissão</div><div class=\"val\">05/03/2024</div>"));
    // Built from valor_num: 1234.5 becomes 1.234,50, whereas the same amount in the table below
    // keeps the XML's 1234.50.
    EXPECT_TRUE(contem(p, "<div class=\"rot\">Valor</div><div class=\"val\">R$ 1.234,50</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">Município</div><div class=\"val\">São Paulo</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"sec\">Prestador</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">Nome</div><div class=\"val\">Prestador &lt;X&gt;</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">CNPJ/CPF</div><div class=\"val\">12.345.678/0001-95</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"sec\">Tomador</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">Nome</div><div class=\"val\">Tomadora &amp; Cia</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">CNPJ/CPF</div><div class=\"val\">123.456.789-09</div>"));
    // Line breaks become <br> without that tag being escaped, while the <c> from the text is
    // escaped.
    EXPECT_TRUE(contem(p, "<div class=\"sec\">Serviço</div>\n  <div class=\"campo\" style=\"border:0\"><div "
                          "class=\"val\" style=\"font-weight:400\">A &amp; B<br>&lt;c&gt;</div></div>"));
    EXPECT_TRUE(contem(p, "<table class=\"vals\"><tbody><tr><td>Valor do serviço</td><td class=\"num\">1234.50</td>"
                          "</tr><tr><td>Valor líquido</td><td class=\"num\">1.000,00</td></tr></tbody></table>"));
    EXPECT_TRUE(contem(p, "<div class=\"sec\">Chave de acesso</div>\n  <div class=\"chave\">NFS123</div>"));
    EXPECT_TRUE(contem(p, "<details><summary>Ver XML completo</summary><pre>&lt;NFSe&gt;&lt;toma&gt;"));
    EXPECT_TRUE(p.ends_with("</pre></details>\n</div>\n</body>\n</html>\n"));
}

// Masks go by position, not by digit, so 14 characters with letters are punctuated like a numeric
// CNPJ: 2, 3, 3, 4 and 2 characters.
TEST(NucleoGenerico, CnpjsComLetras) {
    Nota n = nota_completa();
    n.cnpj_prestador = "12ABC34501DE35";
    n.cnpj_tomador = "A1B2C3D4E5F668";
    const std::string p = _html_generico(n, "");
    EXPECT_TRUE(contem(p, "<div class=\"rot\">CNPJ/CPF</div><div class=\"val\">12.ABC.345/01DE-35</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">CNPJ/CPF</div><div class=\"val\">A1.B2C.3D4/E5F6-68</div>"));
}

TEST(NucleoGenerico, TitulosPorModelo) {
    struct Caso {
        std::optional<std::string> modelo;
        std::string titulo, emitente;
    };
    // A missing and an empty model both fall back to NFS-e, while an unknown one gets the general
    // title. Lowercase "nfe" shows that case is ignored. Only the NFS-e cases label the issuer
    // "Prestador".
    const std::vector<Caso> casos = {
        {std::nullopt, "Nota Fiscal de Serviço Eletrônica (NFS-e)", "Prestador"},
        {"", "Nota Fiscal de Serviço Eletrônica (NFS-e)", "Prestador"},
        {"nfe", "Nota Fiscal Eletrônica (NF-e)", "Emitente"},
        {"CTE", "Conhecimento de Transporte Eletrônico (CT-e)", "Emitente"},
        {"xyz", "Documento Fiscal Eletrônico", "Emitente"},
    };
    for (const Caso& c : casos) {
        Nota n;
        n.modelo = c.modelo;
        n.numero = "9";
        const std::string p = _html_generico(n);
        EXPECT_TRUE(contem(p, "<h1>" + c.titulo + "</h1>")) << c.titulo;
        EXPECT_TRUE(contem(p, "<div class=\"sec\">" + c.emitente + "</div>")) << c.titulo;
        EXPECT_TRUE(contem(p, "<title>NFS-e 9</title>"));
        EXPECT_TRUE(contem(p, "<span>NFS-e — Documento</span>"));
    }
}

TEST(NucleoGenerico, LinhaVaziaEXmlRuim) {
    // Broken XML costs the page its extracted fields but not its output: the raw text is still
    // shown, escaped, at the bottom.
    const std::string p = _html_generico(Nota{}, "<quebrado");
    EXPECT_TRUE(contem(p, "<title>NFS-e </title>"));
    EXPECT_TRUE(contem(p, "<div class=\"sub\"> • </div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">Data de emissão</div><div class=\"val\"></div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">Valor</div><div class=\"val\">R$ </div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">Município</div><div class=\"val\">—</div>"));
    // The name and tax id labels appear again under Tomador, so the section is cut out first. A
    // missing name prints a dash, but a missing tax id prints nothing.
    EXPECT_EQ(entre(p, "<div class=\"sec\">Prestador</div>", "<div class=\"sec\">Tomador"),
              "\n  <div class=\"grid\">\n    <div class=\"campo\"><div class=\"rot\">Nome</div><div class=\"val\">—"
              "</div></div>\n    <div class=\"campo\"><div class=\"rot\">CNPJ/CPF</div><div class=\"val\"></div></div>"
              "\n  </div>\n  ");
    EXPECT_TRUE(contem(p, "style=\"font-weight:400\">—</div>"));
    EXPECT_FALSE(contem(p, "class=\"vals\""));
    EXPECT_TRUE(contem(p, "<div class=\"chave\">—</div>"));
    EXPECT_TRUE(contem(p, "<pre>&lt;quebrado</pre>"));
    EXPECT_TRUE(contem(_html_generico(Nota{}), "<pre>(XML não disponível)</pre>"));
}

TEST(NucleoGenerico, ValorEDataDaLinha) {
    Nota n;
    // Without valor_num and data_iso the row's own text is printed as it stands, so "10,5" isn't
    // padded to 10,50.
    n.valor = "10,5";
    n.data_emissao = "05/03/2024 10h";
    std::string p = _html_generico(n);
    EXPECT_TRUE(contem(p, "<div class=\"val\">R$ 10,5</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">Data de emissão</div><div class=\"val\">05/03/2024 10h</div>"));
    // Once set, the ISO date and numeric value take precedence over the texts still held in the
    // same note. The tiny negative amount must print without a minus sign.
    n.data_iso = "2024-05-31";
    n.valor_num = -0.001;
    p = _html_generico(n);
    EXPECT_TRUE(contem(p, "<div class=\"val\">R$ 0,00</div>"));
    EXPECT_TRUE(contem(p, "<div class=\"rot\">Data de emissão</div><div class=\"val\">31/05/2024</div>"));
}
