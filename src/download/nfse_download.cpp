#include "download/nfse_download.hpp"
#include "download/nfse_download_interno.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "certificates/certificado.hpp"
#include "config/ajustes.hpp"
#include "config/registros.hpp"
#include "download/documentos_baixados.hpp"
#include "download/eventos_baixados.hpp"
#include "download/lote_download.hpp"
#include "download/pagina_adiantada.hpp"
#include "download/paginas_nfse.hpp"
#include "download/paginas_nfse_interno.hpp"
#include "download/saude_download.hpp"
#include "download/saude_download_interno.hpp"
#include "store/busca_xml.hpp"
#include "store/reconhecimento.hpp"
#include "base/afirmacao.hpp"
#include "base/identificadores.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "base/json_limitado.hpp"

namespace nfse_core {

const char* const LINHA_DEPENDENCIAS = "[ERRO] Dependências ausentes (cliente HTTPS/suporte a PKCS#12).";

namespace {

constexpr double TEMPO_REQUISICAO = 60.0;

std::string num(std::int64_t n) { return std::to_string(n); }

}  // namespace

void _fechar_sessao(certificado::SessaoCertificado* sess) noexcept {
    if (!sess) return;
    try {
        sess->close();
    } catch (...) {
    }
}

namespace {

// One company's NFS-e loop, step by step: each turn asks for the page after
// the checkpoint (pedir_pagina), then files its entries in the page's order
// and writes the checkpoint (arquivar_pagina, arquivar_entrada); the closing
// lines follow the loop (encerrar). See lote_download.hpp for how a loop runs
// and ends, and the states of a turn each step asserts.
class BaixaNfse {
public:
    explicit BaixaNfse(const ParametrosBaixar& p)
        : p_(p),
          arm_(*p.arm),
          sess_(*p.sess),
          empresa_(p.empresa_cnpj.value_or(p.cnpj)),
          chave_nsu_(configuracao::texto_ambiente(p.ambiente)) {}

    ResumoBaixa executar() {
        nsu_ = arm_.get_ultimo_nsu(p_.cnpj, chave_nsu_);
        log("Retomando a partir do NSU " + num(nsu_) + ".");
        const FimLaco fim = percorrer_nsu(
            {.max_requisicoes = p_.max_requisicoes, .intervalo = p_.intervalo, .deve_parar = p_.deve_parar},
            [this](int n) { return volta(n); });
        encerrar(fim);
        r_.ultimo_nsu = nsu_;
        r_.fim = fim;
        return r_;
    }

private:
    // The entries of one page as the filing walks them.
    struct Pagina {
        Pagina(BaixaNfse& b, const Json& entradas, std::int64_t pedido)
            : docs(entradas),
              lote(b.arm_, Armazenamento::Lote::Perda::refeita),
              adiantada(ler(entradas, pedido), [&](std::size_t i, DocumentoAdiantado& d) { b.adiantar(*this, i, d); }) {
        }

        // Reads each entry's NSU and its place in the page's order (before
        // anything is worked out ahead); returns the number of entries.
        std::size_t ler(const Json& entradas, std::int64_t pedido) {
            for (const Json& entrada : entradas) {
                nsus.push_back(_ler_nsu_entrada(entrada));
                const NsuEntrada& l = nsus.back();
                valores.push_back(l.estado == NsuEntrada::Estado::ok && nsu_valido(l.valor)
                                      ? std::optional<std::int64_t>(l.valor)
                                      : std::nullopt);
            }
            ordem = ordem_pagina(valores, pedido);
            return entradas.size();
        }

        const Json& docs;
        std::vector<NsuEntrada> nsus;
        std::vector<std::optional<std::int64_t>> valores;
        std::vector<PosicaoNsu> ordem;
        // The page's documents and its checkpoint commit together: a crash
        // loses at most this page, which the next run asks for again.
        Armazenamento::Lote lote;
        PaginaAdiantada adiantada;
    };

