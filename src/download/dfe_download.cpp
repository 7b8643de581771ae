#include "download/dfe_download.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "certificates/certificado.hpp"
#include "config/ajustes.hpp"
#include "config/registros.hpp"
#include "download/documentos_baixados.hpp"
#include "download/documentos_baixados_interno.hpp"
#include "download/eventos_baixados.hpp"
#include "download/nfse_download.hpp"
#include "download/pagina_adiantada.hpp"
#include "download/saude_download.hpp"
#include "download/saude_download_interno.hpp"
#include "store/busca_xml.hpp"
#include "store/reconhecimento.hpp"
#include "base/afirmacao.hpp"
#include "base/identificadores.hpp"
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

// The page's own bounds: documents after the NSU asked, up to ultNSU and
// maxNSU when the answer gives them; NSUs have 15 digits at most. An ultNSU
// below the NSU asked bounds nothing (the answer is judged after the
// filing); maxNSU bounds only when it is not below ultNSU either.
struct FaixaPagina {
    FaixaPagina(const RetornoDistribuicao& ret, std::int64_t pedido)
        : pedido_(pedido),
          ult_nsu(ret.ultNSU),
          max_nsu(ret.maxNSU),
          ult_valido(ret.ult_nsu_lido && nsu_valido(ret.ultNSU)),
          ult_limita(ult_valido && ret.ultNSU >= pedido),
          max_limita(nsu_valido(ret.maxNSU) && ret.maxNSU > pedido && (!ult_limita || ret.maxNSU >= ret.ultNSU)) {}

    bool contem(std::int64_t n) const {
        return nsu_valido(n) && n > pedido_ && (!ult_limita || n <= ult_nsu) && (!max_limita || n <= max_nsu);
    }

    std::int64_t pedido_, ult_nsu, max_nsu;
    bool ult_valido, ult_limita, max_limita;
};

// One company's NF-e/CT-e loop, step by step: each turn posts the request
// for the page after the checkpoint and judges the answer (pedir_pagina),
// then files the page's documents in its order and writes the checkpoint
// (arquivar_pagina, arquivar_documento, confirmar_pagina); the closing lines
// follow the loop (encerrar). See lote_download.hpp for how a loop runs and
// ends, and the states of a turn each step asserts.
class BaixaDfe {
public:
    explicit BaixaDfe(const ParametrosBaixarDfe& p)
        : p_(p),
          arm_(*p.arm),
          sess_(*p.sess),
          empresa_(p.empresa_cnpj.value_or(p.cnpj)),
          tp_amb_(configuracao::tp_amb(p.ambiente)),
          chave_nsu_(std::string(configuracao::texto_ambiente(p.ambiente)) + "_dfe") {
        for (const auto& m : p.modelos) modelos_.insert(dorvalen::texto::maiusculas_ascii(m));
    }

    std::int64_t executar() {
        nsu_ = arm_.get_ultimo_nsu(p_.cnpj, chave_nsu_);
        log("[NFe/CTe] (conexão v2) Retomando a partir do NSU " + num_texto(nsu_) + ".");
        const FimLaco fim = percorrer_nsu(
            {.max_requisicoes = p_.max_requisicoes, .intervalo = p_.intervalo, .deve_parar = p_.deve_parar},
            [this](int) { return volta(); });
        encerrar(fim);
        return salvos_;
    }

private:
    // The documents of one page as the filing walks them.
    struct Pagina {
        Pagina(BaixaDfe& b, const RetornoDistribuicao& r, std::int64_t pedido)
            : ret(r),
              faixa(r, pedido),
              lote(b.arm_, Armazenamento::Lote::Perda::refeita),
              adiantada(r.docs.size(), [&](std::size_t i, DocumentoAdiantado& a) { b.adiantar(*this, i, a); }) {
            // Within the range, the page's order: an entry out of it is
            // filed, but the checkpoint does not pass it.
            std::vector<std::optional<std::int64_t>> valores;
            for (const DocumentoZip& d : ret.docs)
                valores.push_back(faixa.contem(d.nsu) ? std::optional<std::int64_t>(d.nsu) : std::nullopt);
            ordem = ordem_pagina(valores, pedido);
        }

