/*
 * Keeps JSON entries per party in maps ordered by NSU and answers a GET with the next page above
 * the NSU in its path. Tests fill the queues beforehand, and atender assembles the reply text from
 * them on each request. The mutex m_ guards the maps and the page size; methods that queue through
 * entrada leave the locking of filas_ to it.
 */
#include "fakes/adn_nfse.hpp"

#include <charconv>

namespace dorvalen::fakes {

namespace {
const std::string PREFIXO = "/contribuintes/DFe/";
}

void AdnNfseFalso::entrada(const std::string& doc, std::int64_t nsu, const std::string& membros_json) {
    std::lock_guard l(m_);
    filas_[doc][nsu] = membros_json;
}

void AdnNfseFalso::documento(const std::string& doc, std::int64_t nsu, const std::string& xml, bool comprimir) {
    std::string chave = "NFS" + std::to_string(nsu);
    entrada(doc, nsu,
            "{\"ChaveAcesso\":\"" + chave + "\",\"TipoDocumento\":\"NFSE\",\"ArquivoXml\":\"" +
                base64(comprimir ? gzip_texto(xml) : xml) + "\",\"DataHoraGeracao\":\"2026-03-05T10:00:00\"}");
}

void AdnNfseFalso::danificado(const std::string& doc, std::int64_t nsu, const std::string& xml, Dano d) {
    entrada(doc, nsu, "{\"TipoDocumento\":\"NFSE\",\"ArquivoXml\":\"" + conteudo_danificado(xml, d) + "\"}");
}

void AdnNfseFalso::nsu_fora_da_faixa(const std::string& doc, std::int64_t depois_de, const std::string& nsu_json,
                                     const std::string& xml) {
    std::lock_guard l(m_);
    // The NSU text is pasted in unquoted and unparsed, so a number too large for 64 bits can be
    // served. Extras with the same depois_de keep their insertion order.
    extras_[doc].emplace(depois_de, "{\"NSU\":" + nsu_json + ",\"TipoDocumento\":\"NFSE\",\"ArquivoXml\":\"" +
                                        base64(gzip_texto(xml)) + "\"}");
}

void AdnNfseFalso::nsu_trocado(const std::string& doc, std::int64_t nsu, std::int64_t nsu_lido,
                               const std::string& xml) {
    // entrada locks m_ inside this call, so the lock here is taken only after it returns.
    documento(doc, nsu, xml);
    std::lock_guard l(m_);
    lidos_[doc][nsu] = nsu_lido;
}

void AdnNfseFalso::por_pagina(int n) {
    std::lock_guard l(m_);
    por_pagina_ = n;
}

std::vector<std::int64_t> AdnNfseFalso::nsus_pedidos() const {
    std::vector<std::int64_t> v;
    for (const auto& p : pedidos()) {
        std::int64_t n = -1;
        std::string_view s(p.caminho);
        auto i = s.find(PREFIXO);
        // from_chars leaves n at -1 when no number follows or it overflows, so such a request
        // still gets its place in the list.
        if (i != std::string_view::npos) std::from_chars(s.data() + i + PREFIXO.size(), s.data() + s.size(), n);
        v.push_back(n);
    }
    return v;
}

RespostaFalsa AdnNfseFalso::atender(const PedidoFalso& p) {
    std::lock_guard l(m_);
    if (auto r = _receber(p)) return *r;
    std::string_view caminho(p.caminho);
    std::int64_t nsu = -1;
    // The base address may carry a path of its own (the tests tell the
    // environments apart by it).
    auto i = caminho.find(PREFIXO);
    if (p.metodo != "GET" || i == std::string_view::npos) return {.status = 404, .corpo = ""};
    auto [fim, ec] = std::from_chars(caminho.data() + i + PREFIXO.size(), caminho.data() + caminho.size(), nsu);
    // The number must fill the rest of the path: 12x fails on fim, and -1 parses but is refused as
    // negative.
    if (ec != std::errc() || fim != caminho.data() + caminho.size() || nsu < 0) {
        return {.status = 400, .corpo = R"({"Erros":[{"Codigo":"E0001","Descricao":"NSU inválido"}]})"};
    }
    std::string doc = p.parametro("cnpjConsulta");
    if (doc.empty()) {
        doc = p.doc_cliente;
    } else if (doc != p.doc_cliente) {
        return {.status = 400,
                .corpo = R"({"Erros":[],"Mensagem":"Falha na validação: InscricaoCertificado difere de cnpjConsulta"})"};
    }
    const auto& fila = filas_[doc];
    std::string lote;
    int n = 0;
    // upper_bound leaves out the asked NSU itself: with 5, 6 and 9 queued and two per page, asking
    // 5 gives 6 and 9. Only queue entries count towards n, so extras do not shorten the page.
    for (auto it = fila.upper_bound(nsu); it != fila.end() && n < por_pagina_; ++it, ++n) {
        if (!lote.empty()) lote += ",";
        // The NSU goes first, then the entry's members.
        std::string membros = it->second;
        // Dropping the opening brace lets the members follow the NSU: {"A":1} at 7 becomes
        // {"NSU":7,"A":1}, while {} has no members and just closes.
        std::string corpo_entrada = membros.size() > 2 ? "," + membros.substr(1) : "}";
        const auto lido = lidos_[doc].find(it->first);
        lote += "{\"NSU\":" + std::to_string(lido == lidos_[doc].end() ? it->first : lido->second) + corpo_entrada;
        auto [de, ate] = extras_[doc].equal_range(it->first);
        for (; de != ate; ++de) lote += "," + de->second;
    }
    if (n == 0) {
        return {.status = 404,
                .corpo = R"({"StatusProcessamento":"NENHUM_DOCUMENTO_LOCALIZADO","LoteDFe":[],"Alertas":[],"Erros":[]})"};
    }
    return {.status = 200,
            .corpo = "{\"StatusProcessamento\":\"DOCUMENTOS_LOCALIZADOS\",\"LoteDFe\":[" + lote +
                     "],\"Alertas\":[],\"Erros\":[],\"TipoAmbiente\":\"PRODUCAO\"}"};
}

}  // namespace dorvalen::fakes
