#pragma once
// ---------------------------------------------------------------------------
// NOT CALLED BY THE PROGRAM. These standalone single-document pages belong to
// the core module's library surface; the document browser prints through
// print/lote.hpp and never reaches anything in print/avulsas/. Kept, tested,
// and free to drift in look from the batch sheets.
// ---------------------------------------------------------------------------
// The core module's own single-document print pages: a page frame with its
// style sheet, a generic page for any stored document, a simplified DANFE and
// a simplified DANFSe with a Code 128 bar code, and the small XML accessors
// and money text they read documents with. They are library functions of the
// core module, independent of the batch print page of the document browser
// (whose sheets look different); nothing here keeps state or touches a file.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/formatadores.hpp"
#include "store/nota.hpp"
#include "base/xml_leitor.hpp"

namespace nfse_core {

using dorvalen::xml::Elemento;

// ---- accessors and money text ---------------------------------------------

// First element of `root`'s subtree (`root` itself first, document order)
// whose local name is exactly `nome`; a null element when none.
Elemento _bloco(const Elemento& root, std::string_view nome);

// Stripped text of the first non-blank element named `tag` at any depth in
// `elem` (itself included); `d` when `elem` is null or there is none.
std::string _tt(const Elemento& elem, std::string_view tag, std::string_view d = "");

// An amount as written in the XML (1234.5 or 1.234,5) as Brazilian money text
// without currency sign (1.234,50; an amount that rounds to zero is 0,00,
// without a sign); a text that is no number comes back unchanged; nothing or
// the empty text gives the empty text. Not escaped.
std::string _mny(TextoOpcional x);

// ---- page frame and generic page ------------------------------------------

// Page style sheet: frame rules and the sheet rules of the standalone DANFE
// and DANFSe. Begins with a line break, one rule line per line.
extern const std::string_view CSS_DOC;

// A complete page: escaped title in the head and the print bar, `corpo`
// (trusted markup) in the sheet area, then the escaped XML in a folding
// block, or "(XML não disponível)" when there is none.
std::string _pagina(std::string_view titulo, std::string_view corpo, TextoOpcional xml_str);

// The sheet rules of CSS_DOC alone (17 lines, no line break at either end).
std::string _css_danfe_nfe();

// What the generic page reads from the XML beyond the stored row.
struct CamposVisuais {
    std::string nome_tomador;
    std::string desc;
    std::string municipio;
    std::vector<std::pair<std::string, std::string>> valores;  // (label, value as written)
    bool operator==(const CamposVisuais&) const = default;
};

// Never fails: text that is not XML (or nothing) gives the empty record.
CamposVisuais _campos_visuais(TextoOpcional xml_str);

// The generic page of one stored document.
std::string _html_generico(const Nota& nota, TextoOpcional xml_str = "");

// ---- standalone DANFE -----------------------------------------------------

struct ItemNfeBasico {
    std::string cod, desc, ncm, cfop, un, qtd, vun, vprod, vbc, vicms, picms;
    bool operator==(const ItemNfeBasico&) const = default;
};

struct DadosNfeBasicos {
    std::string natOp, serie, nNF, tpNF;
    std::string emit_nome, emit_doc, emit_ie, emit_fone, emit_lgr, emit_nro, emit_bairro, emit_mun, emit_uf,
        emit_cep;
    std::string dest_nome, dest_doc, dest_ie, dest_lgr, dest_nro, dest_bairro, dest_mun, dest_uf, dest_cep;
    std::string vBC, vICMS, vBCST, vST, vProd, vFrete, vSeg, vDesc, vOutro, vIPI, vNF;
    std::string transp, infCpl;
    std::vector<ItemNfeBasico> itens;
    bool operator==(const DadosNfeBasicos&) const = default;
};

// Throws danfse::ErroXml (the reader's message) for text that is not XML;
// any well-formed document gives a record (empty texts where nothing is found).
DadosNfeBasicos _dados_nfe(std::string_view xml_str);
// The sheet: a line break, then one div of class "doc". Only the row's
// `chave` is read.
std::string _corpo_danfe(const Nota& nota, std::string_view xml_str);
// _pagina("DANFE", sheet, xml_str).
std::string _html_danfe(const Nota& nota, std::string_view xml_str);

// ---- standalone DANFSe and its bar code -----------------------------------

struct DadosNfseBasicos {
    std::string num, chave, dh, compet, mun, prest_nome, prest_doc, toma_nome, toma_doc, desc;
    std::string vServ, vLiq, vISS, pAliq, vBC, vDed, trib;
    bool operator==(const DadosNfseBasicos&) const = default;
};

// Throws danfse::ErroXml for text that is not XML; no check of the kind.
DadosNfseBasicos _dados_nfse(std::string_view xml_str);
// The page titled "DANFSe — NFS-e " + number.
std::string _html_danfse(const Nota& nota, std::string_view xml_str);

// Code 128 of the access key in `numero` (danfe::valores_128c: code set C,
// and B where a CNPJ's letters stand) as one SVG element: `mod` user units
// per module, bars `altura` high, no quiet zone; the empty text when
// `numero` holds no digit nor key. Draws from the project's one pattern table.
std::string _barcode128c_svg(TextoOpcional numero, double altura = 50, double mod = 1.5);

}  // namespace nfse_core
