#pragma once
// Helpers of the print tests: a private temporary folder, fixtures, and the
// outside readers (rsvg-convert, zbarimg) that decode drawn codes back.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "print/html.hpp"
#include "store/nota.hpp"

namespace teste_impressao {

// The sheets' markup as plain text, for searching in assertions.
inline std::vector<std::string> textos(const std::vector<danfse::Html>& folhas) {
    std::vector<std::string> r;
    r.reserve(folhas.size());
    for (const auto& f : folhas) r.push_back(f.texto);
    return r;
}

inline std::string ler_arquivo(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string fixture(const std::string& nome) {
    return ler_arquivo(std::filesystem::path(DORVALEN_FIXTURES) / "print" / nome);
}
inline std::string fixture_eventos(const std::string& nome) {
    return ler_arquivo(std::filesystem::path(DORVALEN_FIXTURES) / "eventos" / nome);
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

inline std::size_t contar(const std::string& s, const std::string& sub) {
    std::size_t n = 0;
    for (auto p = s.find(sub); p != std::string::npos; p = s.find(sub, p + 1)) ++n;
    return n;
}

// Names of the elements a piece of HTML opens.
inline std::set<std::string> tags(const std::string& html) {
    std::set<std::string> r;
    const std::regex t("<([A-Za-z][A-Za-z0-9]*)");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), t); it != std::sregex_iterator(); ++it)
        r.insert((*it)[1]);
    return r;
}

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

namespace teste_impressao {

// An NF-e with `n` items (codes "I0001"…, descriptions of `tamanho_desc`
// characters) in the test environment when `tp_amb` is "2".
inline std::string nfe_com_itens(int n, const std::string& tp_amb = "1", std::size_t tamanho_desc = 30) {
    std::string x = "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe "
                    "Id=\"NFe35240512345678000195550010000000771000000771\"><ide><natOp>Venda</natOp><serie>1</serie>"
                    "<nNF>77</nNF><dhEmi>2024-05-02T10:20:30-03:00</dhEmi><tpNF>1</tpNF><tpAmb>" +
                    tp_amb +
                    "</tpAmb></ide><emit><CNPJ>12345678000195</CNPJ><xNome>Emitente de Teste</xNome></emit>";
    for (int i = 1; i <= n; ++i) {
        char cod[16];
        std::snprintf(cod, sizeof cod, "I%04d", i);
        // Words as a real description has them, so the browser wraps as the estimate expects.
        static const char* palavras[] = {"parafuso", "sextavado", "zincado", "M8", "arruela", "lisa", "porca",
                                         "inox", "caixa", "com", "100", "peças"};
        std::string desc = std::string("Item ") + cod;
        for (int k = 0; desc.size() < tamanho_desc; ++k) desc += std::string(" ") + palavras[(i + k) % 12];
        x += std::string("<det nItem=\"") + std::to_string(i) + "\"><prod><cProd>" + cod + "</cProd><xProd>" +
             desc.substr(0, tamanho_desc) + "</xProd><qCom>1</qCom><vUnCom>2.5</vUnCom><vProd>2.50</vProd></prod></det>";
    }
    x += "<total><ICMSTot><vNF>" + std::to_string(n) + ".00</vNF></ICMSTot></total></infNFe></NFe></nfeProc>";
    return x;
}

}  // namespace teste_impressao

namespace teste_impressao {

// The national NFS-e fixture with a service description of `linhas` lines
// ("Linha 01 …"), as long notes of maintenance contracts have them.
inline std::string nfse_descricao_longa(int linhas) {
    std::string desc;
    for (int i = 1; i <= linhas; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "%02d", i);
        desc += std::string(i > 1 ? "\n" : "") + "Linha " + n +
                " - manutenção preventiva do equipamento de climatização, troca de filtros e limpeza";
    }
    std::string x = fixture("nfse_completa.xml");
    const auto a = x.find("<xDescServ>") + 11;
    return x.replace(a, x.find("</xDescServ>") - a, desc);
}