    void log(const std::string& linha) const { emitir(p_.log, linha); }
    void registrar(const std::string& estado, const std::string& msg, bool relatar = true) const {
        saude_.registrar(arm_.pasta_dados(), "nfse", estado, msg, relatar);
    }
    // Only received documents are filed when the company asks for those only.
    bool arquivar(const MetaDocumento& meta) const { return !p_.apenas_recebidas || meta.papel == Papel::recebida; }

    // An entry decoded and, when text came out of it, recognised: an event,
    // or else a document (an unreadable one still filed as one). The same
    // work whether done ahead for the whole page or by the loop in its turn.
    void trabalhar(const Json& entrada, DocumentoAdiantado& d) const {
        const XmlEntrada ex = _extrair_xml(entrada, d.xml);
        d.decodificacao = static_cast<int>(ex);
        if (ex != XmlEntrada::ok || d.xml.empty()) return;
        const std::optional<dorvalen::xml::Documento> lido_xml = ler_xml_baixado(d.xml);
        d.evento = lido_xml ? reconhecer_evento(*lido_xml) : reconhecer_evento(d.xml);
        if (d.evento) return;
        // Text that came out whole but is no XML was damaged before it was
        // compressed: never filed as an unknown document.
        if (!lido_xml) {
            d.xml_ilegivel = true;
            return;
        }
        d.meta = parse_nfse(*lido_xml, p_.cnpj);
    }

    // Each entry the checks of arquivar_entrada will surely let through is
    // decoded, recognised and (a document to be filed) written ahead, all at
    // once, each file starting on its way to the disk at once (the page's
    // commit flushes them a moment later); the rest is worked out in its
    // turn, as the loop always did.
    void adiantar(const Pagina& pg, std::size_t i, DocumentoAdiantado& d) const {
        if (!pg.valores[i]) return;
        trabalhar(std::as_const(pg.docs)[i], d);  // read only, from several threads
        if (d.meta && arquivar(*d.meta))
            d.arquivo = arm_.adiantar_arquivo(*d.meta, d.xml, empresa_, Armazenamento::Envio::ja);
        d.pronto = true;
    }

    std::optional<FimLaco> volta(int n) {
        VoltaNsu v(nsu_);
        Json docs;
        if (const std::optional<FimLaco> fim = pedir_pagina(v, n, docs)) return fim;
        return arquivar_pagina(v, docs);
    }

