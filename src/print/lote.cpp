#include "print/lote.hpp"
#include "print/lote_interno.hpp"

#include "print/danfe.hpp"
#include "print/acessores.hpp"
#include "print/danfse.hpp"
#include "print/pagina.hpp"
#include "base/texto.hpp"
#include "base/xml_leitor.hpp"

namespace nfse_core {

namespace {

std::string modelo_de(const Nota& nota) {
    const std::string m = dorvalen::texto::maiusculas_ascii(texto_de(nota.modelo));
    return m.empty() ? std::string("NFSE") : m;
}

struct Raiz {
    std::string nome;
    bool nfce = false;  // an NF-e of model 65 (consumer NF-e)
};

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

std::string gerar_html_lote(const std::vector<ItemImpressao>& itens, bool imprimir_ao_abrir) {
    std::vector<danfse::Html> blocos;
    for (const auto& [nota, xml] : itens)
        for (auto& b : _bloco_documento(nota, xml)) blocos.push_back(std::move(b));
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
    return danfse::pagina(titulo, blocos, danfe::CSS, imprimir_ao_abrir);
}

}  // namespace nfse_core
