/*
 * Sends NF-e recipient events, one at a time or as a batch over several companies. An event goes
 * from montar_envevento_assinado, which signs it, through _envelope_evento into
 * manifestar_ciencia_uma, which posts it and has _parse_ret_evento read the answer.
 * manifestar_varias groups the rows by company, opens that company's session and sends its rows
 * along the same path. A failure to open a session or to send one event is logged and the batch
 * goes on. Accepted events are marked in a store opened once for the whole batch.
 */
#include "events/evento_nfe.hpp"
#include "events/evento_nfe_interno.hpp"

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <regex>

#include "base/identificadores.hpp"
#include "base/relogio.hpp"
#include "base/xml_leitor.hpp"
#include "certificates/certificado.hpp"
#include "config/ajustes.hpp"
#include "download/distribuicao.hpp"
#include "download/documentos_baixados.hpp"
#include "events/assinatura.hpp"
#include "events/assinatura_interno.hpp"
#include "events/sessao_evento.hpp"
#include "events/texto_evento.hpp"
#include "events/texto_evento_interno.hpp"
#include "store/armazenamento.hpp"
#include "store/busca_xml.hpp"

namespace nfse_core {

configuracao::EnderecosServico BASES_EVENTO() { return ajustes::evento_nfe().mais(CAMINHO_EVENTO_NFE); }

const certificado::Cabecalhos& HEADERS_EVENTO() {
    // SOAP 1.2 carries the action inside Content-Type, while a separate SOAPAction header is the
    // SOAP 1.1 way; both are sent with the same value.
    static const certificado::Cabecalhos h{
        {"Content-Type", std::string("application/soap+xml; charset=utf-8; action=\"") + SOAPACTION_EVENTO + "\""},
        {"SOAPAction", SOAPACTION_EVENTO},
        {"Accept", "application/soap+xml, text/xml, */*"},
        {"User-Agent", "Mozilla/5.0"},
    };
    return h;
}

std::string montar_envevento_assinado(std::string_view chave, std::string_view doc, std::string_view tp_amb,
                                      certificado::ChaveAssinatura* key, X509* cert, std::string_view tp_evento,
                                      const std::optional<std::string>& xjust) {
    const auto [id, inf] = montar_infevento_nfe(chave, doc, tp_amb, tp_evento, xjust);
    const std::string sig = _assinar_infevento(inf, id, key, cert);
    // inf goes in exactly as it was signed. It declares no namespace and takes the NF-e one from
    // envEvento, which is what _assinar_infevento assumes when it is given no ns.
    return std::string("<envEvento versao=\"1.00\" xmlns=\"") + NS_NFE +
           "\"><idLote>1</idLote><evento versao=\"1.00\">" + inf + sig + "</evento></envEvento>";
}

std::string _envelope_evento(std::string_view env_evento_xml) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope xmlns:soap12=\"") + NS_SOAP12 +
           "\"><soap12:Body><nfeDadosMsg xmlns=\"" + NS_WSDL_EVENTO + "\">" + std::string(env_evento_xml) +
           "</nfeDadosMsg></soap12:Body></soap12:Envelope>";
}

std::pair<std::string, std::string> _parse_ret_evento(std::string_view texto) {
    std::string erro;
    auto doc = dorvalen::xml::Documento::ler(texto, &erro);
    if (!doc) throw ErroRespostaEvento("Resposta inválida do serviço de eventos: " + erro);
    const Elemento raiz = doc->raiz();
    Elemento alvo;
    // The callback returns true to go on and false to stop: a retEvento without an infEvento is
    // passed over, and the walk ends at the first that has one. If none has, the root is searched
    // instead, so a refusal of the whole message can still yield its cStat.
    raiz.percorrer([&](const Elemento& e) {
        if (e.nome_local() != "retEvento") return true;
        alvo = e.achar("infEvento");
        return !alvo;
    });
    if (!alvo) alvo = raiz;
    return {_acha_texto(alvo, "cStat").value_or(""), _acha_texto(alvo, "xMotivo").value_or("")};
}