        const RetornoDistribuicao& ret;
        const FaixaPagina faixa;
        // The page's documents commit together, with the checkpoint when the
        // answer gives one: a crash loses at most this page.
        Armazenamento::Lote lote;
        // The documents of the page's range are decoded, recognised and (one
        // to be filed) written ahead all at once; the filing stays in order.
        PaginaAdiantada adiantada;
        std::vector<PosicaoNsu> ordem;
        std::optional<std::int64_t> danificado;  // the damaged document the next run asks for again
    };

    void log(const std::string& linha) const { emitir(p_.log, linha); }
    void registrar(const std::string& estado, const std::string& msg, bool relatar = true) const {
        saude_.registrar(arm_.pasta_dados(), "dfe", estado, msg, relatar);
    }
    // Only the models the company downloads are filed.
    bool arquivar(const MetaDocumento& meta) const { return meta.modelo && modelos_.contains(*meta.modelo); }

    // A docZip decoded and, when it decoded, recognised: an event, or else a
    // document of the store (nothing: neither). The same work whether done
    // ahead for the whole page or by the loop in its turn.
    void trabalhar(const DocumentoZip& d, DocumentoAdiantado& a) const {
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
        a.meta = parse_dfe_doc(*lido_xml, p_.cnpj);
    }

    void adiantar(const Pagina& pg, std::size_t i, DocumentoAdiantado& a) const {
        if (!pg.faixa.contem(pg.ret.docs[i].nsu)) return;
        trabalhar(pg.ret.docs[i], a);
        if (a.meta && arquivar(*a.meta))
            a.arquivo = arm_.adiantar_arquivo(*a.meta, a.xml, empresa_, Armazenamento::Envio::ja);
        a.pronto = true;
    }

    std::optional<FimLaco> volta() {
        VoltaNsu v(nsu_);
        RetornoDistribuicao ret;
        if (const std::optional<FimLaco> fim = pedir_pagina(v, ret)) return fim;
        return arquivar_pagina(v, ret);
    }

