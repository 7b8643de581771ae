/*
 * The cases build batches of fiscal documents and read the resulting HTML back as text. A batch is
 * a list of ItemImpressao, a Nota row paired with its XML text, and gerar_html_lote turns it into
 * one page whose sheets are sections of class pg. The XML decides which sheet is drawn, while the
 * row feeds the title and the plain mirror that stands in when no sheet can be drawn from the XML.
 * gerar_partes_lote splits a long batch into linked pages, at the cuts chosen by fins_das_partes.
 */
#include "print/lote.hpp"
#include "print/lote_interno.hpp"

#include <gtest/gtest.h>

#include <array>
#include <regex>

#include "ferramentas.hpp"
#include "print/danfe.hpp"
#include "print/pagina.hpp"

using namespace nfse_core;
using namespace teste_impressao;

namespace {

// A null argument leaves the field as Nota builds it, which the cases below keep apart from an
// empty string.
Nota nota(const char* modelo, const char* numero) {
    Nota n;
    if (modelo) n.modelo = modelo;
    if (numero) n.numero = numero;
    return n;
}

// Returns the inner HTML of the sheets in page order. A section ends at the first closing tag
// after its opening one, so a sheet must not contain sections of its own, and the opening tag has
// to match exactly.
std::vector<std::string> secoes(const std::string& pagina) {
    std::vector<std::string> r;
    const std::string ab = "<section class=\"pg\">", fe = "</section>";
    for (auto p = pagina.find(ab); p != std::string::npos; p = pagina.find(ab, p + 1)) {
        const auto q = pagina.find(fe, p);
        r.push_back(pagina.substr(p + ab.size(), q - p - ab.size()));
    }
    return r;
}

std::string titulo(const std::string& pagina) {
    const auto a = pagina.find("<title>") + 7;
    return pagina.substr(a, pagina.find("</title>") - a);
}

}  // namespace

TEST(Lote, ListaVazia) {
    const std::string p = gerar_html_lote({});
    EXPECT_EQ(titulo(p), "Impressão em lote");
    EXPECT_NE(p.find("<span>Impressão em lote \u2014 0 folha(s)</span>"), std::string::npos);
    EXPECT_TRUE(secoes(p).empty());
    // The two style sheets stand back to back, the DANFSe one first, so at equal specificity a
    // DANFE rule wins.
    EXPECT_NE(p.find(std::string(danfse::CSS) + std::string(danfe::CSS) + "</style>"), std::string::npos);
}

TEST(Lote, LoteMistoEmOrdemComEspelhoParaOIlegivel) {
    // Truncated XML cannot be parsed, so this document must come out as the mirror; nome_prestador
    // shows that the mirror is filled from the row.
    Nota ruim = nota("NFE", "9");
    ruim.nome_prestador = "Ilegível";
    const std::vector<ItemImpressao> itens = {
        {nota("NFE", "77"), nfe_com_itens(120)},
        {nota("CTE", "1234"), fixture("cte_completo.xml")},
        {nota("NFSE", "124"), fixture("nfse_completa.xml")},
        {ruim, "<nfeProc><NFe><infNFe>quebrado"},
    };
    const std::string p = gerar_html_lote(itens, true);
    EXPECT_EQ(titulo(p), "Impressão em lote");
    const auto s = secoes(p);
    // The same document laid out alone gives the sheet count, which fixes the indexes below: 0 to
    // 2 are the DANFE, 3 the CT-e, 4 the NFS-e and 5 the mirror, six in all.
    const std::size_t folhas_nfe = danfe::corpo_danfe(nfe_com_itens(120)).size();
    ASSERT_EQ(folhas_nfe, 3u);  // 32 + 71 + 17
    ASSERT_EQ(s.size(), folhas_nfe + 3);
    EXPECT_NE(p.find("<span>Impressão em lote \u2014 6 folha(s)</span>"), std::string::npos);
    for (std::size_t i = 0; i < folhas_nfe; ++i) {
        // rfind with position 0 can match only at the start, so a result of 0 means the sheet
        // begins with this markup.
        EXPECT_EQ(s[i].rfind("<div class=\"dn\">", 0), 0u);
        EXPECT_NE(s[i].find("FOLHA " + std::to_string(i + 1) + "/3"), std::string::npos);
    }
    EXPECT_NE(s[3].find(">DACTE</div>"), std::string::npos);
    EXPECT_EQ(s[4].rfind("<div class=\"dfs\">", 0), 0u);
    EXPECT_EQ(s[5].rfind("<div class=\"gen\"><h2>NF-e — Nota Fiscal Eletrônica</h2>", 0), 0u);
    EXPECT_NE(s[5].find("Ilegível"), std::string::npos);
    EXPECT_NE(s[5].find("class=\"aviso\""), std::string::npos);
    // The true passed above asks for this delayed print call; calls that leave the argument out
    // get a page with no script.
    EXPECT_NE(p.find("setTimeout(function(){window.print()},400)"), std::string::npos);

    // Every item once, in order, across the DANFE sheets.
    std::string codigos;
    const std::regex cod("<tr><td>(I\\d{4})</td>");
    for (std::size_t i = 0; i < folhas_nfe; ++i)
        for (auto it = std::sregex_iterator(s[i].begin(), s[i].end(), cod); it != std::sregex_iterator(); ++it)
            codigos += (*it)[1].str();
    std::string esperado;
    for (int i = 1; i <= 120; ++i) {
        char c[8];
        std::snprintf(c, sizeof c, "I%04d", i);
        esperado += c;
    }
    EXPECT_EQ(codigos, esperado);
}