    // pedindo: the request and the judging of its answer. The page's entries
    // in `docs`, or the state that ends the loop.
    std::optional<FimLaco> pedir_pagina(const VoltaNsu& v, int n, Json& docs) {
        DORVALEN_ASSERT(v.em(VoltaNsu::Estado::pedindo));
        std::string url = p_.base_url + "/contribuintes/DFe/" + num(v.pedido());
        // Only a CNPJ of letters and digits goes into the address.
        if (const std::string cnpj = dorvalen::IdFiscal::com_forma_valida(p_.cnpj); cnpj.size() == 14)
            url += "?cnpjConsulta=" + cnpj;
        log("Requisição " + std::to_string(n) + " — GET DFe a partir do NSU " + num(v.pedido()) + "…");

        certificado::Resposta resp;
        try {
            resp = sess_.get(url, {}, certificado::Limite(TEMPO_REQUISICAO));
        } catch (const certificado::ErroRequisicao& e) {
            FalhaExplicada f = _explicar_falha(e, url);
            log("[ERRO] " + f.mensagem);
            registrar(f.estado, f.mensagem, f.relatar);
            return FimLaco::falhou;
        }

        const int status = resp.status_code();
        const std::string texto_corpo = resp.text();
        const std::string texto = _para_log(_primeiros(texto_corpo, 300));
        if (status == 404) {
            log("Nenhum documento novo (HTTP 404). Você está em dia.");
            registrar(ESTADO_OK, "Em dia");
            return FimLaco::em_dia;
        }
        if (status == 403) {
            log("[ERRO] HTTP 403 — problema de mTLS/certificado. Confira o A1, a senha, o CNPJ do certificado e a "
                "cadeia ICP-Brasil.");
            registrar(ESTADO_ATENCAO, "Certificado recusado (HTTP 403)");
            return FimLaco::recusado;
        }
        if (status >= 400) {
            log("[ERRO] HTTP " + std::to_string(status) + ": " + texto);
            if (status == 400 && texto_corpo.find("InscricaoCertificado") != std::string::npos) {
                log("[ERRO] O ADN recusou a consulta sem dar motivo (Erros vazio). Confira se o certificado é do "
                    "mesmo CNPJ raiz da empresa e se esta versão envia o parâmetro cnpjConsulta.");
            }
            registrar(status >= 500 ? ESTADO_FORA : ESTADO_ATENCAO, "HTTP " + std::to_string(status));
            return status >= 500 ? FimLaco::falhou : FimLaco::recusado;
        }

        if (status >= 300 && status < 400) {
            log("[ERRO] " + texto_redirecionamento(
                                status, _para_log(_primeiros(resp.headers().obter("location").value_or(""), 200))));
            registrar(ESTADO_ATENCAO, "Redirecionado (HTTP " + std::to_string(status) + ")");
            return FimLaco::recusado;
        }
        // An empty or non-JSON answer (a proxy's or captive portal's page) is
        // not the service answering: it is recorded as a warning, never "ok".
        if (resp.content().empty() || dorvalen::texto::em_branco(texto_corpo)) {
            registrar(ESTADO_ATENCAO, "Resposta vazia");
            log("Resposta vazia. Fim.");
            return FimLaco::concluido;
        }
        // Nested past the reader's limit is as invalid as broken JSON.
        Json pagina = dorvalen::json::ler<Json>(texto_corpo);
        if (pagina.is_discarded()) {
            registrar(ESTADO_ATENCAO, "Resposta não é JSON válido");
            log("[ERRO] Resposta não é JSON válido: " + texto);
            return FimLaco::falhou;
        }
        registrar(ESTADO_OK, "Respondendo");

        docs = extrair_documentos(pagina);
        if (!docs.is_array() || docs.empty()) {
            log("Lote sem documentos. Fim.");
            return FimLaco::concluido;
        }
        return std::nullopt;
    }

    // pedindo -> arquivando -> confirmada: the entries filed in the page's
    // order, then the checkpoint at the highest NSU filed or deliberately
    // skipped in that order. The checkpoint never passes a document that was
    // neither, nor one the service did not deliver in order.
    std::optional<FimLaco> arquivar_pagina(VoltaNsu& v, const Json& docs) {
        v.abrir_pagina();
        Pagina pg(*this, docs, v.pedido());
        for (std::size_t i = 0; i < docs.size(); ++i) {
            if (const std::optional<FimLaco> fim = arquivar_entrada(v, pg, i)) return fim;
        }
        const std::int64_t maior = v.ate_onde();
        pg.lote.confirmar(p_.cnpj, chave_nsu_, v.ponto(maior));
        v.fechar_pagina();
        if (maior <= nsu_) {
            log("NSU não avançou. Fim do lote.");
            return FimLaco::sem_avanco;
        }
        nsu_ = maior;
        return std::nullopt;
    }

