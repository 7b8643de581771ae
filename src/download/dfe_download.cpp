#include "download/dfe_download.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "certificates/certificado.hpp"
#include "config/registros.hpp"
#include "download/documentos_baixados.hpp"
#include "download/documentos_baixados_interno.hpp"
#include "download/eventos_baixados.hpp"
#include "download/nfse_download.hpp"
#include "download/pagina_adiantada.hpp"
#include "download/saude_download.hpp"
#include "download/saude_download_interno.hpp"
#include "store/busca_xml.hpp"
#include "store/formatadores.hpp"
#include "store/reconhecimento.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "download/distribuicao_interno.hpp"

namespace nfse_core {

namespace {

constexpr double TEMPO_REQUISICAO_DFE = 60.0;

std::string num_texto(std::int64_t n) { return std::to_string(n); }

std::string rotulo_doc(const DocumentoZip& d) {
    return "[aviso] NSU " + num_texto(d.nsu) + (d.schema.empty() ? "" : " (" + _para_log(d.schema) + ")");
}

enum class Decodificado { ok, vazio, grande_demais, danificado };

// The XML of one docZip: Base64, then gzip, then UTF-8 with replacement.
// An empty content is skipped without a line, one past the size cap with a
// warning; anything else that does not decode is damaged.
Decodificado decodificar_doc(const DocumentoZip& d, std::string& xml) {
    if (d.conteudo.empty()) return Decodificado::vazio;
    auto bytes = _b64_decodificar(d.conteudo);
    std::string bruto;
    Gunzip g = bytes ? _gunzip(*bytes, bruto) : Gunzip::invalido;
    if (g == Gunzip::grande_demais) return Decodificado::grande_demais;
    if (g != Gunzip::ok || bruto.empty()) return Decodificado::danificado;
    xml = dorvalen::texto::utf8_reparar(bruto);
    return Decodificado::ok;
}

}  // namespace

std::int64_t baixar_dfe(const ParametrosBaixarDfe& p) {
    Armazenamento& arm = *p.arm;
    certificado::SessaoCertificado& sess = *p.sess;
    auto log = [&](const std::string& linha) { emitir(p.log, linha); };
    std::set<std::string> modelos;
    for (const auto& m : p.modelos) modelos.insert(dorvalen::texto::maiusculas_ascii(m));
    const std::string empresa = p.empresa_cnpj.value_or(p.cnpj);
    const std::string tp_amb = p.ambiente == "producao" ? "1" : "2";
    const std::string chave_nsu = p.ambiente + "_dfe";
    const SaudeDownload saude = saude_download();
    auto registrar = [&](const std::string& estado, const std::string& msg, bool relatar = true) {
        saude.registrar(arm.pasta_dados(), "dfe", estado, msg, relatar);
    };

    // A docZip decoded and, when it decoded, recognised: an event, or else a
    // document of the store (nothing: neither). The same work whether done
    // ahead for the whole page or by the loop in its turn.
    const auto trabalhar = [&](const DocumentoZip& d, DocumentoAdiantado& a) {
        const Decodificado dec = decodificar_doc(d, a.xml);
        a.decodificacao = static_cast<int>(dec);
        if (dec != Decodificado::ok) return;
        const std::optional<dorvalen::xml::Documento> lido_xml = ler_xml_baixado(a.xml);
        // Text that came out whole but is no XML was damaged before it was
        // compressed.
        if (!lido_xml) {
            a.xml_ilegivel = true;
            return;
        }
        a.evento = reconhecer_evento(*lido_xml);
        if (a.evento) return;
        a.meta = parse_dfe_doc(*lido_xml, p.cnpj);
    };
    // Only the models the company downloads are filed.
    const auto arquivar = [&](const MetaDocumento& meta) { return meta.modelo && modelos.contains(*meta.modelo); };

    std::int64_t nsu = arm.get_ultimo_nsu(p.cnpj, chave_nsu);
    log("[NFe/CTe] (conexão v2) Retomando a partir do NSU " + num_texto(nsu) + ".");
    std::int64_t salvos = 0;
    std::int64_t eventos = 0;
    std::optional<std::int64_t> pulado;  // a damaged document given up

    auto volta = [&](int) -> std::optional<FimLaco> {
        const std::string corpo = _envelope_dist(tp_amb, p.c_uf, p.cnpj, nsu);
        certificado::Resposta resp;
        try {
            resp = sess.post(p.base_url, corpo, _HEADERS_DIST(), certificado::Limite(TEMPO_REQUISICAO_DFE));
        } catch (const certificado::ErroRequisicao& e) {
            FalhaExplicada f = _explicar_falha(e, p.base_url);
            log("[ERRO] " + f.mensagem);
            registrar(f.estado, f.mensagem, f.relatar);
            return FimLaco::falhou;
        }
        const int status = resp.status_code();
        if (status >= 400) {
            log("[ERRO] HTTP " + std::to_string(status) + ": " + _para_log(_primeiros(resp.text(), 300)));
            registrar(status >= 500 ? ESTADO_FORA : ESTADO_ATENCAO, "HTTP " + std::to_string(status));
            return status >= 500 ? FimLaco::falhou : FimLaco::recusado;
        }
        if (status >= 300) {
            log("[ERRO] " + texto_redirecionamento(
                                status, _para_log(_primeiros(resp.headers().obter("location").value_or(""), 200))));
            registrar(ESTADO_ATENCAO, "Redirecionado (HTTP " + std::to_string(status) + ")");
            return FimLaco::recusado;
        }
        RetornoDistribuicao ret;
        try {
            ret = _parse_ret_dist(resp.text());
        } catch (const std::exception& e) {
            // Recorded, so an unreadable answer never leaves an earlier green.
            log("[ERRO] resposta inválida: " + _para_log(e.what()));
            registrar(ESTADO_ATENCAO, "Resposta inválida: " + _para_log(e.what()));
            return FimLaco::falhou;
        }

        if (ret.cStat == "137") {
            log("[NFe/CTe] Nenhum documento novo (137). Você está em dia.");
            registrar(ESTADO_OK, "Em dia");
            return FimLaco::em_dia;
        }
        if (ret.cStat == "656") {
            log("[NFe/CTe] Consumo indevido (656) — aguarde ~1 hora e tente de novo.");
            registrar(ESTADO_ATENCAO, "Consumo indevido (656): aguarde ~1 hora");
            return FimLaco::recusado;
        }
        if (ret.cStat == "138") {
            registrar(ESTADO_OK, "Respondendo");
        } else if (!ret.cStat.empty()) {
            log("[NFe/CTe] Retorno " + _para_log(ret.cStat) + ": " + _para_log(ret.xMotivo));
            return FimLaco::recusado;
        }

        // The page's own bounds: documents after the NSU asked, up to ultNSU
        // and maxNSU when the answer gives them; NSUs have 15 digits at most.
        // An ultNSU below the NSU asked bounds nothing (the answer is judged
        // below); maxNSU bounds only when it is not below ultNSU either.
        const bool ult_valido = ret.ult_nsu_lido && nsu_valido(ret.ultNSU);
        const bool ult_limita = ult_valido && ret.ultNSU >= nsu;
        const bool max_limita = nsu_valido(ret.maxNSU) && ret.maxNSU > nsu && (!ult_limita || ret.maxNSU >= ret.ultNSU);
        auto na_faixa = [&](std::int64_t n) {
            return nsu_valido(n) && n > nsu && (!ult_limita || n <= ret.ultNSU) && (!max_limita || n <= ret.maxNSU);
        };
        // The highest NSU filed or deliberately skipped (nothing yet: none).
        std::optional<std::int64_t> tratado;
        std::optional<std::int64_t> danificado;
        // The page's documents commit together, with the checkpoint when the
        // answer gives one: a crash loses at most this page.
        Armazenamento::Lote pagina_lote(arm, Armazenamento::Lote::Perda::refeita);
        // The documents of the page's range are decoded, recognised and (one
        // to be filed) written ahead all at once; the filing stays in order.
        PaginaAdiantada adiantada(ret.docs.size(), [&](std::size_t i, DocumentoAdiantado& a) {
            if (!na_faixa(ret.docs[i].nsu)) return;
            trabalhar(ret.docs[i], a);
            if (a.meta && arquivar(*a.meta)) a.arquivo = arm.adiantar_arquivo(*a.meta, a.xml, empresa);
            a.pronto = true;
        });
        // Within the range, the page's order: an entry out of it is filed,
        // but the checkpoint does not pass it.
        std::vector<std::optional<std::int64_t>> valores;
        for (const DocumentoZip& d : ret.docs)
            valores.push_back(na_faixa(d.nsu) ? std::optional<std::int64_t>(d.nsu) : std::nullopt);
        const std::vector<PosicaoNsu> ordem = ordem_pagina(valores, nsu);
        for (std::size_t i = 0; i < ret.docs.size(); ++i) {
            const DocumentoZip& d = ret.docs[i];
            if (!na_faixa(d.nsu)) {
                log("[aviso] NSU " + num_texto(d.nsu) + " fora da faixa da página (após o NSU " + num_texto(nsu) +
                    (ult_limita ? ", até " + num_texto(ret.ultNSU) : std::string()) + "); documento ignorado.");
                continue;
            }
            const bool em_ordem = ordem[i].ordem == OrdemNsu::segue;
            if (!em_ordem) log(aviso_ordem(d.nsu, ordem[i]));
            DocumentoAdiantado proprio;
            const DocumentoAdiantado& doc =
                adiantada.em_ordem(i, proprio, [&](DocumentoAdiantado& a) { trabalhar(d, a); });
            const std::string& xml = doc.xml;
            Decodificado dec = static_cast<Decodificado>(doc.decodificacao);
            if (dec == Decodificado::grande_demais) {
                log(rotulo_doc(d) + ": documento maior que 20 MiB descompactado; pulando.");
            }
            if (dec == Decodificado::ok && doc.xml_ilegivel) dec = Decodificado::danificado;
            if (dec == Decodificado::danificado) {
                pagina_lote.confirmar();  // what came before it stays
                if (contagem_danificado(arm, p.cnpj, chave_nsu, d.nsu) < TENTATIVAS_DANIFICADO) {
                    log(rotulo_doc(d) + ": documento danificado (" +
                        (doc.xml_ilegivel ? "XML malformado" : "não se decodifica") +
                        "); a próxima execução pede de novo.");
                    registrar(ESTADO_ATENCAO, "Documento danificado no NSU " + num_texto(d.nsu), false);
                    danificado = d.nsu;
                    break;
                }
                log("[erro] NSU " + num_texto(d.nsu) + ": documento danificado em " +
                    std::to_string(TENTATIVAS_DANIFICADO) + " execuções seguidas; pulando.");
                pulado = d.nsu;
            }
            if (em_ordem) tratado = std::max(tratado.value_or(d.nsu), d.nsu);
            if (dec != Decodificado::ok) continue;
            // Events are filed under their own identity (a cancellation of a
            // stored document named), never dropped without a trace.
            if (doc.evento) {
                arquivar_evento_baixado(arm, d.nsu, *doc.evento, xml, empresa, p.log);
                ++eventos;
                continue;
            }
            const std::optional<MetaDocumento>& meta = doc.meta;
            if (!meta || !arquivar(*meta)) continue;
            arm.inserir_nota(d.nsu, *meta, xml, empresa, p.log, adiantada.entregar(i));
            ++salvos;
            const std::string& emitente = meta->nome_prestador.empty() ? meta->cnpj_prestador : meta->nome_prestador;
            log(_para_log("  ✓ NSU " + num_texto(d.nsu) + " — " + meta->tipo + " nº " +
                          (meta->numero.empty() ? std::string("?") : meta->numero) + " — " + emitente));
        }
        if (danificado) {
            // Stop right before it; what the page filed before it stays.
            const std::int64_t antes = std::min(tratado.value_or(nsu), *danificado - 1);
            if (antes > nsu) pagina_lote.confirmar(p.cnpj, chave_nsu, antes);
            else pagina_lote.confirmar();
            return FimLaco::danificado;
        }

        // The checkpoint only moves forward, to the page's ultNSU but never
        // past what was filed or skipped: an answer without a readable
        // ultNSU, or one below the NSU asked, would make the next run fetch
        // everything again.
        if (!ult_valido || ret.ultNSU < nsu) {
            pagina_lote.confirmar();  // the documents stay; the checkpoint does not move
            log("[NFe/CTe] Resposta sem ultNSU válido (pedido a partir do NSU " + num_texto(nsu) +
                "); o ponto de retomada fica onde estava. Fim.");
            return FimLaco::falhou;
        }
        std::int64_t alvo = ret.ultNSU;
        if (max_limita) alvo = std::min(alvo, ret.maxNSU);
        if (!ret.docs.empty()) alvo = std::min(alvo, tratado.value_or(nsu));
        alvo = std::max(alvo, nsu);
        pagina_lote.confirmar(p.cnpj, chave_nsu, alvo);
        if (ret.ultNSU >= ret.maxNSU || ret.docs.empty()) {
            log("[NFe/CTe] Concluído. " + num_texto(salvos) + " documento(s). ultNSU=" + num_texto(ret.ultNSU) +
                " / maxNSU=" + num_texto(ret.maxNSU));
            return FimLaco::concluido;
        }
        if (alvo == nsu) {
            log("[NFe/CTe] ultNSU não avançou (" + num_texto(nsu) + "). Fim do lote.");
            return FimLaco::sem_avanco;
        }
        nsu = alvo;
        return std::nullopt;
    };

    const FimLaco fim =
        percorrer_nsu({.max_requisicoes = p.max_requisicoes, .intervalo = p.intervalo, .deve_parar = p.deve_parar},
                      volta);
    // A document given up is no pass in order: the pass ends in warning.
    if (pulado && fim != FimLaco::falhou && fim != FimLaco::recusado && fim != FimLaco::danificado) {
        registrar(ESTADO_ATENCAO, "Documento danificado pulado no NSU " + num_texto(*pulado), false);
    }
    if (p.eventos) *p.eventos += eventos;
    if (fim == FimLaco::parado) log("[NFe/CTe] Interrompido pelo usuário.");
    if (fim == FimLaco::limite) {
        log("[NFe/CTe] Limite de " + std::to_string(p.max_requisicoes) + " requisições — rode de novo p/ continuar.");
    }
    return salvos;
}

ResultadoLote lote_dfe(const std::vector<configuracao::Empresa>& empresas, const std::filesystem::path& pasta,
                       const FuncaoLog& log_cb, const FuncaoParar& deve_parar) {
    auto log = [&](const std::string& linha) { emitir(log_cb, linha); };
    PasseDownload passe;
    passe.servico = "dfe";
    passe.preparar = [&](const configuracao::Empresa& emp, const std::string& nome) -> std::optional<TrabalhoEmpresa> {
        std::vector<std::string> modelos;
        if (emp.baixar_nfe) modelos.push_back("NFE");
        if (emp.baixar_cte) modelos.push_back("CTE");
        if (modelos.empty()) return std::nullopt;

        const std::string digitos = emp.cnpj_num();
        const std::string amb = emp.ambiente_de(configuracao::Servico::dfe);
        const std::string uf = dorvalen::texto::maiusculas_ascii(emp.uf);
        auto base = base_dfe(amb);
        auto c_uf = codigo_uf(uf);
        if (!base) {
            log("[ERRO] " + nome + ": ambiente inválido.");
            return std::nullopt;
        }
        if (digitos.size() != 11 && digitos.size() != 14) {
            log("[ERRO] " + nome + ": CNPJ/CPF inválido.");
            return std::nullopt;
        }
        if (!c_uf) {
            log("[ERRO] " + nome + ": informe a UF no cadastro (necessária para NFe/CTe).");
            return std::nullopt;
        }
        if (!certificado::configurado(emp)) {
            log("[ERRO] " + nome + ": certificado não encontrado.");
            return std::nullopt;
        }
        TrabalhoEmpresa t;
        t.cabecalho = "=== NFe/CTe — " + nome + " (" + fmt_doc(digitos) + ") — " +
                      (amb == "producao" ? "Produção" : "Homologação") + " ===";
        t.prefixo_sessao = "[ERRO] " + nome + ": falha ao abrir o certificado: ";
        t.baixar = [=, &log_cb, &deve_parar](certificado::SessaoCertificado& sess, Armazenamento& arm) {
            ContagemEmpresa c;
            c.salvos = baixar_dfe({.base_url = *base,
                               .cnpj = digitos,
                               .c_uf = *c_uf,
                               .ambiente = amb,
                               .sess = &sess,
                               .arm = &arm,
                               .empresa_cnpj = digitos,
                               .modelos = modelos,
                               .log = log_cb,
                               .deve_parar = deve_parar,
                               .eventos = &c.eventos});
            return c;
        };
        return t;
    };
    passe.linha_total = [](std::int64_t total, std::size_t) {
        return "### NFe/CTe total: " + num_texto(total) + " documento(s).";
    };
    return percorrer_empresas(empresas, pasta, passe, log_cb, deve_parar);
}

std::int64_t baixar_dfe_varias(const std::vector<configuracao::Empresa>& empresas,
                               const std::filesystem::path& pasta, const FuncaoLog& log,
                               const FuncaoParar& deve_parar) {
    return lote_dfe(empresas, pasta, log, deve_parar).total;
}

}  // namespace nfse_core
