/*
 * Turns the XML of a national NFS-e into printable HTML sheets, and a stored row into a one-page
 * mirror for other documents and for events. The NFS-e record is held twice, raw for measuring and
 * escaped for printing. Each part of the sheet becomes a block with an estimated height and a
 * function that draws it; impressao::distribuir spreads the blocks over sheets, and the headings
 * are added last, once the sheet count is known. Heights come from constants, so markup, constants
 * and style sheet must change together. The mirrors skip pagination and fill a table of label and
 * value pairs.
 */
#include "print/danfse.hpp"

#include <algorithm>
#include <memory>

#include "print/dados_nfse.hpp"
#include "print/medida.hpp"
#include "print/formatadores.hpp"
#include "print/formatadores_interno.hpp"
#include "print/pagina.hpp"
#include "print/pagina_interno.hpp"
#include "base/identificadores.hpp"
#include "base/texto.hpp"
#include "base/xml_leitor.hpp"
#include "store/busca_xml.hpp"

namespace danfse {

namespace {

// One cell of a section as data: its printed label, the key of its value in the record and its
// style class. The same list feeds secao, which draws it, and altura_secao, which measures it.
// `cls` matters to both, since "c2" to "c4" also set how many columns the cell takes. The pointers
// are not owned; the callers here pass string literals.
struct Celula {
    const char* rotulo;
    const char* chave;
    const char* cls;
};

// A value of the display copy: escaped once when the copy was made (and the
// record's `red` and `aliq_ibs` built from escaped pieces), so it is markup.
Html exibicao(const DadosNfse& v, const char* chave) { return Html::confiavel(v[chave].get<std::string>()); }

// `v` must be the display copy: exibicao marks its values as markup without escaping them, so the
// raw record would let text from the XML act as tags.
Html secao(std::string_view titulo, const DadosNfse& v, std::initializer_list<Celula> celulas,
           std::string_view classe = "sec") {
    Html r = "<div class=\"" + html(classe) + "\">" + _h(titulo);
    for (const auto& c : celulas) r += _c(c.rotulo, exibicao(v, c.chave), c.cls);
    r += "</div>";
    return r;
}

// Geometry of the sheet (mm and pt, as the style sheet sets it).
constexpr double COLUNA_MM = (196.0 - 0.53 - 2.4) / 4;  // one of the four grid columns
// The 0.26 added to a section's padding is counted once per section, not per row.
constexpr double PAD_CELULA = 1.2, PAD_SECAO = 1.2 + 0.26;
constexpr double PT_ROTULO = 6.6, PT_VALOR = 7.6, PT_INFO = 7.4;
// Points become millimetres by 25.4 / 72 after the line spacing of 1.18: a value line is 7.6 *
// 1.18 * 25.4 / 72, about 3.16 mm, and a label line about 2.75 mm.
constexpr double LINHA_ROTULO = PT_ROTULO * 1.18 * 25.4 / 72, LINHA_VALOR = PT_VALOR * 1.18 * 25.4 / 72,
                 LINHA_INFO = PT_INFO * 1.18 * 25.4 / 72;
// Has to match what cabecalho draws in folhas_danfse, because distribuir takes these 52.3 mm off
// every sheet. A taller heading with the old figure would push the last block past the page end.
constexpr double CABECALHO_MM = 14.1 + 38.2;  // heading and identification block
constexpr double CANHOTO_MM = 14.1, NAO_MM = 3.6;

// Height of one cell: padding, wrapped label lines and wrapped value lines. An empty value is
// measured as the dash that gets printed for it. With one line of each, a cell takes 1.2 + 2.75 +
// 3.16, about 7.11 mm.
double altura_celula(std::string_view rot, std::string_view val, int span) {
    const double w = COLUNA_MM * span - PAD_CELULA;
    return PAD_CELULA + (rot.empty() ? 0 : impressao::linhas(rot, w, PT_ROTULO, true) * LINHA_ROTULO) +
           impressao::linhas(val.empty() ? "-" : val, w, PT_VALOR) * LINHA_VALOR;
}

// Columns named by a style class: "c2" gives 2, and "" or an unknown class gives 1. The tests run
// left to right, so an empty string stops at its terminator and cls[1] is not read.
int span_de(const char* cls) { return cls[0] == 'c' && cls[1] >= '2' && cls[1] <= '4' ? cls[1] - '0' : 1; }

// Height of a section: its cells flow four columns to a row, the title first.
double altura_secao(std::string_view titulo, const DadosNfse& d, std::initializer_list<Celula> celulas) {
    double total = PAD_SECAO, linha = impressao::linhas(titulo, COLUNA_MM - PAD_CELULA, PT_VALOR, true) * LINHA_VALOR +
                                      PAD_CELULA;
    // The title fills the first column, so the cells start at the second. In the PRESTADOR section
    // three single cells complete row one; "p_nome" (two columns) gives 4 + 2 > 4 and opens row
    // two, which "p_mun" and "p_ibge_cep" fill; the remaining four cells, two columns each, make
    // rows three and four.
    int coluna = 1;
    for (const auto& c : celulas) {
        const int span = span_de(c.cls);
        // A cell that does not fit closes the current row, adding that row's height to the total,
        // and starts the next one at column 0. The columns left over stay blank, as in a grid that
        // does not backfill.
        if (coluna + span > 4) {
            total += linha;
            linha = 0;
            coluna = 0;
        }
        // A row is as tall as its tallest cell, so one wrapped address raises the whole row.
        linha = std::max(linha, altura_celula(c.rotulo, d[c.chave].get_ref<const std::string&>(), span));
        coluna += span;
    }
    // The last row is still open when the loop ends, so its height is added here.
    return total + linha;
}

// Replaces every `de` in `s` by `para`. The search resumes after the inserted text, so a `para`
// that contains `de` does not loop. `de` must not be empty, or find would keep matching and the
// loop would not end.
std::string trocar(std::string s, std::string_view de, std::string_view para) {
    for (std::size_t p = s.find(de); p != std::string::npos; p = s.find(de, p + para.size()))
        s.replace(p, de.size(), para);
    return s;
}

}  // namespace

// Joins the sheets with nothing between them; each is already a complete div.
Html corpo_danfse(std::string_view xml_str) {
    Html r;
    for (const auto& f : folhas_danfse(xml_str)) r += f;
    return r;
}

// Measures with `d` and prints with `v`. Mixing them up breaks the output: measuring `v` would
// count "&amp;" as five characters instead of one, and printing `d` would skip the escaping. The
// blocks are queued in printing order, since distribuir receives them as one list.
std::vector<Html> folhas_danfse(std::string_view xml_str) {
    const DadosNfse d = dados_nfse(xml_str);
    // Display copy: every text escaped once ("-" when blank). `red` and
    // `aliq_ibs` are built from already-escaped pieces by the record.
    DadosNfse v = d;
    for (auto& [k, val] : v.items()) {
        // The tem_* flags and the list under "info" are not strings and stay as they are. Escaping
        // the two named keys again would turn their "&amp;" into "&amp;amp;".
        if (!val.is_string() || k == "red" || k == "aliq_ibs") continue;
        val = _v(val.get_ref<const std::string&>());
    }
    auto s = [&](const char* k) { return exibicao(v, k); };
    // Drawn once from the raw key and reused by the heading of each sheet.
    const Html qr = Html::confiavel(_qr_svg(d["chave"].get_ref<const std::string&>()));

    // Heading and identification block; repeated on every sheet, which then
    // names its number under the title.
    auto cabecalho = [&](int folha, int total) {
        Html r = "<div class=\"hd\"><div class=\"logo\"><b>NFS-e</b><span>Nota Fiscal de<br>Serviço "
                        "eletrônica</span></div><div class=\"tit\">DANFSe v2.0<br>Documento Auxiliar da NFS-e";
        // A note that fits one page carries no sheet number.
        if (total > 1) r += "<br><small>Folha " + html(std::to_string(folha) + "/" + std::to_string(total)) + "</small>";
        r += "</div><div class=\"amb\">Município: ";
        r += s("municipio");
        r += "<br><small>Ambiente Gerador: ";
        r += s("amb_ger");
        r += "<br>Tipo de Ambiente: ";
        r += s("tp_amb");
        r += "</small></div></div>";

        r += "<div class=\"sec top\"><div style=\"display:grid;grid-template-columns:repeat(3,1fr)\">";
        r += _c("CHAVE DE ACESSO DA NFS-e", s("chave"), "c3");
        // The first entry spells out std::pair so that the element type of the list can be
        // deduced; the others convert to it.
        for (auto [rot, k] : {std::pair{"NÚMERO DA NFS-e", "n_nfse"}, {"COMPETÊNCIA DA NFS-e", "compet"},
                              {"DATA E HORA DA EMISSÃO DA NFS-e", "dh_nfse"}, {"NÚMERO DA DPS", "n_dps"},
                              {"SÉRIE DA DPS", "serie"}, {"DATA E HORA DA EMISSÃO DA DPS", "dh_dps"},
                              {"EMITENTE DA NFS-e", "emitente"}, {"SITUAÇÃO DA NFS-e", "situacao"},
                              {"FINALIDADE", "finalidade"}})
            r += _c(rot, s(k));
        r += "</div><div class=\"qr\">";
        r += qr;
        r += "<div>A autenticidade desta NFS-e pode ser verificada pela leitura deste\n    código QR ou pela consulta "
             "da chave de acesso no portal nacional da NFS-e</div></div></div>";
        return r;
    };

    std::vector<impressao::Bloco> blocos;
    // Queues a block that is not to be divided: its list of parts is empty, and its drawing
    // function ignores the range it is given and returns the whole markup. The markup is moved
    // into the function, so the caller's copy may go away.
    auto inteiro = [&](Html h, double altura) {
        blocos.push_back({altura, {}, [h = std::move(h)](std::size_t, std::size_t, bool) { return h; }});
    };
    // Draws from `val` but measures from `d`, with the same title and cell list, so that height
    // and markup describe the same section. `val` has to hold the same note as `d`.
    auto sec = [&](std::string_view titulo, const DadosNfse& val, std::initializer_list<Celula> celulas,
                   std::string_view classe = "sec") {
        inteiro(secao(titulo, val, celulas, classe), altura_secao(titulo, d, celulas));
    };

    sec("PRESTADOR / FORNECEDOR", v,
        {{"CNPJ / CPF / NIF", "p_doc", ""},
         {"Indicador Municipal (Inscrição)", "p_im", ""},
         {"Telefone", "p_fone", ""},
         {"Nome / Nome Empresarial", "p_nome", "c2"},
         {"Município / Sigla UF", "p_mun", ""},
         {"Código IBGE / CEP", "p_ibge_cep", ""},
         {"Endereço", "p_end", "c2"},
         {"E-mail", "p_email", "c2"},
         // Two columns each: the longest status and regime fit on one line.
         {"Simples Nacional na Data de Competência", "p_sn", "c2"},
         {"Regime de Apuração Tributária pelo SN", "p_regap", "c2"}});

    // The flag is read from the record rather than guessed from blank fields. Without a party, a
    // single line of the fixed height NAO_MM takes the section's place; the two parties below work
    // the same way.
    if (d["tem_toma"].get<bool>())
        sec("TOMADOR / ADQUIRENTE", v,
            {{"CNPJ / CPF / NIF", "t_doc", ""},
             {"Indicador Municipal (Inscrição)", "t_im", ""},
             {"Telefone", "t_fone", ""},
             {"Nome / Nome Empresarial", "t_nome", "c2"},
             {"Município / Sigla UF", "t_mun", ""},
             {"Código IBGE / CEP", "t_ibge_cep", ""},
             {"Endereço", "t_end", "c2"},
             {"E-mail", "t_email", "c2"}});
    else
        inteiro("<div class=\"nao\">TOMADOR / ADQUIRENTE NÃO IDENTIFICADO NA NFS-e</div>", NAO_MM);

    if (d["tem_dest"].get<bool>())
        sec("DESTINATÁRIO DA OPERAÇÃO", v,
            {{"CNPJ / CPF / NIF", "d_doc", ""}, {"Nome / Nome Empresarial", "d_nome", "c2"}});
    else
        inteiro("<div class=\"nao\" style=\"border:0\">DESTINATÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e</div>",
                NAO_MM);

    if (d["tem_interm"].get<bool>())
        sec("INTERMEDIÁRIO DA OPERAÇÃO", v,
            {{"CNPJ / CPF / NIF", "i_doc", ""},
             {"Indicador Municipal (Inscrição)", "i_im", ""},
             {"Nome / Nome Empresarial", "i_nome", ""}});
    else
        inteiro("<div class=\"nao\">INTERMEDIÁRIO DA OPERAÇÃO NÃO IDENTIFICADO NA NFS-e</div>", NAO_MM);

    // The description runs on over as many sheets as it needs, line by line.
    {
        const std::string& desc = d["desc"].get_ref<const std::string&>();
        // The lines are shared because the drawing function outlives these braces; it holds its
        // own pointer to them. The width is that of a cell spanning all four columns.
        auto linhas = std::make_shared<std::vector<impressao::LinhaTexto>>(
            impressao::quebrar(desc, 4 * COLUNA_MM - PAD_CELULA, PT_VALOR));
        impressao::Bloco b;
        // Height of everything but the description's own lines: paddings, two value lines, the
        // description's label and the first row, taken from the location cell. With one line each
        // for that cell's label and value, it comes to about 20.0 mm.
        b.fixo = PAD_SECAO + 2 * PAD_CELULA + 2 * LINHA_VALOR + LINHA_ROTULO +
                 altura_celula("Local da Prestação / Sigla UF / País", d["loc_prest"].get_ref<const std::string&>(), 1);
        // One part per wrapped line, so that a sheet may end between any two lines of the
        // description.
        b.partes.assign(linhas->size(), LINHA_VALOR);
        // Draws lines `ini` up to, but not including, `fim`. `v` and `s` are captured by
        // reference, so the blocks must not outlive this function; `linhas` is captured by value
        // because its own scope ends sooner.
        b.desenhar = [&, linhas](std::size_t ini, std::size_t fim, bool continua) {
            // When the whole description fits, the stored text is printed and the browser wraps
            // it. A piece is rebuilt from the measured lines instead and escaped here, since it
            // comes from the raw text. In both cases the breaks are put in after the escaping,
            // which would otherwise print "<br>" as text.
            const bool tudo = ini == 0 && fim == linhas->size();
            // Escaped first, so the only live tags are the line breaks.
            const Html texto = Html::confiavel(trocar(
                tudo ? v["desc"].get<std::string>() : _v(impressao::juntar(*linhas, ini, fim)), "\n", "<br>"));
            Html r = "<div class=\"sec\">";
            // A continuation carries only the description; the codes and the location stay on the
            // sheet where the section began.
            if (continua) {
                r += _h("SERVIÇO PRESTADO (continuação)");
                r += _c("Descrição do Serviço (continuação)", texto, "c4");
            } else {
                r += _h("SERVIÇO PRESTADO");
                r += _c("Código de Tributação Nacional/Municipal", s("c_trib"));
                r += _c("Código da NBS", s("c_nbs"));
                r += _c("Local da Prestação / Sigla UF / País", s("loc_prest"));
                r += "<div class=\"c c4 x trunc\">" + s("x_trib") + Html("</div>");
                // The label announces a continuation only if lines remain. With 100 lines cut
                // after 40, the call for 0 to 40 says so, and the call for 40 to 100 comes with
                // `continua` set and takes the branch above.
                r += _c(fim < linhas->size() ? "Descrição do Serviço (continua na folha seguinte)" : "Descrição do Serviço",
                        texto, "c4");
            }
            r += "</div>";
            return r;
        };
        blocos.push_back(std::move(b));
    }

    sec("TRIBUTAÇÃO MUNICIPAL (ISSQN)", v,
        {{"Tipo de Tributação do ISSQN", "trib_issqn", ""},
         {"Município / Sigla UF / País de Incidência do ISSQN", "mun_inc", "c2"},
         {"BC ISSQN", "bc_iss", ""},
         {"Alíquota Aplicada", "aliq", ""},
         {"Retenção do ISSQN", "ret_iss", ""},
         {"ISSQN Apurado", "v_iss", ""}});
    sec("TRIBUTAÇÃO FEDERAL (EXCETO CBS)", v,
        {{"IRRF", "irrf", ""},
         {"Contribuição Previdenciária - Retida", "cp", ""},
         {"Contribuições Sociais - Retidas", "csll", ""},
         {"PIS - Débito Apuração Própria", "pis", ""},
         {"COFINS - Débito Apuração Própria", "cofins", ""},
         {"Descrição Contrib. Sociais - Retidas", "desc_contrib", "c2"}});
    sec("TRIBUTAÇÃO IBS/CBS", v,
        {{"CST / cClassTrib", "cst", ""},
         {"Indicador de Operação / Código IBGE Incidência / Município Incidência / Sigla UF", "ind_op", "c2"},
         {"Exclusões e Reduções da Base de Cálculo", "excl", ""},
         {"Base de Cálculo Após Exclusões e Reduções", "bc_ibs", ""},
         {"Red. Alíquota IBS / Red. Alíquota CBS", "red", ""},
         {"Alíquota - IBS UF / IBS Mun", "aliq_ibs", ""},
         {"Alíq. Efetiva Municipal - IBS", "ef_mun", ""},
         {"Valor Apurado Municipal - IBS", "v_mun", ""},
         {"Alíq. Efetiva Estadual - IBS", "ef_uf", ""},
         {"Valor Apurado Estadual - IBS", "v_uf", ""},
         {"Valor Total Apurado - IBS", "v_ibs", ""},
         {"Alíquota - CBS", "aliq_cbs", ""},
         {"Alíquota Efetiva - CBS", "ef_cbs", ""},
         {"Valor Total Apurado - CBS", "v_cbs", ""}});
    sec("VALOR TOTAL DA NFS-e", v,
        {{"VALOR DA OPERAÇÃO / SERVIÇO", "v_serv", ""},
         {"Desconto Incondicionado", "d_incond", ""},
         {"Desconto Condicionado", "d_cond", ""},
         {"Total das Retenções (ISSQN / Federais)", "tot_ret", ""},
         {"VALOR LÍQUIDO DA NFS-e", "v_liq", ""},
         {"Total do IBS/CBS", "tot_ibscbs", ""},
         {"VALOR LÍQUIDO DA NFS-e + IBS/CBS", "liq_ibscbs", ""}},
        "sec gray");

    // Complementary information, cut between its lines where a sheet ends.
    {
        // A wrapped line together with the index in `textos` of the text it came from, which lets
        // a cut piece be put back into paragraphs.
        struct LinhaInfo {
            std::size_t paragrafo;
            impressao::LinhaTexto linha;
        };
        auto textos = std::make_shared<std::vector<std::string>>(d["info"].get<std::vector<std::string>>());
        auto linhas = std::make_shared<std::vector<LinhaInfo>>();
        impressao::Bloco b;
        // Title line, rule and spacing, about 6.62 mm, without any of the text.
        b.fixo = 1.6 + 0.26 + LINHA_VALOR + 1.6;
        for (std::size_t p = 0; p < textos->size(); ++p) {
            bool primeira = true;
            for (auto& l : impressao::quebrar((*textos)[p], 4 * COLUNA_MM, PT_INFO)) {
                linhas->push_back({p, std::move(l)});
                // The first line of each text also carries the 1.6 mm gap of its paragraph. A text
                // of three lines counts 4.68 + 3.08 + 3.08, about 10.84 mm.
                b.partes.push_back(LINHA_INFO + (primeira ? 1.6 : 0));
                primeira = false;
            }
        }
        b.desenhar = [textos, linhas](std::size_t ini, std::size_t fim, bool) {
            std::vector<std::string> pedacos;
            // As with the description, an uncut block uses the original texts, not the measured
            // lines.
            if (ini == 0 && fim == linhas->size()) {
                pedacos = *textos;
            } else {
                for (std::size_t i = ini; i < fim; ++i) {
                    // A new paragraph starts at each change of text, and also at the first line of
                    // the piece, even if the cut fell in the middle of a text. That guarantees
                    // that `pedacos` is not empty when back() is called below.
                    if (i == ini || (*linhas)[i].paragrafo != (*linhas)[i - 1].paragrafo) pedacos.emplace_back();
                    pedacos.back() += (*linhas)[i].linha.texto;
                    // Puts back a line break inside one text. None is added at the end of the
                    // piece or before another text, where the paragraph itself makes the break.
                    if ((*linhas)[i].linha.fim_paragrafo && i + 1 < fim &&
                        (*linhas)[i + 1].paragrafo == (*linhas)[i].paragrafo)
                        pedacos.back() += '\n';
                }
            }
            return "<div class=\"info\"><div class=\"h\">INFORMAÇÕES COMPLEMENTARES</div>" + _paragrafos(pedacos) +
                   Html("</div>");
        };
        blocos.push_back(std::move(b));
    }

    Html canhoto = "<div class=\"canhoto\"><div><div class=\"r\">DATA CIENTIFICAÇÃO:</div></div>"
                          "<div><div class=\"r\">IDENTIFICAÇÃO E ASSINATURA</div></div>"
                          "<div><div class=\"r\">N° NFS-e / CHAVE NFS-e</div><div class=\"x\">";
    canhoto += s("n_nfse") + " / " + s("chave");
    canhoto += "</div></div></div>";
    inteiro(std::move(canhoto), CANHOTO_MM);

    // The heading height is passed for the first sheet and for the later ones because the same
    // heading is repeated on each.
    const auto corpos = impressao::distribuir(blocos, impressao::ALTURA_FOLHA_MM, CABECALHO_MM, CABECALHO_MM);
    const int total = static_cast<int>(corpos.size());
    std::vector<Html> folhas;
    folhas.reserve(corpos.size());
    // The headings are built only here, as they print "Folha 1/3" and the total comes from the
    // distribution.
    for (int i = 0; i < total; ++i) folhas.push_back("<div class=\"dfs\">" + cabecalho(i + 1, total) + corpos[i] + "</div>");
    return folhas;
}

// An empty `modelo_doc` leaves the choice to the row's own model. The name is compared in upper
// case, and one that matches no entry gets the general title.
Html corpo_generico(const nfse_core::Nota& nota, std::string_view, std::string_view modelo_doc) {
    using nfse_core::texto_de;
    const std::string modelo =
        dorvalen::texto::maiusculas_ascii(modelo_doc.empty() ? texto_de(nota.modelo) : std::string(modelo_doc));
    const char* titulo = modelo == "NFCE"   ? "NFC-e — Nota Fiscal de Consumidor Eletrônica (modelo 65)"
                         : modelo == "NFE"  ? "NF-e — Nota Fiscal Eletrônica"
                         : modelo == "CTE"  ? "CT-e — Conhecimento de Transporte Eletrônico"
                         : modelo == "NFSE" ? "NFS-e — Nota Fiscal de Serviço Eletrônica"
                                            : "Documento Fiscal Eletrônico";
    // Formatted values come first, with the row's text as fallback: the ISO date before
    // data_emissao, the numeric amount before `valor`. data_iso is dereferenced only after
    // texto_de has given a non-empty text for it.
    const std::vector<ParEspelho> linhas = {
        {"Número", nota.numero},
        {"Data de emissão", !texto_de(nota.data_iso).empty() ? std::optional(_data(*nota.data_iso)) : nota.data_emissao},
        {"Emitente / Prestador", nota.nome_prestador},
        {"CNPJ/CPF emitente", _doc(texto_de(nota.cnpj_prestador))},
        {"CNPJ/CPF destinatário / tomador", _doc(texto_de(nota.cnpj_tomador))},
        {"Valor", nota.valor_num ? std::optional(_rs(nota.valor_num)) : nota.valor},
        {"Tipo", nota.papel},
        {"Chave de acesso", nota.chave},
    };
    Html r = "<div class=\"gen\"><h2>";
    r += html(titulo);
    r += "</h2><div class=\"sub\">Espelho simplificado — não substitui o documento auxiliar oficial.</div><table>";
    r += _linhas_espelho(linhas);
    r += "</table>";
    // Tests the name after the override, so an NF-e shown as "NFCE" does not get this notice.
    if (modelo == "NFE")
        r += "<div class=\"aviso\">Esta NF-e está só em <b>resumo</b>. Dê <b>Ciência</b> e baixe novamente para obter o "
             "XML completo e imprimir o DANFE.</div>";
    r += "</div>";
    return r;
}

namespace {

// What the event's XML says of itself, read from the event's own detail
// group (detEvento of an NF-e or CT-e event, the eNNNNNN group of an NFS-e
// event): its name and the words of who made it (the correction of a CC-e,
// the reason of a cancellation or a rejection), and the author's CNPJ/CPF.
// Outside that group a document holds the authoriser's answer, whose
// xMotivo is the service's status text, never the event's reason.
struct DizeresEvento {
    // A field stays empty when the XML does not give it, and corpo_evento then falls back on the
    // row.
    std::string nome, texto, autor;
};

// Accepts "e" followed by exactly six digits, as in "e101101". The length is tested first, so an
// empty name is not indexed.
bool grupo_nfse(std::string_view nome) {
    return nome.size() == 7 && nome[0] == 'e' &&
           std::all_of(nome.begin() + 1, nome.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads name, words and author separately, because they may stand in different places of the
// document. XML that cannot be read gives empty fields, not an error.
DizeresEvento dizeres_evento(std::string_view xml_str) {
    DizeresEvento r;
    const auto doc = dorvalen::xml::Documento::ler_bytes(xml_str);
    if (!doc) return r;
    const dorvalen::xml::Elemento raiz = doc->raiz();
    dorvalen::xml::Elemento grupo = raiz.achar("detEvento");
    if (!grupo)
        raiz.percorrer([&](const dorvalen::xml::Elemento& e) {
            // The callback returns true to go on and false once it has its group.
            if (!grupo_nfse(e.nome_local())) return true;
            grupo = e;
            return false;
        });
    const auto texto = [](const dorvalen::xml::Elemento& el, std::initializer_list<std::string_view> nomes) {
        // An element that was not found gives an empty text, so an absent group needs no test by
        // the caller.
        return el ? nfse_core::_acha_primeiro_texto(el, nomes).value_or("") : std::string();
    };
    r.nome = texto(grupo, {"descEvento", "xDesc"});
    if (r.nome.empty()) r.nome = texto(raiz, {"xEvento"});  // a summary (resEvento) names it so
    // Without a group the search covers the whole document, so it leaves out xMotivo and xObs,
    // which could there belong to an answer instead of the event.
    r.texto = grupo ? texto(grupo, {"xCorrecao", "xJust", "xMotivo", "xObs"}) : texto(raiz, {"xCorrecao", "xJust"});
    // Searched from the root because the author's number can stand beside the detail group, as in
    // an NF-e event, and not inside it.
    r.autor = texto(raiz, {"CNPJAutor", "CPFAutor", "CNPJ", "CPF"});
    return r;
}

}  // namespace

// Combines the row with what the XML says. The row's label is kept and completed, whereas for the
// author the XML wins over the row.
Html corpo_evento(const nfse_core::Nota& nota, std::string_view xml_str) {
    using nfse_core::texto_de;
    const std::string modelo = dorvalen::texto::maiusculas_ascii(texto_de(nota.modelo));
    // Any other model, an empty one included, is shown as NFS-e.
    const char* documento = modelo == "NFE" ? "NF-e" : modelo == "CTE" ? "CT-e" : "NFS-e";
    const DizeresEvento dizeres = dizeres_evento(xml_str);
    // The row's label names the event ("Evento 101101 — Cancelamento de
    // NFS-e"); one filed without its name takes the XML's.
    std::string evento = texto_de(nota.tipo);
    if (evento.empty()) evento = "Evento";
    // A dash in the label means that it already has a name, so the XML's is not appended a second
    // time.
    if (evento.find("\u2014") == std::string::npos && !dizeres.nome.empty()) evento += " \u2014 " + dizeres.nome;
    // The id is "<key>_<type>_<sequence>": the key is the document's.
    const std::string& id = texto_de(nota.chave).empty() ? texto_de(nota.id_doc) : texto_de(nota.chave);
    // Without an underscore find returns npos, and the whole id is taken as the key.
    const std::string chave_doc = id.substr(0, id.find('_'));
    // The row lends the name and CNPJ of the document's issuer: the author's
    // only when the event's XML names no other author. Without a name the
    // author is told by the CNPJ/CPF.
    const std::string& doc_linha = texto_de(nota.cnpj_prestador);
    // Both sides go through the same normalisation, so that a difference in punctuation alone does
    // not make two authors out of one.
    const bool autor_da_linha =
        dizeres.autor.empty() ||
        dorvalen::normalizar_identificador(dizeres.autor) == dorvalen::normalizar_identificador(doc_linha);
    const std::string doc_autor = dizeres.autor.empty() ? doc_linha : dizeres.autor;
    // If a recipient made the event, the row's name would be the issuer's and therefore wrong; the
    // name stays empty and the next line puts the recipient's formatted number in its place.
    std::string autor = autor_da_linha ? texto_de(nota.nome_prestador) : std::string();
    if (dorvalen::texto::em_branco(autor) && !doc_autor.empty()) autor = _doc(doc_autor);
    const std::vector<ParEspelho> linhas = {
        {"Evento", evento},
        {"Documento", std::string(documento) + (texto_de(nota.numero).empty() ? "" : " nº " + *nota.numero)},
        {"Data do evento", !texto_de(nota.data_iso).empty() ? std::optional(_data(*nota.data_iso)) : nota.data_emissao},
        {"Autor do evento", autor},
        {"CNPJ/CPF", _doc(doc_autor)},
        {"Texto do evento", dizeres.texto.empty() ? dizeres.nome : dizeres.texto},
        {"Chave do documento", chave_doc},
    };
    Html r = "<div class=\"gen\"><h2>";
    // The event's name may come from the XML, so the title is escaped as one text.
    r += html(evento + " (" + documento + ")");
    r += "</h2><div class=\"sub\">Espelho simplificado de um evento fiscal — não é o documento.</div><table>";
    r += _linhas_espelho(linhas);
    r += "</table></div>";
    return r;
}

}  // namespace danfse