TEST(Lote, EscolhaPelaRaizETitulos) {
    struct Caso {
        const char* modelo;
        const char* numero;
        std::string xml;
        const char* titulo;
        const char* inicio;
    };
    const std::string nfe = nfe_com_itens(1);
    // The row's model picks the title and the XML's root picks the sheet, so the two may disagree:
    // an NFSE row holding an NF-e is titled DANFSe — NFS-e 5 over a DANFE sheet. A missing or
    // empty model counts as NFS-e. Root names are case-sensitive, so nfeproc falls to the mirror,
    // as do a resNFe and an NFE row holding an NFS-e. For " 4 " the title keeps the leading blank
    // and drops the trailing one.
    const Caso casos[] = {
        {"nfe", "1234", nfe, "DANFE — NF-e 1234", "<div class=\"dn\">"},
        {"NFSE", "5", nfe, "DANFSe — NFS-e 5", "<div class=\"dn\">"},
        {nullptr, "77", "", "DANFSe — NFS-e 77", "<div class=\"gen\">"},
        {"", nullptr, "", "DANFSe — NFS-e", "<div class=\"gen\">"},
        {"NFE", "8", "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><chNFe>1</chNFe></resNFe>", "DANFE — NF-e 8",
         "<div class=\"gen\"><h2>NF-e"},
        {"NFE", "8", trocar_tudo(nfe, "nfeProc", "nfeproc"), "DANFE — NF-e 8", "<div class=\"gen\">"},
        {"NFSE", "8", trocar_tudo(nfe, "nfeProc", "nfeproc"), "DANFSe — NFS-e 8", "<div class=\"gen\">"},
        {"CTE", "3", "<cteProc><CTe/></cteProc>", "DACTE — CT-e 3", "<div class=\"gen\"><h2>CT-e"},
        {"CTE", "3", fixture("cte_completo.xml"), "DACTE — CT-e 3", "<div class=\"dn\">"},
        {"XYZ", " 4 ", "<outro/>", "Documento  4", "<div class=\"gen\"><h2>Documento Fiscal"},
        {"NFSE", "1", fixture("nfse_completa.xml"), "DANFSe — NFS-e 1", "<div class=\"dfs\">"},
        {"NFE", "1", fixture("nfse_completa.xml"), "DANFE — NF-e 1", "<div class=\"gen\">"},
    };
    for (const auto& c : casos) {
        const std::string p = gerar_html_lote({{nota(c.modelo, c.numero), c.xml}});
        EXPECT_EQ(titulo(p), c.titulo) << c.titulo;
        const auto s = secoes(p);
        ASSERT_EQ(s.size(), 1u) << c.titulo;
        EXPECT_EQ(s[0].rfind(c.inicio, 0), 0u) << c.titulo << " " << s[0].substr(0, 60);
        EXPECT_EQ(p.find("<script>"), std::string::npos);
    }
    // A NF-e root in its namespace with a prefix still counts.
    const std::string prefixado = std::regex_replace(
        trocar_tudo(nfe, "xmlns=\"http://www.portalfiscal.inf.br/nfe\"", "xmlns:n=\"http://www.portalfiscal.inf.br/nfe\""),
        std::regex("<(/?)([A-Za-z])"), "<$1n:$2");
    // The default namespace is now bound to the prefix n, and the pattern put n: before opening
    // and closing names alike, so NFe became n:NFe. Calling _bloco_documento directly leaves the
    // surrounding page out of the check.
    EXPECT_EQ(_bloco_documento(nota("NFE", "1"), prefixado)[0].texto.rfind("<div class=\"dn\">", 0), 0u);
}