// The CT-e fixture carrying `n` NF-e ("DOC0001"… as the series/number of
// each, so a reader of the page can find every one).
inline std::string cte_com_documentos(int n, const std::string& tp_amb = "1") {
    std::string docs;
    for (int i = 1; i <= n; ++i) {
        char nd[16];
        std::snprintf(nd, sizeof nd, "DOC%04d", i);
        docs += std::string("<infNF><serie>1</serie><nDoc>") + nd + "</nDoc></infNF>";
    }
    std::string x = fixture("cte_completo.xml");
    const auto a = x.find("<infDoc>") + 8;
    x.replace(a, x.find("</infDoc>") - a, docs);
    return trocar_tudo(x, "<tpAmb>1</tpAmb>", "<tpAmb>" + tp_amb + "</tpAmb>");
}

// The NF-e fixture whose complementary text has `partes` parts separated by
// ";" ("Obs 01 …"), each a line of its own on the sheet.
inline std::string nfe_complemento_longo(int partes) {
    std::string t;
    for (int i = 1; i <= partes; ++i) {
        char n[16];
        std::snprintf(n, sizeof n, "%02d", i);
        t += std::string(i > 1 ? ";" : "") + "Obs " + n + " pedido do cliente conferido no recebimento";
    }
    std::string x = fixture("nfe_completa.xml");
    const auto a = x.find("<infCpl>") + 8;
    return x.replace(a, x.find("</infCpl>") - a, t);
}

}  // namespace teste_impressao

