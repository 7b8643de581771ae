/*
 * Builds, signs and sends the CT-e disagreement event and turns the authoriser's answer into a
 * result. desacordo_cte drives the work: it settles the environment and address, opens the
 * company's session, has the event signed with that session's key and posts it in a SOAP envelope.
 * The first two characters of the key pick the authoriser, whose fixed path is joined to a host
 * from the settings. A registered event is marked in the store last, once the answer has been
 * read.
 */
#include "events/evento_cte.hpp"
#include "events/evento_cte_interno.hpp"

#include "base/xml_leitor.hpp"
#include "config/ajustes.hpp"
#include "download/documentos_baixados.hpp"
#include "events/assinatura.hpp"
#include "events/assinatura_interno.hpp"
#include "events/evento_nfe.hpp"
#include "events/sessao_evento.hpp"
#include "events/texto_evento.hpp"
#include "events/texto_evento_interno.hpp"
#include "store/armazenamento.hpp"
#include "store/busca_xml.hpp"

namespace nfse_core {

const std::map<std::string, std::string>& CUF_AUTORIZADORA_CTE() {
    static const std::map<std::string, std::string> t = {
        {"35", "SP"}, {"16", "SP"}, {"26", "SP"}, {"14", "SP"}, {"31", "MG"},
        {"50", "MS"}, {"51", "MT"}, {"41", "PR"}, {"43", "SVRS"},
    };
    return t;
}

// Each authoriser named in CUF_AUTORIZADORA_CTE, and the fallback "SVRS", needs a row in CAMINHOS,
// because url_evento_cte looks the result up with at(), which throws on a missing name.
std::map<std::string, configuracao::EnderecosServico> WS_CTE_EVENTO() {
    static const std::pair<const char*, const char*> CAMINHOS[] = {
        {"SP", "/CTeWS/WS/CTeRecepcaoEventoV4.asmx"},
        {"SVRS", "/ws/CTeRecepcaoEventoV4/CTeRecepcaoEventoV4.asmx"},
        {"MG", "/cte/services/CTeRecepcaoEventoV4"},
        {"MS", "/ws/CTeRecepcaoEventoV4"},
        {"MT", "/ctews2/services/CTeRecepcaoEventoV4"},
        {"PR", "/cte4/CTeRecepcaoEventoV4"},
    };
    std::map<std::string, configuracao::EnderecosServico> r;
    for (const auto& [sigla, caminho] : CAMINHOS) r[sigla] = ajustes::evento_cte(sigla).mais(caminho);
    return r;
}

configuracao::Ambiente ambiente_evento_cte(const configuracao::Empresa& emp) {
    return emp.ambiente_escolhido(configuracao::Servico::eventos).value_or(configuracao::Ambiente::homologacao);
}

std::pair<std::string, std::string> url_evento_cte(std::string_view chave, configuracao::Ambiente ambiente) {
    const std::string cuf = _chave_do_evento(chave).substr(0, 2);
    const auto& t = CUF_AUTORIZADORA_CTE();
    const auto it = t.find(cuf);
    // A key starting with 31 goes to MG, while 33 isn't in the table and falls to SVRS.
    const std::string aut = it == t.end() ? "SVRS" : it->second;
    return {WS_CTE_EVENTO().at(aut).de(ambiente), aut};
}

std::string montar_evento_desacordo_cte(std::string_view chave, std::string_view doc, std::string_view tp_amb,
                                        const std::optional<std::string>& xobs, certificado::ChaveAssinatura* key,
                                        X509* cert) {
    const std::string ch = _chave_do_evento(chave);
    const std::string d = _doc_do_autor(doc);
    if (ch.size() != 44) throw ErroEventoValor("Chave do CT-e inválida (precisa ter 44 dígitos).");
    // The length is taken from the cleaned text, before escaping turns a character such as & into
    // several, so escapes can't lift a short reason to 15.
    const std::string motivo = _limpa_just(xobs);
    if (_tamanho(motivo) < 15) throw ErroEventoValor("O motivo precisa ter de 15 a 255 caracteres.");
    // The Id is "ID", the event type, the key and a three-digit sequence: 2 + 6 + 44 + 3 = 55
    // characters. Type and sequence must stay in step with tpEvento and nSeqEvento below.
    const std::string id = "ID610110" + ch + "001";
    std::string inf = "<infEvento Id=\"" + id + "\">";
    inf += _tag("cOrgao", ch.substr(0, 2));
    inf += _tag("tpAmb", _xml_esc(tp_amb));
    inf += _tag(d.size() == 14 ? "CNPJ" : "CPF", d);
    inf += _tag("chCTe", ch);
    inf += _tag("dhEvento", _agora_iso_brasilia());
    inf += _tag("tpEvento", "610110");
    inf += _tag("nSeqEvento", "1");
    inf += "<detEvento versaoEvento=\"4.00\"><evPrestDesacordo>";
    inf += _tag("descEvento", "Prestacao do Servico em Desacordo");
    inf += _tag("indDesacordoOper", "1");
    inf += _tag("xObs", _xml_esc(motivo));
    inf += "</evPrestDesacordo></detEvento></infEvento>";
    // The signature covers this exact text, in the namespace that the enclosing eventoCTe gives
    // it, so inf must go into the result unchanged. An edit after this line would break the
    // digest.
    const std::string sig = _assinar_infevento(inf, id, key, cert, NS_CTE);
    return std::string("<eventoCTe xmlns=\"") + NS_CTE + "\" versao=\"4.00\">" + inf + sig + "</eventoCTe>";
}

std::string _envelope_cte_evento(std::string_view evento_xml, std::string_view cuf, bool com_cabecalho) {
    std::string s =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope xmlns:soap12=\"") + NS_SOAP12 + "\">";
    if (com_cabecalho) {
        s += std::string("<soap12:Header><cteCabecMsg xmlns=\"") + NS_WSDL_CTE_EVENTO + "\">" +
             _tag("cUF", _xml_esc(cuf)) + _tag("versaoDados", "4.00") + "</cteCabecMsg></soap12:Header>";
    }
    s += std::string("<soap12:Body><cteDadosMsg xmlns=\"") + NS_WSDL_CTE_EVENTO + "\">" + std::string(evento_xml) +
         "</cteDadosMsg></soap12:Body></soap12:Envelope>";
    return s;
}