TEST(Lote, TextoHostilEmQualquerCampo) {
    Nota n = nota("NFE", "<b>1</b>");
    n.nome_prestador = "<script>alert('x')</script>";
    n.chave = "\"><img src=x>";
    const std::vector<ItemImpressao> itens = {
        {n, "não é xml"},
        {nota("NFE", "2"), fixture("nfe_completa.xml")},
        {nota("CTE", "3"), fixture("cte_completo.xml")},
        {nota("NFSE", "4"), fixture("nfse_hostil.xml")},
    };
    const std::string p = gerar_html_lote(itens);
    // Auto print is off here, so a script tag on the page could come only from the data.
    EXPECT_EQ(p.find("<script"), std::string::npos);
    EXPECT_EQ(p.find("<img"), std::string::npos);
    EXPECT_NE(p.find("<td class=\"r\">Número</td><td>&lt;b&gt;1&lt;/b&gt;</td>"), std::string::npos);
    // These three sequences would appear if escaped text were escaped again, a less-than sign
    // becoming &lt; and then &amp;lt;.
    EXPECT_EQ(p.find("&amp;amp;"), std::string::npos);
    EXPECT_EQ(p.find("&amp;lt;"), std::string::npos);
    EXPECT_EQ(p.find("&amp;quot;"), std::string::npos);
    EXPECT_NE(p.find("&lt;script&gt;alert(&#x27;x&#x27;)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(p.find("&quot;&gt;&lt;img src=x&gt;"), std::string::npos);
    EXPECT_NE(p.find("Alfa &amp; Filhos &lt;Ltda&gt;"), std::string::npos);
    EXPECT_NE(p.find("Transportes &lt;Alfa&gt; Ltda"), std::string::npos);
    // A one-row page escapes its title too.
    const std::string uma = gerar_html_lote({{n, ""}});
    EXPECT_EQ(titulo(uma), "DANFE — NF-e &lt;b&gt;1&lt;/b&gt;");
}

TEST(Lote, NfceImprimeOEspelhoQueNomeiaOModelo) {
    // The store files an NFC-e (model 65) as an NF-e; it has no DANFE here.
    const std::string nfe = fixture("nfe_completa.xml");
    // Guards the replacement below: without this tag in the fixture nothing would change, and the
    // page would still show a model 55 document.
    ASSERT_NE(nfe.find("<mod>55</mod>"), std::string::npos);
    const std::string nfce = trocar_tudo(nfe, "<mod>55</mod>", "<mod>65</mod>");
    const std::string p = gerar_html_lote({{nota("NFE", "1234"), nfce}});
    const auto s = secoes(p);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].rfind("<div class=\"gen\"><h2>NFC-e — Nota Fiscal de Consumidor Eletrônica (modelo 65)</h2>", 0),
              0u);
    EXPECT_EQ(s[0].find("resumo"), std::string::npos);
    EXPECT_EQ(s[0].find("DANFE"), std::string::npos);
    // The title follows the XML's model too: the same NFE row with a model 55 document would read
    // DANFE — NF-e 1234.
    EXPECT_EQ(titulo(p), "NFC-e 1234");
    // Model 55 keeps its DANFE.
    EXPECT_NE(secoes(gerar_html_lote({{nota("NFE", "1234"), nfe}}))[0].find("<div class=\"tt\">DANFE</div>"),
              std::string::npos);
}

TEST(Lote, DanfseLongaOcupaFolhasDeContinuacao) {
    const std::string p = gerar_html_lote({{nota("NFSE", "124"), nfse_descricao_longa(60)}});
    const auto s = secoes(p);
    ASSERT_GE(s.size(), 2u);
    EXPECT_NE(p.find(" \u2014 " + std::to_string(s.size()) + " folha(s)</span>"), std::string::npos);
    std::string todas;
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].rfind("<div class=\"dfs\"><div class=\"hd\">", 0), 0u);
        EXPECT_NE(s[i].find("<small>Folha " + std::to_string(i + 1) + "/" + std::to_string(s.size()) + "</small>"),
                  std::string::npos);
        todas += s[i];
    }
    // Each line once, in order; the stub only at the end.
    std::size_t pos = 0;
    for (int i = 1; i <= 60; ++i) {
        // The number is padded to two digits and closed by a blank, so 7 is sought as "Linha 07 "
        // and cannot match part of a longer number.
        const std::string linha = std::string("Linha ") + (i < 10 ? "0" : "") + std::to_string(i) + " ";
        EXPECT_EQ(contar(todas, linha), 1u) << linha;
        const auto q = todas.find(linha);
        // An absent line gives npos, which passes this comparison; the count above is what catches
        // it.
        EXPECT_GT(q, pos) << linha;
        pos = q;
    }
    EXPECT_EQ(contar(todas, "<div class=\"canhoto\">"), 1u);
    EXPECT_NE(s.back().find("<div class=\"canhoto\">"), std::string::npos);
    EXPECT_NE(s.back().find("VALOR TOTAL DA NFS-e"), std::string::npos);
}