    // arquivando: entry `i` filed, or skipped with its line. A damaged entry
    // still to be asked again ends the loop (danificado) with the checkpoint
    // right before it.
    std::optional<FimLaco> arquivar_entrada(VoltaNsu& v, Pagina& pg, std::size_t i) {
        DORVALEN_ASSERT(v.em(VoltaNsu::Estado::arquivando));
        const Json& entrada = pg.docs[i];
        ++r_.vistos;
        const NsuEntrada& lido = pg.nsus[i];
        const std::int64_t nsu_doc = lido.estado == NsuEntrada::Estado::ok ? lido.valor : v.ate_onde() + 1;
        if (lido.estado == NsuEntrada::Estado::fora || !nsu_valido(nsu_doc)) {
            log("[aviso] NSU " + (lido.texto.empty() ? num(nsu_doc) : lido.texto) +
                " fora da faixa de 15 dígitos; entrada ignorada.");
            return std::nullopt;
        }
        const bool em_ordem = pg.ordem[i].ordem == OrdemNsu::segue;
        if (!em_ordem) log(aviso_ordem(nsu_doc, pg.ordem[i]));

        DocumentoAdiantado proprio;
        const DocumentoAdiantado& doc =
            pg.adiantada.em_ordem(i, proprio, [&](DocumentoAdiantado& a) { trabalhar(entrada, a); });
        const std::string& xml = doc.xml;
        const XmlEntrada ex = static_cast<XmlEntrada>(doc.decodificacao);
        if (ex == XmlEntrada::danificado || doc.xml_ilegivel) {
            const std::string porque = doc.xml_ilegivel ? "XML malformado" : "não se descompacta";
            // What the page filed before it stays, up to right before it.
            const std::int64_t antes = std::max(v.pedido(), std::min(v.ate_onde(), nsu_doc - 1));
            pg.lote.confirmar(p_.cnpj, chave_nsu_, v.ponto(antes));
            if (contagem_danificado(arm_, p_.cnpj, chave_nsu_, nsu_doc) < TENTATIVAS_DANIFICADO) {
                log("[aviso] NSU " + num(nsu_doc) + ": documento danificado (" + porque +
                    "); a próxima execução pede de novo.");
                registrar(ESTADO_ATENCAO, "Documento danificado no NSU " + num(nsu_doc), false);
                v.fechar_pagina();
                nsu_ = antes;
                return FimLaco::danificado;
            }
            log("[erro] NSU " + num(nsu_doc) + ": documento danificado em " + std::to_string(TENTATIVAS_DANIFICADO) +
                " execuções seguidas; pulando.");
            pulado_ = nsu_doc;
            if (em_ordem) v.tratou(nsu_doc);
            return std::nullopt;
        }
        if (em_ordem) v.tratou(nsu_doc);
        if (ex == XmlEntrada::grande_demais) {
            log("[aviso] NSU " + num(nsu_doc) + ": documento maior que 20 MiB descompactado; pulando.");
            return std::nullopt;
        }
        if (ex != XmlEntrada::ok || xml.empty()) {
            log("[aviso] NSU " + num(nsu_doc) + " sem XML decodificável; pulando.");
            return std::nullopt;
        }
        // An event is about a document, never one itself: filed under its
        // own identity (a cancellation of a stored NFS-e named).
        if (doc.evento) {
            arquivar_evento_baixado(arm_, nsu_doc, *doc.evento, xml, empresa_, p_.log);
            ++r_.eventos;
            return std::nullopt;
        }
        const MetaDocumento& meta = *doc.meta;
        if (!arquivar(meta)) return std::nullopt;
        arm_.inserir_nota(nsu_doc, meta, xml, empresa_, p_.log, pg.adiantada.entregar(i));
        ++r_.salvos;
        const std::string& emitente = meta.nome_prestador.empty() ? meta.cnpj_prestador : meta.nome_prestador;
        log(_para_log("  ✓ NSU " + num(nsu_doc) + " — " + meta.tipo + " nº " +
                      (meta.numero.empty() ? std::string("?") : meta.numero) + " (" + std::string(texto_papel(meta.papel)) + ") — " + emitente));
        return std::nullopt;
    }

    // The lines and the state a loop leaves once it ended.
    void encerrar(FimLaco fim) const {
        // A document given up is no pass in order: the pass ends in warning.
        if (pulado_ && fim != FimLaco::falhou && fim != FimLaco::recusado && fim != FimLaco::danificado) {
            registrar(ESTADO_ATENCAO, "Documento danificado pulado no NSU " + num(*pulado_), false);
        }
        if (fim == FimLaco::parado) log("Interrompido pelo usuário.");
        if (fim == FimLaco::limite) {
            log("[aviso] Atingido o limite de " + std::to_string(p_.max_requisicoes) +
                " requisições. Rode de novo para continuar de onde parou.");
        }
        log("Concluído. " + num(r_.salvos) + " nota(s) gravada(s). Último NSU: " + num(nsu_) + ".");
    }