ResultadoDesacordo desacordo_cte(const configuracao::Empresa& emp, std::string_view chave,
                                 const std::optional<std::string>& xobs, const dorvalen::FuncaoLog& log,
                                 const std::filesystem::path& pasta) {
    const configuracao::Ambiente ambiente = ambiente_evento_cte(emp);
    const std::string_view tp_amb = configuracao::tp_amb(ambiente);
    const std::string doc = _doc_do_autor(emp.cnpj);
    const auto [url, autorizadora] = url_evento_cte(chave, ambiente);

    SessaoAberta sessao;
    sessao.abrir(emp);
    const std::string evento = montar_evento_desacordo_cte(chave, doc, tp_amb, xobs, sessao.chave(), sessao.certificado());
    // The state code of the validated key, never the raw text.
    const std::string cuf = _chave_do_evento(chave).substr(0, 2);
    const certificado::Cabecalhos headers{
        {"Content-Type", std::string("application/soap+xml; charset=utf-8; action=\"") + ACTION_CTE_EVENTO + "\""},
        {"Accept", "application/soap+xml, text/xml, */*"},
    };
    dorvalen::emitir(log, "[CT-e] Enviando desacordo para a autorizadora " + autorizadora + " (" +
                              std::string(configuracao::rotulo_ambiente(ambiente)) + ")…");
    certificado::Resposta r;
    // The first post goes without the SOAP header, the second with it, and the second is made only
    // if the first has a status of 400 or more or lacks retEventoCTe. Both carry the same signed
    // event, so an authoriser that did register the first can answer the second with 631, which
    // counts as success below.
    for (bool cabecalho : {false, true}) {
        r = sessao.sessao().post(url, _envelope_cte_evento(evento, cuf, cabecalho), headers,
                                 certificado::Limite(TEMPO_EVENTO));
        if (r.status_code() < 400 && r.text().find("retEventoCTe") != std::string::npos) break;
    }
    const std::string texto = r.text();
    // After the loop r is the last answer. One that holds retEventoCTe is parsed even under an
    // error status; without it the HTTP status stands in for cStat.
    if (texto.find("retEventoCTe") == std::string::npos) {
        sessao.fechar();
        return {false, std::to_string(r.status_code()), texto.empty() ? "sem resposta" : _primeiros(texto, 300), ""};
    }
    std::string erro;
    auto d = dorvalen::xml::Documento::ler(texto, &erro);
    if (!d) throw ErroRespostaEvento("Resposta inválida da autorizadora: " + erro);
    Elemento ret = d->raiz().achar("retEventoCTe");
    Elemento alvo = ret ? ret.achar("infEvento") : Elemento();
    // If no infEvento was found inside retEventoCTe, the codes are looked for from the root. A
    // missing cStat becomes an empty text, and the result is then not ok.
    if (!alvo) alvo = d->raiz();
    ResultadoDesacordo res;
    res.cStat = _acha_texto(alvo, "cStat").value_or("");
    res.xMotivo = _acha_texto(alvo, "xMotivo").value_or("");
    res.nProt = _acha_texto(alvo, "nProt").value_or("");
    // 631: the authoriser already holds this event (an answer lost earlier).
    res.ok = res.cStat == "135" || res.cStat == "136" || res.cStat == "631";
    if (res.ok && !pasta.empty()) {
        Armazenamento arm(pasta);
        // The store is closed on both ways out, and a failure to mark is passed on even though the
        // authoriser already holds the event.
        try {
            arm.marcar_manifestado(_chave_do_evento(chave), {}, "Desacordo");
        } catch (...) {
            arm.fechar();
            throw;
        }
        arm.fechar();
    }
    sessao.fechar();
    return res;
}

}  // namespace nfse_core