namespace {

// A fiscal event's row (a CC-e here) prints as the event it is: its own
// simplified sheet naming it and quoting its text, never the NF-e summary's
// notice to acknowledge and download again.
TEST(Lote, EventoImprimeAFolhaDoEvento) {
    const std::string chave = "35240512345678000195550010000012341000012345";
    Nota n = nota("NFE", "1234");
    n.id_doc = chave + "_110110_1";
    // chave holds the event's id here, the key plus _110110_1, so the sheet has to cut the suffix
    // to show the bare key.
    n.chave = n.id_doc;
    n.tipo = "Evento 110110 \u2014 Carta de Correção";
    n.papel = "RECEBIDA";
    n.nome_prestador = "Distribuidora Exemplo Ltda";
    n.cnpj_prestador = "12345678000195";
    n.data_iso = "2024-05-18";
    const std::string xml =
        "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><evento><infEvento><chNFe>" + chave +
        "</chNFe><tpEvento>110110</tpEvento><detEvento><descEvento>Carta de Correcao</descEvento>"
        "<xCorrecao>Peso bruto correto: 12,5 kg</xCorrecao></detEvento></infEvento></evento></procEventoNFe>";
    const std::string pagina = gerar_html_lote({{n, xml}});
    EXPECT_EQ(pagina.find("baixe novamente"), std::string::npos);
    EXPECT_EQ(pagina.find("DANFE"), std::string::npos);
    EXPECT_NE(pagina.find("Evento 110110 \u2014 Carta de Correção (NF-e)"), std::string::npos);
    EXPECT_NE(pagina.find("Peso bruto correto: 12,5 kg"), std::string::npos);
    EXPECT_NE(pagina.find(chave + "<"), std::string::npos);  // the document's key, without the event's suffix
    EXPECT_EQ(titulo(pagina), "Evento 110110 \u2014 Carta de Correção 1234");
}

}  // namespace

// fins_das_partes takes the sheet count of each document and a limit, and returns for each part
// the index just past its last document: {70, 140} means documents 0 to 69 and 70 to 139.
// Documents are not cut, and an empty batch still gets one part, ending at 0.
TEST(PartesDoLote, FinsDasPartes) {
    using V = std::vector<std::size_t>;
    // Parts are evened out rather than filled: 300 single sheets need three parts at a limit of
    // 130, so the cuts fall at 100 sheets each instead of 130, 130 and 40. With {10, 200, 10} the
    // middle document passes the limit by itself, and its neighbours are not joined to it.
    const struct Caso {
        const char* nome;
        V folhas;
        std::size_t limite;
        V fins;
    } casos[] = {
        {"nada", {}, 130, {0}},
        {"cabe numa", {50, 50, 30}, 130, {3}},
        {"duas iguais, não uma cheia e um resto", V(140, 1), 130, {70, 140}},
        {"trezentas folhas: três de cem", V(300, 1), 130, {100, 200, 300}},
        {"documentos inteiros: 120 + 60 e não 60 + 60 + 60", {60, 60, 60}, 130, {2, 3}},
        {"um documento maior que o limite fica sozinho", {10, 200, 10}, 130, {1, 2, 3}},
        {"o maior no começo", {200, 5, 5}, 130, {1, 3}},
    };
    for (const auto& c : casos) EXPECT_EQ(fins_das_partes(c.folhas, c.limite), c.fins) << c.nome;
}

