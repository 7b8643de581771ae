/*
 * Turns stored documents into printable HTML pages, one for the whole batch or several linked
 * ones. For each row, the root element of its XML, and the row's model where the root does not
 * settle it, picks the renderer that gives its sheets. The split needs every document's sheet
 * count, so all documents are rendered before the first page is built. Those sheets then move into
 * the page of their part, and nothing is rendered twice.
 */
#include "print/lote.hpp"
#include "print/lote_interno.hpp"

#include "print/danfe.hpp"
#include "print/acessores.hpp"
#include "print/danfse.hpp"
#include "print/pagina.hpp"
#include "base/texto.hpp"
#include "base/xml_leitor.hpp"

#include <algorithm>

namespace nfse_core {

namespace {

// The row's model in ASCII capitals, so "nfe" and "NFE" compare equal below; a row without one
// counts as "NFSE".
std::string modelo_de(const Nota& nota) {
    const std::string m = dorvalen::texto::maiusculas_ascii(texto_de(nota.modelo));
    return m.empty() ? std::string("NFSE") : m;
}

struct Raiz {
    std::string nome;
    bool nfce = false;  // an NF-e of model 65 (consumer NF-e)
};

// Empty or unparseable XML gives an empty name and `nfce` false, which matches no renderer in
// _bloco_documento and so ends in the mirror. The local name is taken, so a namespace prefix on
// the root makes no difference.
Raiz raiz_de(std::string_view xml) {
    if (xml.empty()) return {};
    auto doc = dorvalen::xml::Documento::ler_bytes(xml);
    if (!doc) return {};
    Raiz r{std::string(doc->raiz().nome_local())};
    r.nfce = danfse::_tf(danfse::_desc(doc->raiz(), "ide"), "mod") == "65";
    return r;
}

bool eh_nfe(const std::string& raiz) { return raiz == "nfeProc" || raiz == "NFe" || raiz == "procNFe"; }

}  // namespace

std::vector<danfse::Html> _bloco_documento(const Nota& nota, std::string_view xml_str) {
    // An event is no document: never a DANFE, never the summary's notice.
    if (eh_evento(nota)) return {danfse::corpo_evento(nota, xml_str)};
    // The model decides only for NFS-e: an NF-e or CT-e is known by its root whatever the row
    // says, and a row of model "NFE" with no XML gets the mirror.
    const std::string modelo = modelo_de(nota);
    const Raiz r = raiz_de(xml_str);
    const std::string& raiz = r.nome;
    // An NFC-e is not a DANFE's document: it gets the mirror, which names it.
    if (eh_nfe(raiz) && r.nfce) return {danfse::corpo_generico(nota, xml_str, "NFCE")};
    try {
        if (eh_nfe(raiz)) return danfe::corpo_danfe(xml_str);
        if (raiz == "cteProc" || raiz == "CTe" || raiz == "procCTe") return danfe::corpo_dacte(xml_str);
        if (modelo == "NFSE" && !raiz.empty()) return danfse::folhas_danfse(xml_str);
    } catch (...) {
        // A sheet that cannot be made gives way to the mirror, silently.
    }
    return {danfse::corpo_generico(nota, xml_str)};
}

namespace {

// An empty batch keeps the general title, as does one of two or more items. For a single item the
// XML's model 65 wins over the row's model, in step with the choice of sheet.
std::string titulo_lote(const std::vector<ItemImpressao>& itens) {
    std::string titulo = "Impressão em lote";
    if (itens.size() == 1 && eh_evento(itens[0].first)) {
        titulo = dorvalen::texto::strip(texto_de(itens[0].first.tipo) + " " + texto_de(itens[0].first.numero));
        if (titulo.empty()) titulo = "Evento";
    } else if (itens.size() == 1) {
        const Raiz r = raiz_de(itens[0].second);
        const std::string m = eh_nfe(r.nome) && r.nfce ? std::string("NFCE") : modelo_de(itens[0].first);
        const char* palavra = m == "NFCE"  ? "NFC-e"
                              : m == "NFSE" ? "DANFSe — NFS-e"
                              : m == "NFE" ? "DANFE — NF-e"
                              : m == "CTE" ? "DACTE — CT-e"
                                           : "Documento";
        titulo = dorvalen::texto::strip(std::string(palavra) + " " + texto_de(itens[0].first.numero));
    }
    return titulo;
}

std::string titulo_parte(std::size_t k, std::size_t total, const ParteLote& p, std::size_t documentos) {
    return "Impressão em lote (parte " + std::to_string(k) + " de " + std::to_string(total) + ": documentos " +
           std::to_string(p.primeiro) + " a " + std::to_string(p.ultimo) + " de " + std::to_string(documentos) + ")";
}

}  // namespace

// With sheets 50, 50, 20, 20, 20 and a limit of 130, plain filling gives parts of 120 and 40. The
// search finds 100 as the smallest capacity that still needs two parts, so the result is {2, 5}:
// 100 and 60 sheets.
std::vector<std::size_t> fins_das_partes(const std::vector<std::size_t>& folhas_por_documento, std::size_t limite) {
    // Filling each part up to `capacidade` gives the fewest parts for it; the
    // smallest capacity that needs no more parts than the limit itself
    // spreads the documents most evenly.
    const auto encher = [&](std::size_t capacidade) {
        std::vector<std::size_t> fins;
        std::size_t atual = 0;
        for (std::size_t i = 0; i < folhas_por_documento.size(); ++i) {
            // An empty part takes its next document whatever its length, so no document is refused
            // and no empty part is closed ahead of a long one.
            if (atual > 0 && atual + folhas_por_documento[i] > capacidade) {
                fins.push_back(i);
                atual = 0;
            }
            atual += folhas_por_documento[i];
        }
        // The last end is always the document count, so an empty batch yields {0}, one part with
        // no documents.
        fins.push_back(folhas_por_documento.size());
        return fins;
    };
    const std::size_t partes = encher(limite).size();
    // `alto` always meets the part count and everything below `baixo` fails it. Halving works
    // because a larger capacity never needs more parts.
    std::size_t baixo = 1, alto = std::max<std::size_t>(limite, 1);
    while (baixo < alto) {
        const std::size_t meio = baixo + (alto - baixo) / 2;
        if (encher(meio).size() <= partes)
            alto = meio;
        else
            baixo = meio + 1;
    }
    return encher(baixo);
}

std::string gerar_html_lote(const std::vector<ItemImpressao>& itens, bool imprimir_ao_abrir) {
    std::vector<danfse::Html> blocos;
    for (const auto& [nota, xml] : itens)
        for (auto& b : _bloco_documento(nota, xml)) blocos.push_back(std::move(b));
    return danfse::pagina(titulo_lote(itens), blocos, danfe::CSS, imprimir_ao_abrir);
}

std::vector<ParteLote> gerar_partes_lote(const std::vector<ItemImpressao>& itens, bool imprimir_ao_abrir,
                                         const NomeParte& nome_parte) {
    std::vector<std::vector<danfse::Html>> documentos;
    documentos.reserve(itens.size());
    std::vector<std::size_t> folhas;
    folhas.reserve(itens.size());
    for (const auto& [nota, xml] : itens) {
        documentos.push_back(_bloco_documento(nota, xml));
        folhas.push_back(documentos.back().size());
    }
    // A batch that fits (or one document) is one part: the page as
    // gerar_html_lote makes it, with no links.
    const std::vector<std::size_t> fins = fins_das_partes(folhas, FOLHAS_POR_PARTE);
    const std::size_t n = fins.size();
    std::vector<ParteLote> partes(n);
    // All names are set before any page is built, since page k links forward to part k + 1.
    if (n > 1)
        for (std::size_t k = 1; k <= n; ++k) partes[k - 1].nome = nome_parte(k, n);
    std::size_t inicio = 0;
    for (std::size_t k = 1; k <= n; ++k) {
        const std::size_t fim = fins[k - 1];
        ParteLote& p = partes[k - 1];
        // `inicio` counts from 0 and `fim` is one past the end, so ends {2, 5} read as documents 1
        // to 2 and 3 to 5. An empty batch shows 0 to 0.
        p.primeiro = fim > inicio ? inicio + 1 : 0;
        p.ultimo = fim;
        std::vector<danfse::Html> blocos;
        // The ranges do not overlap, so each document's sheets are moved out exactly once.
        for (std::size_t i = inicio; i < fim; ++i)
            for (auto& b : documentos[i]) blocos.push_back(std::move(b));
        p.folhas = blocos.size();
        danfse::Vizinhas vizinhas;
        if (k > 1) vizinhas.anterior = partes[k - 2].nome;
        if (k < n) vizinhas.proxima = partes[k].nome;
        const std::string titulo = n == 1 ? titulo_lote(itens) : titulo_parte(k, n, p, itens.size());
        p.html = danfse::pagina(titulo, blocos, danfe::CSS, imprimir_ao_abrir, vizinhas);
        inicio = fim;
    }
    return partes;
}

}  // namespace nfse_core