ResultadoEvento manifestar_ciencia_uma(const std::string& base_url, certificado::SessaoCertificado& sess,
                                       std::string_view doc, std::string_view chave, configuracao::Ambiente ambiente,
                                       certificado::ChaveAssinatura* key, X509* cert, std::string_view tp_evento,
                                       const std::optional<std::string>& xjust) {
    const std::string msg = _envelope_evento(
        montar_envevento_assinado(chave, doc, configuracao::tp_amb(ambiente), key, cert, tp_evento, xjust));
    const certificado::Resposta r = sess.post(base_url, msg, HEADERS_EVENTO(), certificado::Limite(TEMPO_EVENTO));
    // An error status ends here without parsing, so the body needn't be XML; the status takes the
    // place of cStat.
    if (r.status_code() >= 400) return {false, std::to_string(r.status_code()), _primeiros(r.text(), 200)};
    auto [c_stat, x_motivo] = _parse_ret_evento(r.text());
    const bool ok = c_stat == "135" || c_stat == "136" || c_stat == "573";
    return {ok, c_stat, x_motivo};
}

std::optional<long> _dias_desde(std::string_view data_iso) {
    using namespace std::chrono;
    static const std::regex FORMA(R"(^(\d{4})-(\d{1,2})-(\d{1,2})$)");
    // Cutting at ten characters drops a time part: "2026-03-05T10:00:00" is read as 2026-03-05.
    // One-digit months and days match only if nothing follows them: "2026-1-5" is a date, while
    // "2026-1-5T10:00" is cut to "2026-1-5T1" and gives nothing.
    const std::string dez(data_iso.substr(0, std::min<std::size_t>(10, data_iso.size())));
    std::smatch m;
    if (!std::regex_match(dez, m, FORMA)) return std::nullopt;
    const year_month_day data{year(std::stoi(m[1])), month(static_cast<unsigned>(std::stoi(m[2]))),
                              day(static_cast<unsigned>(std::stoi(m[3])))};
    // The pattern lets through 2026-02-30 or a month 13, and ok() turns these down. A date later
    // than today gives a negative count.
    if (!data.ok() || int(data.year()) < 1) return std::nullopt;
    const year_month_day hoje = dorvalen::relogio::hoje();
    return (sys_days(hoje) - sys_days(data)).count();
}

std::string _rotulo_documento(std::string_view chave, std::string_view numero) {
    std::string r = "nº " + (numero.empty() ? std::string("?") : std::string(numero)) + " (";
    r += chave.substr(0, std::min<std::size_t>(8, chave.size()));
    r += "…";
    // The size test keeps size() - 4 from wrapping round on a shorter key.
    if (chave.size() >= 4) r += chave.substr(chave.size() - 4);
    return r + ")";
}

