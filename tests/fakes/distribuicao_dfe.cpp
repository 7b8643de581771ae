/*
 * Plays a SOAP service that hands out fiscal documents by NSU, and builds the sample XML that
 * tests put in it. Documents go into a queue per party, compressed and encoded when queued, so
 * atender only copies the stored text into the envelope. A request is checked for form,
 * environment and party, then for a repeated empty query, and only then is the queue read. That
 * repeat check depends on ultimo_137_, which carries state from one request to the next, so the
 * order in which a test sends its requests changes the answers.
 */
#include "fakes/distribuicao_dfe.hpp"

#include <charconv>

#include "store/busca_xml.hpp"
#include "base/xml_leitor.hpp"

namespace dorvalen::fakes {

namespace {

// Pads with zeros to 15 digits, so 42 becomes 000000000000042; a longer number is left whole.
std::string nsu15(std::int64_t n) {
    std::string s = std::to_string(n);
    if (s.size() < 15) s.insert(0, 15 - s.size(), '0');
    return s;
}

// The whole text must be a number: 000000000000050 gives 50, while empty text, 12x or an overflow
// gives -1.
std::int64_t ler_nsu(const std::string& s) {
    std::int64_t n = -1;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return (ec == std::errc() && p == s.data() + s.size()) ? n : -1;
}

struct PedidoDist {
    std::string tp_amb, c_uf, doc;
    std::int64_t ult = -1;
};

// Only unreadable XML or a missing distDFeInt gives nullopt. Absent fields become empty text, or
// -1 for ult, and are left for atender to refuse. CNPJ wins over CPF when both are there.
std::optional<PedidoDist> ler_pedido(const std::string& corpo) {
    auto d = xml::Documento::ler(corpo);
    if (!d) return std::nullopt;
    auto dist = d->raiz().achar("distDFeInt");
    if (!dist) return std::nullopt;
    PedidoDist p;
    p.tp_amb = nfse_core::_acha_texto(dist, "tpAmb").value_or("");
    p.c_uf = nfse_core::_acha_texto(dist, "cUFAutor").value_or("");
    p.doc = nfse_core::_acha_texto(dist, "CNPJ").value_or(nfse_core::_acha_texto(dist, "CPF").value_or(""));
    p.ult = ler_nsu(nfse_core::_acha_texto(dist, "ultNSU").value_or(""));
    return p;
}

// Rejections also travel with HTTP status 200; the outcome is in cStat.
RespostaFalsa soap(const std::string& corpo) {
    return {.status = 200, .corpo = corpo, .content_type = "application/soap+xml; charset=utf-8"};
}

}  // namespace

// An absent ult or max leaves its element out, an entry without an NSU loses just the attribute,
// and an empty docs drops the whole loteDistDFeInt. Texts are pasted in unescaped, so they must
// already be valid XML.
std::string resposta_dist(const std::string& c_stat, const std::string& x_motivo, std::optional<std::int64_t> ult,
                          std::optional<std::int64_t> max, const std::vector<DocZipFalso>& docs) {
    std::string lote;
    if (!docs.empty()) {
        lote = "<loteDistDFeInt>";
        for (const auto& d : docs) {
            lote += "<docZip";
            if (d.nsu) lote += " NSU=\"" + nsu15(*d.nsu) + "\"";
            lote += " schema=\"" + d.schema + "\">" + d.conteudo + "</docZip>";
        }
        lote += "</loteDistDFeInt>";
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
           "<nfeDistDFeInteresseResponse xmlns=\"http://www.portalfiscal.inf.br/nfe/wsdl/NFeDistribuicaoDFe\">"
           "<nfeDistDFeInteresseResult><retDistDFeInt xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\">"
           "<tpAmb>1</tpAmb><verAplic>FAKE</verAplic><cStat>" + c_stat + "</cStat><xMotivo>" + x_motivo +
           "</xMotivo><dhResp>2026-03-05T14:07:09-03:00</dhResp>" +
           (ult ? "<ultNSU>" + nsu15(*ult) + "</ultNSU>" : std::string()) +
           (max ? "<maxNSU>" + nsu15(*max) + "</maxNSU>" : std::string()) + lote +
           "</retDistDFeInt></nfeDistDFeInteresseResult></nfeDistDFeInteresseResponse></soap:Body></soap:Envelope>";
}

// The issuer's CNPJ is cut from the access key, 14 digits from position 6, so the two agree. A key
// shorter than 6 characters makes substr throw std::out_of_range.
std::string xml_res_nfe(const std::string& chave, const std::string& nome_emitente) {
    return "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><chNFe>" + chave +
           "</chNFe><CNPJ>" + chave.substr(6, 14) + "</CNPJ><xNome>" + nome_emitente +
           "</xNome><dhEmi>2026-03-01T10:00:00-03:00</dhEmi><vNF>100.00</vNF><cSitNFe>1</cSitNFe></resNFe>";
}

// The document number also comes from the key, the 9 digits from position 25 with their leading
// zeros, so the key needs its full 44 digits for the XML to be consistent.
std::string xml_nfe_proc(const std::string& chave, const std::string& nome_emitente, const std::string& dest) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
           "versao=\"4.00\"><NFe><infNFe Id=\"NFe" + chave + "\" versao=\"4.00\"><ide><mod>55</mod><nNF>" +
           chave.substr(25, 9) + "</nNF><dhEmi>2026-03-02T10:00:00-03:00</dhEmi></ide><emit><CNPJ>" +
           chave.substr(6, 14) + "</CNPJ><xNome>" + nome_emitente + "</xNome></emit><dest><CNPJ>" + dest +
           "</CNPJ></dest><total><ICMSTot><vNF>250.00</vNF></ICMSTot></total></infNFe></NFe>"
           "<protNFe versao=\"4.00\"><infProt><chNFe>" + chave + "</chNFe></infProt></protNFe></nfeProc>";
}

std::string xml_cte_proc(const std::string& chave, const std::string& nome_emitente, const std::string& rem) {
    return "<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"4.00\"><CTe><infCte Id=\"CTe" + chave +
           "\" versao=\"4.00\"><ide><mod>57</mod><nCT>" + chave.substr(25, 9) +
           "</nCT><dhEmi>2026-03-03T08:00:00-03:00</dhEmi></ide><emit><CNPJ>" + chave.substr(6, 14) +
           "</CNPJ><xNome>" + nome_emitente + "</xNome></emit><rem><CNPJ>" + rem +
           "</CNPJ></rem><vPrest><vTPrest>350.00</vTPrest></vPrest></infCte></CTe></cteProc>";
}

std::string xml_res_evento(const std::string& chave) {
    return "<resEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.01\"><cOrgao>91</cOrgao><chNFe>" +
           chave + "</chNFe><tpEvento>210210</tpEvento><xEvento>Ciencia da Operacao</xEvento></resEvento>";
}

// The Id joins the event type, the key and the sequence 01, which matches nSeqEvento 1. Only the
// type code follows tp_evento; the description stays Cancelamento whatever code is passed.
std::string xml_proc_evento_nfe(const std::string& chave, const std::string& tp_evento) {
    return "<procEventoNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><evento versao=\"1.00\">"
           "<infEvento Id=\"ID" + tp_evento + chave + "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>" +
           chave.substr(6, 14) + "</CNPJ><chNFe>" + chave + "</chNFe><dhEvento>2026-03-04T10:00:00-03:00</dhEvento>"
           "<tpEvento>" + tp_evento + "</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento>"
           "<detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento><nProt>135260000000001</nProt>"
           "<xJust>Erro na emissão do pedido</xJust></detEvento></infEvento></evento><retEvento versao=\"1.00\">"
           "<infEvento><cStat>135</cStat><chNFe>" + chave + "</chNFe><tpEvento>" + tp_evento +
           "</tpEvento></infEvento></retEvento></procEventoNFe>";
}

void DistribuicaoDfeFalsa::documento(const std::string& doc, std::int64_t nsu, const std::string& schema,
                                     const std::string& xml) {
    bruto(doc, nsu, schema, base64(gzip_texto(xml)));
}

void DistribuicaoDfeFalsa::bruto(const std::string& doc, std::int64_t nsu, const std::string& schema,
                                 const std::string& conteudo) {
    std::lock_guard l(m_);
    // Queuing the same NSU again for a party replaces the earlier document.
    filas_[doc][nsu] = {schema, conteudo};
}

void DistribuicaoDfeFalsa::danificado(const std::string& doc, std::int64_t nsu, const std::string& schema,
                                      const std::string& xml, Dano d) {
    bruto(doc, nsu, schema, conteudo_danificado(xml, d));
}

void DistribuicaoDfeFalsa::nsu_fora_da_faixa(const std::string& doc, std::int64_t depois_de, std::int64_t nsu,
                                             const std::string& schema, const std::string& xml) {
    std::lock_guard l(m_);
    // Kept apart from the queue so that this NSU affects neither the maxNSU nor the ultNSU that
    // atender reports.
    extras_[doc].emplace(depois_de, DocZipFalso{nsu, schema, base64(gzip_texto(xml))});
}

void DistribuicaoDfeFalsa::por_pagina(int n) {
    std::lock_guard l(m_);
    por_pagina_ = n;
}

std::vector<std::int64_t> DistribuicaoDfeFalsa::nsus_pedidos() const {
    std::vector<std::int64_t> v;
    for (const auto& p : pedidos()) {
        auto d = ler_pedido(p.corpo);
        // An unreadable body counts as -1, keeping one element per request.
        v.push_back(d ? d->ult : -1);
    }
    return v;
}

RespostaFalsa DistribuicaoDfeFalsa::atender(const PedidoFalso& p) {
    std::lock_guard l(m_);
    // A scripted answer returns before ultimo_137_ is touched, so a failure in between does not
    // clear the memory of an empty query.
    if (auto r = _receber(p)) return *r;
    auto pedido = ler_pedido(p.corpo);
    if (p.metodo != "POST" || !pedido || pedido->ult < 0) {
        return {.status = 500,
                .corpo = "<?xml version=\"1.0\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
                         "<soap:Body><soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code>"
                         "<soap:Reason><soap:Text xml:lang=\"pt\">Requisição inválida</soap:Text></soap:Reason>"
                         "</soap:Fault></soap:Body></soap:Envelope>",
                .content_type = "application/soap+xml; charset=utf-8"};
    }
    if (pedido->tp_amb != tp_amb_) {
        return soap(resposta_dist("252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento", std::nullopt,
                                  std::nullopt));
    }
    if (pedido->doc != p.doc_cliente) {
        return soap(resposta_dist("593", "Rejeição: CNPJ-Base consultado difere do CNPJ-Base do Certificado Digital",
                                  std::nullopt, std::nullopt));
    }
    const auto& fila = filas_[pedido->doc];
    // The map is ordered, so its last key is the highest NSU; an empty queue reports 0.
    std::int64_t max = fila.empty() ? 0 : fila.rbegin()->first;
    auto anterior = ultimo_137_.find(pedido->doc);
    // The same ultNSU right after a 137 is refused, even if documents were queued meanwhile. The
    // erase clears the memory either way, so with an empty queue three requests at 50 get 137, 656
    // and 137. The comparison must come before the erase, which invalidates anterior.
    bool repetiu = anterior != ultimo_137_.end() && anterior->second == pedido->ult;
    ultimo_137_.erase(pedido->doc);
    if (repetiu) return soap(resposta_dist("656", "Rejeição: Consumo Indevido", std::nullopt, std::nullopt));

    std::vector<DocZipFalso> docs;
    std::int64_t ult = pedido->ult;
    // The limit is tested before each queue entry, but extras count in docs too and can overrun
    // it: with two per page, a first entry with two extras gives three documents and ends the
    // page.
    for (auto it = fila.upper_bound(pedido->ult); it != fila.end() && static_cast<int>(docs.size()) < por_pagina_; ++it) {
        docs.push_back({it->first, it->second.schema, it->second.conteudo});
        // Follows queue entries only. With 1, 2 and 3 queued and two per page, asking 0 returns
        // ultNSU 2 and maxNSU 3, so the caller knows to go on.
        ult = it->first;
        auto [de, ate] = extras_[pedido->doc].equal_range(it->first);
        for (; de != ate; ++de) docs.push_back(de->second);
    }
    if (docs.empty()) {
        ultimo_137_[pedido->doc] = pedido->ult;
        // ultNSU does not fall below what was asked: asking 80 when the queue ends at 60 answers
        // ultNSU 80 and maxNSU 60.
        return soap(resposta_dist("137", "Nenhum documento localizado", std::max(pedido->ult, max), max));
    }
    return soap(resposta_dist("138", "Documento localizado", ult, max, docs));
}

}  // namespace dorvalen::fakes