    // pedindo: the request and the judging of its answer and its cStat. The
    // answer in `ret`, or the state that ends the loop.
    std::optional<FimLaco> pedir_pagina(const VoltaNsu& v, RetornoDistribuicao& ret) {
        DORVALEN_ASSERT(v.em(VoltaNsu::Estado::pedindo));
        const std::string corpo = _envelope_dist(tp_amb_, p_.c_uf, p_.cnpj, v.pedido());
        certificado::Resposta resp;
        try {
            resp = sess_.post(p_.base_url, corpo, HEADERS_DIST(), certificado::Limite(TEMPO_REQUISICAO_DFE));
        } catch (const certificado::ErroRequisicao& e) {
            FalhaExplicada f = _explicar_falha(e, p_.base_url);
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
        return std::nullopt;
    }

    // pedindo -> arquivando -> confirmada: the page's documents filed in its
    // order, up to a damaged one the next run asks for again, and the
    // checkpoint written.
    std::optional<FimLaco> arquivar_pagina(VoltaNsu& v, const RetornoDistribuicao& ret) {
        v.abrir_pagina();
        Pagina pg(*this, ret, v.pedido());
        for (std::size_t i = 0; i < ret.docs.size() && !pg.danificado; ++i) arquivar_documento(v, pg, i);
        return confirmar_pagina(v, pg);
    }

    // arquivando: document `i` filed, or skipped with its line; a damaged one
    // still to be asked again is kept in `pg.danificado`, which ends the page.
    void arquivar_documento(VoltaNsu& v, Pagina& pg, std::size_t i) {
        DORVALEN_ASSERT(v.em(VoltaNsu::Estado::arquivando) && !pg.danificado);
        const DocumentoZip& d = pg.ret.docs[i];
        if (!pg.faixa.contem(d.nsu)) {
            log("[aviso] NSU " + num_texto(d.nsu) + " fora da faixa da página (após o NSU " + num_texto(v.pedido()) +
                (pg.faixa.ult_limita ? ", até " + num_texto(pg.faixa.ult_nsu) : std::string()) +
                "); documento ignorado.");
            return;
        }
        const bool em_ordem = pg.ordem[i].ordem == OrdemNsu::segue;
        if (!em_ordem) log(aviso_ordem(d.nsu, pg.ordem[i]));
        DocumentoAdiantado proprio;
        const DocumentoAdiantado& doc =
            pg.adiantada.em_ordem(i, proprio, [&](DocumentoAdiantado& a) { trabalhar(d, a); });
        const std::string& xml = doc.xml;
        Decodificado dec = static_cast<Decodificado>(doc.decodificacao);
        if (dec == Decodificado::grande_demais) {
            log(rotulo_doc(d) + ": documento maior que 20 MiB descompactado; pulando.");
        }
        if (dec == Decodificado::ok && doc.xml_ilegivel) dec = Decodificado::danificado;
        if (dec == Decodificado::danificado) {
            pg.lote.confirmar();  // what came before it stays
            if (contagem_danificado(arm_, p_.cnpj, chave_nsu_, d.nsu) < TENTATIVAS_DANIFICADO) {
                log(rotulo_doc(d) + ": documento danificado (" +
                    (doc.xml_ilegivel ? "XML malformado" : "não se decodifica") +
                    "); a próxima execução pede de novo.");
                registrar(ESTADO_ATENCAO, "Documento danificado no NSU " + num_texto(d.nsu), false);
                pg.danificado = d.nsu;
                return;
            }
            log("[erro] NSU " + num_texto(d.nsu) + ": documento danificado em " +
                std::to_string(TENTATIVAS_DANIFICADO) + " execuções seguidas; pulando.");
            pulado_ = d.nsu;
        }
        if (em_ordem) v.tratou(d.nsu);
        if (dec != Decodificado::ok) return;
        // Events are filed under their own identity (a cancellation of a
        // stored document named), never dropped without a trace.
        if (doc.evento) {
            arquivar_evento_baixado(arm_, d.nsu, *doc.evento, xml, empresa_, p_.log);
            ++eventos_;
            return;
        }
        const std::optional<MetaDocumento>& meta = doc.meta;
        if (!meta || !arquivar(*meta)) return;
        arm_.inserir_nota(d.nsu, *meta, xml, empresa_, p_.log, pg.adiantada.entregar(i));
        ++salvos_;
        const std::string& emitente = meta->nome_prestador.empty() ? meta->cnpj_prestador : meta->nome_prestador;
        log(_para_log("  ✓ NSU " + num_texto(d.nsu) + " — " + meta->tipo + " nº " +
                      (meta->numero.empty() ? std::string("?") : meta->numero) + " — " + emitente));
    }

    // arquivando -> confirmada: the checkpoint only moves forward, to the
    // page's ultNSU but never past what was filed or skipped (right before a
    // damaged document); an answer without a readable ultNSU, or one below
    // the NSU asked, leaves it where it was (the next run would otherwise
    // fetch everything again).
    std::optional<FimLaco> confirmar_pagina(VoltaNsu& v, Pagina& pg) {
        DORVALEN_ASSERT(v.em(VoltaNsu::Estado::arquivando));
        const RetornoDistribuicao& ret = pg.ret;
        if (pg.danificado) {
            // Stop right before it; what the page filed before it stays.
            const std::int64_t antes = std::min(v.ate_onde(), *pg.danificado - 1);
            if (antes > v.pedido())
                pg.lote.confirmar(p_.cnpj, chave_nsu_, v.ponto(antes));
            else
                pg.lote.confirmar();
            v.fechar_pagina();
            return FimLaco::danificado;
        }
        if (!pg.faixa.ult_valido || ret.ultNSU < v.pedido()) {
            pg.lote.confirmar();  // the documents stay; the checkpoint does not move
            v.fechar_pagina();
            log("[NFe/CTe] Resposta sem ultNSU válido (pedido a partir do NSU " + num_texto(v.pedido()) +
                "); o ponto de retomada fica onde estava. Fim.");
            return FimLaco::falhou;
        }
        std::int64_t alvo = ret.ultNSU;
        if (pg.faixa.max_limita) alvo = std::min(alvo, ret.maxNSU);
        if (!ret.docs.empty()) alvo = std::min(alvo, v.ate_onde());
        alvo = std::max(alvo, v.pedido());
        pg.lote.confirmar(p_.cnpj, chave_nsu_, v.ponto(alvo, ret.docs.empty()));
        v.fechar_pagina();
        if (ret.ultNSU >= ret.maxNSU || ret.docs.empty()) {
            log("[NFe/CTe] Concluído. " + num_texto(salvos_) + " documento(s). ultNSU=" + num_texto(ret.ultNSU) +
                " / maxNSU=" + num_texto(ret.maxNSU));
            return FimLaco::concluido;
        }
        if (alvo == v.pedido()) {
            log("[NFe/CTe] ultNSU não avançou (" + num_texto(v.pedido()) + "). Fim do lote.");
            return FimLaco::sem_avanco;
        }
        nsu_ = alvo;
        return std::nullopt;
    }

    // The lines and the state a loop leaves once it ended.
    void encerrar(FimLaco fim) const {
        // A document given up is no pass in order: the pass ends in warning.
        if (pulado_ && fim != FimLaco::falhou && fim != FimLaco::recusado && fim != FimLaco::danificado) {
            registrar(ESTADO_ATENCAO, "Documento danificado pulado no NSU " + num_texto(*pulado_), false);
        }
        if (p_.eventos) *p_.eventos += eventos_;
        if (fim == FimLaco::parado) log("[NFe/CTe] Interrompido pelo usuário.");
        if (fim == FimLaco::limite) {
            log("[NFe/CTe] Limite de " + std::to_string(p_.max_requisicoes) +
                " requisições — rode de novo p/ continuar.");
        }
    }

    const ParametrosBaixarDfe& p_;
    Armazenamento& arm_;
    certificado::SessaoCertificado& sess_;
    const std::string empresa_, tp_amb_, chave_nsu_;
    std::set<std::string> modelos_;
    const SaudeDownload saude_ = saude_download();
    std::int64_t nsu_ = 0;  // the checkpoint
    std::int64_t salvos_ = 0;
    std::int64_t eventos_ = 0;
    std::optional<std::int64_t> pulado_;  // a damaged document given up
};

}  // namespace