int manifestar_varias(const std::vector<ItemManifestacao>& itens, const std::vector<configuracao::Empresa>& empresas,
                      const std::filesystem::path& pasta, const dorvalen::FuncaoLog& log_cb,
                      const dorvalen::FuncaoParar& deve_parar, int dias_limite, const std::string& tp_evento,
                      const std::optional<std::string>& xjust) {
    struct Linha {
        std::string chave, numero, data;
    };
    // A vector rather than a map, so that companies keep the order of their first row. The lookup
    // in indice works only if chave_documento and cnpj_num give a document number the same form.
    std::vector<std::pair<std::string, std::vector<Linha>>> grupos;
    for (const auto& it : itens) {
        const std::string emp = configuracao::chave_documento(it.empresa_cnpj);
        auto g = std::find_if(grupos.begin(), grupos.end(), [&](const auto& p) { return p.first == emp; });
        if (g == grupos.end()) g = grupos.insert(grupos.end(), {emp, {}});
        g->second.push_back({_chave_do_evento(it.chave), it.numero, it.data_iso});
    }
    std::map<std::string, const configuracao::Empresa*> indice;
    // The index points into empresas; where two companies share a number, the later one wins.
    for (const auto& e : empresas) indice[e.cnpj_num()] = &e;

    auto log = [&](const std::string& l) { dorvalen::emitir(log_cb, l); };
    auto parar = [&] { return deve_parar && deve_parar(); };
    auto rotulo = [&]() -> const std::string& { return evento_nfe(tp_evento).rotulo; };
    const auto bases = BASES_EVENTO();

    Armazenamento arm(pasta);
    int ok_total = 0, pulados = 0;
    SessaoAberta sessao;
    for (const auto& [chave_empresa, linhas] : grupos) {
        if (parar()) {
            log("Interrompido pelo usuário.");
            break;
        }
        const std::string doc = dorvalen::mascarar_documento(chave_empresa);
        const auto e = indice.find(chave_empresa);
        if (e == indice.end()) {
            log("[ERRO] empresa " + doc + " não encontrada no cadastro.");
            continue;
        }
        const configuracao::Empresa& emp = *e->second;
        const std::optional<configuracao::Ambiente> ambiente = emp.ambiente_escolhido(configuracao::Servico::eventos);
        if (!ambiente) {
            log("[ERRO] " + emp.nome + ": ambiente inválido.");
            continue;
        }
        if (!certificado::configurado(emp)) {
            log("[ERRO] " + emp.nome + ": certificado não encontrado.");
            continue;
        }
        log("=== " + rotulo() + " — " + emp.nome + " (" + doc + ") — " + std::to_string(linhas.size()) +
            " nota(s) ===");
        try {
            // One SessaoAberta serves the companies in turn: abrir is called again for each, and
            // the rows below must use the key and certificate of the latest call.
            sessao.abrir(emp);
        } catch (const std::exception& ex) {
            log("[ERRO] " + emp.nome + ": certificado/sessão: " + ex.what());
            continue;
        }
        for (const Linha& l : linhas) {
            // This leaves only the rows of the current company; if more companies follow, the test
            // at the top of the outer loop ends the batch.
            if (parar()) break;
            const std::string rot_doc = _rotulo_documento(l.chave, l.numero);
            const std::optional<long> idade = _dias_desde(l.data);
            // The age limit applies to 210210 alone. With a limit of 10, a note 10 days old is
            // still sent and one of 11 days is skipped; a row whose date can't be read is sent
            // too.
            if (tp_evento == "210210" && idade && *idade > dias_limite) {
                ++pulados;
                log("  ⤳ " + rot_doc + " pulada — emitida há " + std::to_string(*idade) + " dias (limite " +
                    std::to_string(dias_limite) + ").");
                continue;
            }
            ResultadoEvento r;
            try {
                r = manifestar_ciencia_uma(bases.de(*ambiente), sessao.sessao(), chave_empresa, l.chave, *ambiente,
                                           sessao.chave(), sessao.certificado(), tp_evento, xjust);
            } catch (const std::exception& ex) {
                log("  ✗ " + rot_doc + ": " + _para_log(ex.what()));
                continue;
            }
            if (r.ok) {
                // Marked before it is counted, so the total holds only events that also reached
                // the store.
                arm.marcar_manifestado(l.chave, {}, rotulo());
                ++ok_total;
                log("  ✓ " + rot_doc + " — " + rotulo() + " OK (" + _para_log(r.cStat) + " " + _para_log(r.xMotivo) +
                    ")");
            } else {
                log("  ✗ " + rot_doc + " — " + _para_log(r.cStat) + " " + _para_log(r.xMotivo));
            }
            // The pause follows an answered event, accepted or refused; skipped rows and failed
            // sends go on without it.
            dorvalen::relogio::dormir(std::chrono::duration<double>(0.3));
        }
    }
    sessao.fechar();
    const std::string cauda = pulados > 0 ? " | " + std::to_string(pulados) + " pulada(s) por prazo (>" +
                                                std::to_string(dias_limite) + " dias)"
                                          : std::string();
    log("### " + rotulo() + ": " + std::to_string(ok_total) + " nota(s) manifestada(s) com sucesso." + cauda);
    arm.fechar();
    return ok_total;
}

}  // namespace nfse_core