namespace teste_impressao {

// A sheet's first Code 128 drawing (class "bc") as zbarimg reads it, on a
// white field at `escala` pixels a module. Nothing when the readers are
// missing, the sheet has no such drawing or nothing was read.
inline std::optional<std::string> ler_codigo_de_barras(const std::string& folha, double escala = 3) {
    const auto ini = folha.find("<svg class=\"bc\"");
    if (ini == std::string::npos) return std::nullopt;
    std::string svg = folha.substr(ini, folha.find("</svg>", ini) + 6 - ini);
    std::smatch m;
    if (!std::regex_search(svg, m, std::regex("viewBox=\"-10 0 (\\d+) 10\""))) return std::nullopt;
    const double largura = std::stod(m[1]);
    svg = std::regex_replace(svg, std::regex(" style=\"[^\"]*\"| class=\"bc\"| xmlns=\"[^\"]*\""), "");
    svg =
        trocar_tudo(svg, "viewBox=\"-10 0", "width=\"" + std::to_string(largura) + "\" height=\"40\" viewBox=\"-10 0");
    return decodificar_svg(svg, largura, 40, 10, escala, "code128");
}

// What zbarimg reads from the first QR code drawn after `marca` in a sheet's
// markup. Nothing when the readers are missing or there is no such code.
inline std::optional<std::string> ler_qr(const std::string& folha, const std::string& marca) {
    const auto m0 = folha.find(marca);
    const auto ini = m0 == std::string::npos ? m0 : folha.find("<svg ", m0);
    if (ini == std::string::npos) return std::nullopt;
    const std::string svg = folha.substr(ini, folha.find("</svg>", ini) + 6 - ini);
    std::smatch m;
    if (!std::regex_search(svg, m, std::regex("viewBox=\"0 0 (\\d+)"))) return std::nullopt;
    const double lado = std::stod(m[1]);
    return decodificar_svg(svg, lado, lado, 8, 4, "qrcode");
}

// Documents of firms whose CNPJs have letters (12ABC34501DE35 is the
// Receita Federal's example), made from the fixtures: issuer, parties and
// the keys that carry the issuer's CNPJ, their check digits worked out by
// the character values (ASCII minus 48).
inline const std::string CNPJ_LETRAS = "12ABC34501DE35";
inline const std::string CHAVE_NFE_LETRAS = "26180812ABC34501DE35550010000016871922133317";
inline const std::string CHAVE_CTE_LETRAS = "352405ZX987654000192570010000012341000012343";
inline const std::string CHAVE_NFSE_LETRAS = "35503082212ABC34501DE35000000000000124010000000008";

// The NF-e fixture issued by 12ABC34501DE35 to A1B2C3D4E5F668, number 1687
// as its key says.
inline std::string nfe_com_letras() {
    std::string x =
        trocar_tudo(fixture("nfe_completa.xml"), "35240512345678000195550010000012341000012345", CHAVE_NFE_LETRAS);
    x = trocar_tudo(x, "<CNPJ>12345678000195</CNPJ>", "<CNPJ>" + CNPJ_LETRAS + "</CNPJ>");
    x = trocar_tudo(x, "<CNPJ>98765432000110</CNPJ>", "<CNPJ>A1B2C3D4E5F668</CNPJ>");
    return trocar_tudo(x, "<nNF>1234</nNF>", "<nNF>1687</nNF>");
}

// The CT-e fixture issued by ZX987654000192, from AB123CD4567811 to
// 98765432000Q07, carrying the NF-e of nfe_com_letras().
inline std::string cte_com_letras() {
    std::string x =
        trocar_tudo(fixture("cte_completo.xml"), "35240512345678000195570010000012341000012345", CHAVE_CTE_LETRAS);
    x = trocar_tudo(x, "<CNPJ>12345678000195</CNPJ>", "<CNPJ>ZX987654000192</CNPJ>");
    x = trocar_tudo(x, "<CNPJ>22333444000155</CNPJ>", "<CNPJ>AB123CD4567811</CNPJ>");
    x = trocar_tudo(x, "<CNPJ>33444555000166</CNPJ>", "<CNPJ>98765432000Q07</CNPJ>");
    return trocar_tudo(x, "<chave>35240598765432000110550010000000011000000015</chave>",
                       "<chave>" + CHAVE_NFE_LETRAS + "</chave>");
}

// The NFS-e fixture of provider 12ABC34501DE35 to taker A1B2C3D4E5F668
// through 98765432000Q07.
inline std::string nfse_com_letras() {
    std::string x = trocar_tudo(fixture("nfse_completa.xml"), "35503082212345678000195000000000000124010000000001",
                                CHAVE_NFSE_LETRAS);
    x = trocar_tudo(x, "<CNPJ>12345678000195</CNPJ>", "<CNPJ>" + CNPJ_LETRAS + "</CNPJ>");
    x = trocar_tudo(x, "<CPF>12345678909</CPF>", "<CNPJ>A1B2C3D4E5F668</CNPJ>");
    return trocar_tudo(x, "<CNPJ>98765432000110</CNPJ>", "<CNPJ>98765432000Q07</CNPJ>");
}

}  // namespace teste_impressao