std::int64_t baixar_dfe(const ParametrosBaixarDfe& p) { return BaixaDfe(p).executar(); }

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

        // The company's key, the CNPJ with its letters or the CPF: what the
        // service is asked for and what keys the NSU checkpoints.
        const std::string documento = emp.cnpj_num();
        const std::optional<configuracao::Ambiente> amb = emp.ambiente_escolhido(configuracao::Servico::dfe);
        const std::string uf = dorvalen::texto::maiusculas_ascii(emp.uf);
        auto c_uf = codigo_uf(uf);
        if (!amb) {
            log("[ERRO] " + nome + ": ambiente inválido.");
            return std::nullopt;
        }
        if (documento.size() != 11 && documento.size() != 14) {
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
        t.cabecalho = "=== NFe/CTe — " + nome + " (" + dorvalen::mascarar_documento(documento) + ") — " +
                      std::string(configuracao::rotulo_ambiente(*amb)) + " ===";
        t.prefixo_sessao = "[ERRO] " + nome + ": falha ao abrir o certificado: ";
        t.baixar = [=, base = ajustes::dfe().de(*amb), &log_cb, &deve_parar](certificado::SessaoCertificado& sess,
                                                                           Armazenamento& arm) {
            ContagemEmpresa c;
            c.salvos = baixar_dfe({.base_url = base,
                               .cnpj = documento,
                               .c_uf = *c_uf,
                               .ambiente = *amb,
                               .sess = &sess,
                               .arm = &arm,
                               .empresa_cnpj = documento,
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
