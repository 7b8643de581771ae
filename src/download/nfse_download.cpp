#include "download/nfse_download.hpp"

#include <algorithm>
#include <chrono>

#include "certificates/certificado.hpp"
#include "config/ajustes.hpp"
#include "config/registros.hpp"
#include "download/documentos_baixados.hpp"
#include "download/paginas_nfse.hpp"
#include "download/saude_download.hpp"
#include "store/busca_xml.hpp"
#include "store/formatadores.hpp"
#include "store/reconhecimento.hpp"
#include "store/relogio.hpp"
#include "store/texto.hpp"

namespace nfse_core {

const char* const LINHA_DEPENDENCIAS = "[ERRO] Dependências ausentes (cliente HTTPS/suporte a PKCS#12).";

namespace {

constexpr double TEMPO_REQUISICAO = 60.0;

std::string num(std::int64_t n) { return std::to_string(n); }

}  // namespace

std::vector<std::pair<std::string, std::string>> BASES() {
    return {{"producao_restrita", ajustes::nfse_producao_restrita()}, {"producao", ajustes::nfse_producao()}};
}

std::optional<std::string> base_nfse(std::string_view ambiente) {
    for (auto& [chave, url] : BASES()) {
        if (chave == ambiente) return url;
    }
    return std::nullopt;
}

void _fechar_sessao(certificado::SessaoCertificado* sess) noexcept {
    if (!sess) return;
    try {
        sess->close();
    } catch (...) {
    }
}

ResumoBaixa baixar(const ParametrosBaixar& p) {
    Armazenamento& arm = *p.arm;
    certificado::SessaoCertificado& sess = *p.sess;
    const std::string empresa = p.empresa_cnpj.value_or(p.cnpj);
    auto log = [&](const std::string& linha) { emitir(p.log, linha); };
    auto parar = [&] { return p.deve_parar && p.deve_parar(); };
    const SaudeDownload saude = saude_download();
    auto registrar = [&](const std::string& estado, const std::string& msg) {
        saude.registrar(arm.pasta_dados(), "nfse", estado, msg);
    };

    ResumoBaixa r;
    std::int64_t nsu = arm.get_ultimo_nsu(p.cnpj, p.ambiente);
    log("Retomando a partir do NSU " + num(nsu) + ".");

    bool terminou = false;
    for (int n = 1; n <= p.max_requisicoes && !terminou; ++n) {
        if (parar()) {
            log("Interrompido pelo usuário.");
            terminou = true;
            break;
        }
        std::string url = p.base_url + "/contribuintes/DFe/" + num(nsu);
        if (p.cnpj.size() == 14) url += "?cnpjConsulta=" + p.cnpj;
        log("Requisição " + std::to_string(n) + " — GET DFe a partir do NSU " + num(nsu) + "…");

        certificado::Resposta resp;
        try {
            resp = sess.get(url, {}, certificado::Limite(TEMPO_REQUISICAO));
        } catch (const certificado::ErroRequisicao& e) {
            FalhaExplicada f = _explicar_falha(e, url);
            log("[ERRO] " + f.mensagem);
            registrar(f.estado, f.mensagem);
            terminou = true;
            break;
        }

        const int status = resp.status_code();
        const std::string texto_corpo = resp.text();
        const std::string texto = _para_log(_primeiros(texto_corpo, 300));
        if (status == 404) {
            log("Nenhum documento novo (HTTP 404). Você está em dia.");
            registrar(ESTADO_OK, "Em dia");
            terminou = true;
            break;
        }
        if (status == 403) {
            log("[ERRO] HTTP 403 — problema de mTLS/certificado. Confira o A1, a senha, o CNPJ do certificado e a "
                "cadeia ICP-Brasil.");
            registrar(ESTADO_ATENCAO, "Certificado recusado (HTTP 403)");
            terminou = true;
            break;
        }
        if (status >= 400) {
            log("[ERRO] HTTP " + std::to_string(status) + ": " + texto);
            if (status == 400 && texto_corpo.find("InscricaoCertificado") != std::string::npos) {
                log("[ERRO] O ADN recusou a consulta sem dar motivo (Erros vazio). Confira se o certificado é do "
                    "mesmo CNPJ raiz da empresa e se esta versão envia o parâmetro cnpjConsulta.");
            }
            registrar(status >= 500 ? ESTADO_FORA : ESTADO_ATENCAO, "HTTP " + std::to_string(status));
            terminou = true;
            break;
        }

        // An empty or non-JSON answer (a proxy's or captive portal's page) is
        // not the service answering: it is recorded as a warning, never "ok".
        if (resp.content().empty() || dorvalen::texto::em_branco(texto_corpo)) {
            registrar(ESTADO_ATENCAO, "Resposta vazia");
            log("Resposta vazia. Fim.");
            terminou = true;
            break;
        }
        Json pagina;
        try {
            pagina = Json::parse(texto_corpo);
        } catch (const Json::exception&) {
            registrar(ESTADO_ATENCAO, "Resposta não é JSON válido");
            log("[ERRO] Resposta não é JSON válido: " + texto);
            terminou = true;
            break;
        }
        registrar(ESTADO_OK, "Respondendo");

        Json docs = extrair_documentos(pagina);
        if (!docs.is_array() || docs.empty()) {
            log("Lote sem documentos. Fim.");
            terminou = true;
            break;
        }

        std::int64_t maior = nsu;
        for (const Json& entrada : docs) {
            ++r.vistos;
            std::int64_t nsu_doc = _nsu_da_entrada(entrada).value_or(maior + 1);
            maior = std::max(maior, nsu_doc);

            std::string xml;
            XmlEntrada ex = _extrair_xml(entrada, xml);
            if (ex == XmlEntrada::grande_demais) {
                log("[aviso] NSU " + num(nsu_doc) + ": documento maior que 20 MiB descompactado; pulando.");
                continue;
            }
            if (ex != XmlEntrada::ok || xml.empty()) {
                log("[aviso] NSU " + num(nsu_doc) + " sem XML decodificável; pulando.");
                continue;
            }
            MetaDocumento meta = parse_nfse(xml, p.cnpj).value_or(MetaDocumento::desconhecido());
            if (p.apenas_recebidas && meta.papel != "RECEBIDA") continue;
            arm.inserir_nota(nsu_doc, meta, xml, empresa);
            ++r.salvos;
            const std::string& emitente = meta.nome_prestador.empty() ? meta.cnpj_prestador : meta.nome_prestador;
            log(_para_log("  ✓ NSU " + num(nsu_doc) + " — " + meta.tipo + " nº " +
                          (meta.numero.empty() ? std::string("?") : meta.numero) + " (" + meta.papel + ") — " +
                          emitente));
        }

        arm.set_ultimo_nsu(p.cnpj, p.ambiente, maior);
        if (maior <= nsu) {
            log("NSU não avançou. Fim do lote.");
            terminou = true;
            break;
        }
        nsu = maior;
        dorvalen::relogio::dormir(std::chrono::duration<double>(p.intervalo));
    }
    if (!terminou) {
        log("[aviso] Atingido o limite de " + std::to_string(p.max_requisicoes) +
            " requisições. Rode de novo para continuar de onde parou.");
    }
    log("Concluído. " + num(r.salvos) + " nota(s) gravada(s). Último NSU: " + num(nsu) + ".");
    r.ultimo_nsu = nsu;
    return r;
}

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

std::int64_t baixar_varias(const std::vector<configuracao::Empresa>& empresas, const std::filesystem::path& pasta,
                           bool apenas_recebidas, const FuncaoLog& log_cb, const FuncaoParar& deve_parar) {
    Armazenamento arm(pasta);
    _FechaArmazenamento fecha{arm};
    auto log = [&](const std::string& linha) { emitir(log_cb, linha); };
    std::int64_t total = 0;

    for (const auto& emp : empresas) {
        if (deve_parar && deve_parar()) {
            log("Interrompido pelo usuário.");
            break;
        }
        if (!emp.baixar_nfse) continue;
        const std::string nome = emp.nome_ou_documento();
        const std::string digitos = emp.cnpj_num();
        const std::string amb = emp.ambiente_de(configuracao::Servico::nfse);

        auto base = base_nfse(amb);
        if (!base) {
            log("[ERRO] " + nome + ": ambiente inválido '" + amb + "'.");
            continue;
        }
        if (digitos.size() != 11 && digitos.size() != 14) {
            log("[ERRO] " + nome + ": CNPJ/CPF inválido.");
            continue;
        }
        if (!certificado::configurado(emp)) {
            log("[ERRO] " + nome + ": certificado não encontrado.");
            continue;
        }
        log("=== Titular: " + nome + " (" + fmt_doc(digitos) + ") — " +
            (amb == "producao" ? "Produção" : "Homologação") + " ===");

        bool parar = false;
        auto sess = _abrir_sessao_lote(emp, "[ERRO] " + nome + ": falha ao abrir o certificado/sessão: ", log_cb, parar);
        if (parar) break;
        if (!sess) continue;

        try {
            ResumoBaixa r = baixar({.base_url = *base,
                                    .cnpj = digitos,
                                    .ambiente = amb,
                                    .apenas_recebidas = apenas_recebidas,
                                    .sess = sess.get(),
                                    .arm = &arm,
                                    .empresa_cnpj = digitos,
                                    .log = log_cb,
                                    .deve_parar = deve_parar});
            total += r.salvos;
        } catch (const std::exception& e) {
            log("[ERRO] " + nome + ": " + _para_log(e.what()));
        }
        _fechar_sessao(sess.get());
    }
    log("### Total geral: " + num(total) + " nota(s) em " + std::to_string(empresas.size()) +
        " empresa(s) processada(s).");
    return total;
}

}  // namespace nfse_core