TEST(PartesDoLote, LoteLongoEmPartesQueLevamUmaAOutra) {
    std::vector<ItemImpressao> itens;
    // Empty XML gives a one-sheet mirror, so 140 documents make 140 sheets and split into 70 and
    // 70.
    for (int i = 1; i <= 140; ++i) itens.push_back({nota("NFE", std::to_string(i).c_str()), ""});
    std::vector<std::pair<std::size_t, std::size_t>> pedidos;
    // The callback supplies the file name of part k out of total, and that name goes into the
    // links. Its blank is what must turn into %20 there.
    const auto partes = gerar_partes_lote(itens, true, [&](std::size_t k, std::size_t total) {
        pedidos.emplace_back(k, total);
        return "lote x_parte_" + std::to_string(k) + ".html";
    });
    ASSERT_EQ(partes.size(), 2u);
    EXPECT_EQ(partes[0].primeiro, 1u);
    EXPECT_EQ(partes[0].ultimo, 70u);
    EXPECT_EQ(partes[1].primeiro, 71u);
    EXPECT_EQ(partes[1].ultimo, 140u);
    EXPECT_EQ(titulo(partes[0].html), "Impressão em lote (parte 1 de 2: documentos 1 a 70 de 140)");
    EXPECT_EQ(titulo(partes[1].html), "Impressão em lote (parte 2 de 2: documentos 71 a 140 de 140)");
    // Every sheet once, in the batch's order, each part counting its own.
    std::vector<std::string> juntas;
    for (const auto& p : partes) {
        const auto s = secoes(p.html);
        EXPECT_EQ(s.size(), p.folhas);
        EXPECT_NE(p.html.find(" \u2014 " + std::to_string(s.size()) + " folha(s)</span>"), std::string::npos);
        juntas.insert(juntas.end(), s.begin(), s.end());
        // Each part prints itself once opened.
        EXPECT_NE(p.html.find("window.print()},400)"), std::string::npos);
    }
    // Splitting must not alter a sheet: the sections of the parts joined in order equal those of
    // the same batch printed as one page.
    EXPECT_EQ(juntas, secoes(gerar_html_lote(itens)));
    // The first leads to the second and back, the name made a safe address.
    EXPECT_NE(partes[0].html.find("<a class=\"parte\" href=\"lote%20x_parte_2.html\">Próxima parte ▶</a>"),
              std::string::npos);
    EXPECT_EQ(partes[0].html.find("Parte anterior"), std::string::npos);
    EXPECT_NE(partes[1].html.find("<a class=\"parte\" href=\"lote%20x_parte_1.html\">◀ Parte anterior</a>"),
              std::string::npos);
    EXPECT_EQ(partes[1].html.find("Próxima parte"), std::string::npos);
    for (const auto& [k, total] : pedidos) EXPECT_EQ(total, 2u) << k;
}

// Two ways to end up with a single part: 130 one-sheet documents still fit the limit, and a lone
// document is kept whole even when its 9000 items run past it.
TEST(PartesDoLote, LoteCurtoOuUmDocumentoSoEUmaPaginaComoAntes) {
    std::vector<ItemImpressao> curto;
    for (int i = 1; i <= 130; ++i) curto.push_back({nota("NFE", std::to_string(i).c_str()), ""});
    const std::vector<ItemImpressao> longo = {{nota("NFE", "77"), nfe_com_itens(9000)}};
    for (const std::vector<ItemImpressao>* itens : std::array<const std::vector<ItemImpressao>*, 2>{&curto, &longo}) {
        bool nomeou = false;
        const auto partes = gerar_partes_lote(*itens, false, [&](std::size_t, std::size_t) {
            nomeou = true;
            return std::string("x.html");
        });
        ASSERT_EQ(partes.size(), 1u);
        EXPECT_FALSE(nomeou);
        EXPECT_EQ(partes[0].html, gerar_html_lote(*itens));
        EXPECT_EQ(partes[0].primeiro, 1u);
        EXPECT_EQ(partes[0].ultimo, itens->size());
        EXPECT_EQ(partes[0].folhas, secoes(partes[0].html).size());
    }
    // Confirms that the long document exceeds the limit, so it is one part because it cannot be
    // divided. An empty callback is enough, since a single part asks for no name.
    EXPECT_GT(gerar_partes_lote(longo, false, {})[0].folhas, FOLHAS_POR_PARTE);
}

TEST(PartesDoLote, NomeHostilNoLinkNaoSaiDoAtributoNemDaPasta) {
    danfse::Vizinhas v;
    v.anterior = "..";
    v.proxima = "a\"><script>x</script>/../b c.html";
    const std::string p = danfse::pagina("t", {}, "", false, v);
    EXPECT_EQ(p.find("<script>"), std::string::npos);
    EXPECT_NE(p.find("href=\"%2E.\""), std::string::npos);
    // Quote, angle brackets, blank and slashes are percent-encoded, so the text stays inside the
    // attribute, and the dots between the two %2F belong to one path segment.
    EXPECT_NE(p.find("href=\"a%22%3E%3Cscript%3Ex%3C%2Fscript%3E%2F..%2Fb%20c.html\""), std::string::npos);
}