namespace teste_impressao {

// A national NFS-e cancellation as the national environment distributes it:
// the authoriser's envelope around the author's request, whose group e101101
// names the event and gives the reason.
inline std::string evento_cancelamento_nfse(const std::string& autor = "<CNPJAutor>12345678000195</CNPJAutor>") {
    return "<evento xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.00\"><infEvento "
           "Id=\"EVT35503082212345678000195000000000000124010000000001101101001\"><verAplic>SefinNac_1.0</verAplic>"
           "<ambGer>2</ambGer><nSeqEvento>1</nSeqEvento><dhProc>2024-06-03T10:00:05-03:00</dhProc><nDFe>9</nDFe>"
           "<pedRegEvento versao=\"1.00\"><infPedReg Id=\"PRE35503082212345678000195000000000000124010000000001101101"
           "\"><tpAmb>2</tpAmb><verAplic>Emissor</verAplic><dhEvento>2024-06-03T10:00:00-03:00</dhEvento>" +
           autor +
           "<chNFSe>35503082212345678000195000000000000124010000000001</chNFSe><nPedRegEvento>1</nPedRegEvento>"
           "<e101101><xDesc>Cancelamento de NFS-e</xDesc><cMotivo>1</cMotivo><xMotivo>Erro na emissao da nota "
           "fiscal</xMotivo></e101101></infPedReg></pedRegEvento></infEvento></evento>";
}

// An NF-e event with the authoriser's answer: the author's CNPJ (`autor`,
// none when empty) and the event's detail group `detalhe`.
inline std::string evento_nfe(const std::string& autor, const std::string& tipo, const std::string& detalhe) {
    const std::string chave = "35240512345678000195550010000012341000012345";
    return "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><evento versao=\"1.00\">"
           "<infEvento Id=\"ID" + tipo + chave + "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb>" +
           (autor.empty() ? std::string() : "<CNPJ>" + autor + "</CNPJ>") + "<chNFe>" + chave +
           "</chNFe><dhEvento>2024-05-18T09:00:00-03:00</dhEvento><tpEvento>" + tipo +
           "</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">" + detalhe +
           "</detEvento></infEvento></evento><retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><cStat>135</cStat>"
           "<xMotivo>Evento registrado e vinculado a NF-e</xMotivo><chNFe>" + chave + "</chNFe><tpEvento>" + tipo +
           "</tpEvento></infEvento></retEvento></procEventoNFe>";
}

// The row the store files for an event whose document it does not hold:
// the event's label, the document's key with the event's suffix, the
// author's CNPJ and no name.
inline nfse_core::Nota linha_de_evento(const char* modelo, const std::string& chave, const std::string& tipo,
                                       const std::string& rotulo, const std::string& autor) {
    nfse_core::Nota n;
    n.modelo = modelo;
    n.tipo = rotulo;
    n.chave = chave + "_" + tipo + "_1";
    n.id_doc = n.chave;
    n.cnpj_prestador = autor;
    n.papel = "OUTRO";
    n.data_iso = "2024-06-03";
    return n;
}

}  // namespace teste_impressao

namespace teste_impressao {

// A billing group of `n` instalments ("D01"…, one due date a month); the
// empty text for none.
inline std::string cobranca(int n) {
    std::string dups;
    for (int i = 1; i <= n; ++i) {
        char b[160];
        std::snprintf(b, sizeof b, "<dup><nDup>D%02d</nDup><dVenc>2024-%02d-15</dVenc><vDup>%d.50</vDup></dup>", i,
                      (i - 1) % 12 + 1, 1000 + i);
        dups += b;
    }
    return n > 0 ? "<cobr>" + dups + "</cobr>" : std::string();
}

// The NF-e fixture with `n` instalments in place of its own; with `n` 0,
// only its payments.
inline std::string nfe_com_duplicatas(int n) {
    std::string x = fixture("nfe_completa.xml");
    const auto a = x.find("<cobr>"), b = x.find("</cobr>") + 7;
    return x.replace(a, b - a, cobranca(n));
}

// The NFS-e fixture as the national environment issues notes: CST,
// cClassTrib and cIndOp only in the DPS's IBSCBS group (000, 000001,
// 100301), the provider's phone with the country code.
inline std::string nfse_ibscbs_na_dps() {
    std::string x = fixture("nfse_completa.xml");
    for (const char* s : {"<cIndOp>020101</cIndOp>", "<CST>000</CST><cClassTrib>000001</cClassTrib>"})
        x = trocar_tudo(x, s, "");
    x = trocar_tudo(x, "<cIndOp>999999</cIndOp>", "<cIndOp>100301</cIndOp>");
    x = trocar_tudo(x, "<CST>410</CST>", "<CST>000</CST>");
    return trocar_tudo(x, "<fone>1130001234</fone>", "<fone>+55 11 98765-4321</fone>");
}

}  // namespace teste_impressao