    const ParametrosBaixar& p_;
    Armazenamento& arm_;
    certificado::SessaoCertificado& sess_;
    const std::string empresa_, chave_nsu_;
    const SaudeDownload saude_ = saude_download();
    ResumoBaixa r_;
    std::optional<std::int64_t> pulado_;  // a damaged document given up
    std::int64_t nsu_ = 0;                // the checkpoint
};

}  // namespace

ResumoBaixa baixar(const ParametrosBaixar& p) { return BaixaNfse(p).executar(); }

std::unique_ptr<certificado::SessaoCertificado> _abrir_sessao_lote(const configuracao::Empresa& emp,
                                                                   const std::string& prefixo_falha,
                                                                   const FuncaoLog& log, bool& parar) {
    parar = false;
    try {
        return certificado::sessao(emp);
    } catch (const certificado::ErroComponenteAusente& e) {
        if (!certificado::eh_windows(emp)) {
            emitir(log, LINHA_DEPENDENCIAS);
            parar = true;
            return nullptr;
        }
        emitir(log, prefixo_falha + _para_log(e.what()));
    } catch (const std::exception& e) {
        emitir(log, prefixo_falha + _para_log(e.what()));
    }
    return nullptr;
}

ResultadoLote lote_nfse(const std::vector<configuracao::Empresa>& empresas, const std::filesystem::path& pasta,
                        bool apenas_recebidas, const FuncaoLog& log_cb, const FuncaoParar& deve_parar) {
    auto log = [&](const std::string& linha) { emitir(log_cb, linha); };
    PasseDownload passe;
    passe.servico = "nfse";
    passe.preparar = [&](const configuracao::Empresa& emp, const std::string& nome) -> std::optional<TrabalhoEmpresa> {
        if (!emp.baixar_nfse) return std::nullopt;
        // The company's key, the CNPJ with its letters or the CPF: what the
        // service is asked for and what keys the NSU checkpoints.
        const std::string documento = emp.cnpj_num();
        const std::optional<configuracao::Ambiente> amb = emp.ambiente_escolhido(configuracao::Servico::nfse);
        if (!amb) {
            log("[ERRO] " + nome + ": ambiente inválido '" + emp.ambiente_de(configuracao::Servico::nfse) + "'.");
            return std::nullopt;
        }
        if (documento.size() != 11 && documento.size() != 14) {
            log("[ERRO] " + nome + ": CNPJ/CPF inválido.");
            return std::nullopt;
        }
        if (!certificado::configurado(emp)) {
            log("[ERRO] " + nome + ": certificado não encontrado.");
            return std::nullopt;
        }
        TrabalhoEmpresa t;
        t.cabecalho = "=== Titular: " + nome + " (" + dorvalen::mascarar_documento(documento) + ") — " +
                      std::string(configuracao::rotulo_ambiente(*amb)) + " ===";
        t.prefixo_sessao = "[ERRO] " + nome + ": falha ao abrir o certificado/sessão: ";
        t.baixar = [=, base = ajustes::nfse().de(*amb), &log_cb, &deve_parar](certificado::SessaoCertificado& sess,
                                                                            Armazenamento& arm) {
            const ResumoBaixa r = baixar({.base_url = base,
                           .cnpj = documento,
                           .ambiente = *amb,
                           .apenas_recebidas = apenas_recebidas,
                           .sess = &sess,
                           .arm = &arm,
                           .empresa_cnpj = documento,
                           .log = log_cb,
                           .deve_parar = deve_parar});
            return ContagemEmpresa{r.salvos, r.eventos};
        };
        return t;
    };
    passe.linha_total = [](std::int64_t total, std::size_t n) {
        return "### Total geral: " + num(total) + " nota(s) em " + std::to_string(n) + " empresa(s) processada(s).";
    };
    return percorrer_empresas(empresas, pasta, passe, log_cb, deve_parar);
}

std::int64_t baixar_varias(const std::vector<configuracao::Empresa>& empresas, const std::filesystem::path& pasta,
                           bool apenas_recebidas, const FuncaoLog& log, const FuncaoParar& deve_parar) {
    return lote_nfse(empresas, pasta, apenas_recebidas, log, deve_parar).total;
}

}  // namespace nfse_core
