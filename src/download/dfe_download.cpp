#include "download/dfe_download.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "certificates/certificado.hpp"
#include "config/registros.hpp"
#include "download/documentos_baixados.hpp"
#include "download/nfse_download.hpp"
#include "download/saude_download.hpp"
#include "store/busca_xml.hpp"
#include "store/formatadores.hpp"
#include "store/reconhecimento.hpp"
#include "store/relogio.hpp"
#include "store/texto.hpp"

namespace nfse_core {

namespace {

constexpr double TEMPO_REQUISICAO = 60.0;

std::string num(std::int64_t n) { return std::to_string(n); }

// The XML of one docZip: Base64, then gzip, then UTF-8 with replacement.
// Nothing (and a warning line) when it cannot be decoded; an empty content is
// nothing without a line.
std::optional<std::string> decodificar_doc(const DocumentoZip& d, const std::function<void(const std::string&)>& log) {
    if (d.conteudo.empty()) return std::nullopt;
    const std::string rotulo = "[aviso] NSU " + num(d.nsu) + (d.schema.empty() ? "" : " (" + _para_log(d.schema) + ")");
    auto bytes = _b64_decodificar(d.conteudo);
    std::string xml;
    Gunzip g = bytes ? _gunzip(*bytes, xml) : Gunzip::invalido;
    if (g == Gunzip::grande_demais) {
        log(rotulo + ": documento maior que 20 MiB descompactado; pulando.");
        return std::nullopt;
    }
    if (g != Gunzip::ok) {
        log(rotulo + " sem XML decodificável; pulando.");
        return std::nullopt;
    }
    return dorvalen::texto::utf8_reparar(xml);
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
    auto registrar = [&](const std::string& estado, const std::string& msg) {
        saude.registrar(arm.pasta_dados(), "dfe", estado, msg);
    };

    std::int64_t nsu = arm.get_ultimo_nsu(p.cnpj, chave_nsu);
    log("[NFe/CTe] (conexão v2) Retomando a partir do NSU " + num(nsu) + ".");
    std::int64_t salvos = 0;

    bool terminou = false;
    for (int n = 0; n < p.max_requisicoes && !terminou; ++n) {
        if (p.deve_parar && p.deve_parar()) {
            log("[NFe/CTe] Interrompido pelo usuário.");
            terminou = true;
            break;
        }
        const std::string corpo = _envelope_dist(tp_amb, p.c_uf, p.cnpj, nsu);
        certificado::Resposta resp;
        try {
            resp = sess.post(p.base_url, corpo, _HEADERS_DIST(), certificado::Limite(TEMPO_REQUISICAO));
        } catch (const certificado::ErroRequisicao& e) {
            FalhaExplicada f = _explicar_falha(e, p.base_url);
            log("[ERRO] " + f.mensagem);
            registrar(f.estado, f.mensagem);
            terminou = true;
            break;
        }
        const int status = resp.status_code();
        if (status >= 400) {
            log("[ERRO] HTTP " + std::to_string(status) + ": " + _para_log(_primeiros(resp.text(), 300)));
            registrar(status >= 500 ? ESTADO_FORA : ESTADO_ATENCAO, "HTTP " + std::to_string(status));
            terminou = true;
            break;
        }
        RetornoDistribuicao ret;
        try {
            ret = _parse_ret_dist(resp.text());
        } catch (const std::exception& e) {
            log("[ERRO] resposta inválida: " + _para_log(e.what()));
            terminou = true;
            break;
        }

        if (ret.cStat == "137") {
            log("[NFe/CTe] Nenhum documento novo (137). Você está em dia.");
            registrar(ESTADO_OK, "Em dia");
            terminou = true;
            break;
        }
        if (ret.cStat == "656") {
            log("[NFe/CTe] Consumo indevido (656) — aguarde ~1 hora e tente de novo.");
            registrar(ESTADO_ATENCAO, "Consumo indevido (656): aguarde ~1 hora");
            terminou = true;
            break;
        }
        if (ret.cStat == "138") {
            registrar(ESTADO_OK, "Respondendo");
        } else if (!ret.cStat.empty()) {
            log("[NFe/CTe] Retorno " + _para_log(ret.cStat) + ": " + _para_log(ret.xMotivo));
            terminou = true;
            break;
        }

        for (const DocumentoZip& d : ret.docs) {
            auto xml = decodificar_doc(d, log);
            if (!xml) continue;
            auto meta = parse_dfe_doc(*xml, p.cnpj);
            if (!meta || !meta->modelo || !modelos.contains(*meta->modelo)) continue;
            arm.inserir_nota(d.nsu, *meta, *xml, empresa);
            ++salvos;
            const std::string& emitente = meta->nome_prestador.empty() ? meta->cnpj_prestador : meta->nome_prestador;
            log(_para_log("  ✓ NSU " + num(d.nsu) + " — " + meta->tipo + " nº " +
                          (meta->numero.empty() ? std::string("?") : meta->numero) + " — " + emitente));
        }

        // The checkpoint only moves forward: an answer without a readable
        // ultNSU, or one below the NSU asked, would make the next run fetch
        // everything again.
        if (!ret.ult_nsu_lido || ret.ultNSU < nsu) {
            log("[NFe/CTe] Resposta sem ultNSU válido (pedido a partir do NSU " + num(nsu) +
                "); o ponto de retomada fica onde estava. Fim.");
            terminou = true;
            break;
        }
        arm.set_ultimo_nsu(p.cnpj, chave_nsu, ret.ultNSU);
        if (ret.ultNSU >= ret.maxNSU || ret.docs.empty()) {
            log("[NFe/CTe] Concluído. " + num(salvos) + " documento(s). ultNSU=" + num(ret.ultNSU) +
                " / maxNSU=" + num(ret.maxNSU));
            terminou = true;
            break;
        }
        if (ret.ultNSU == nsu) {
            log("[NFe/CTe] ultNSU não avançou (" + num(nsu) + "). Fim do lote.");
            terminou = true;
            break;
        }
        nsu = ret.ultNSU;
        dorvalen::relogio::dormir(std::chrono::duration<double>(p.intervalo));
    }
    if (!terminou) {
        log("[NFe/CTe] Limite de " + std::to_string(p.max_requisicoes) + " requisições — rode de novo p/ continuar.");
    }
    return salvos;
}

std::int64_t baixar_dfe_varias(const std::vector<configuracao::Empresa>& empresas,
                               const std::filesystem::path& pasta, const FuncaoLog& log_cb,
                               const FuncaoParar& deve_parar) {
    Armazenamento arm(pasta);
    _FechaArmazenamento fecha{arm};
    auto log = [&](const std::string& linha) { emitir(log_cb, linha); };
    std::int64_t total = 0;

    for (const auto& emp : empresas) {
        if (deve_parar && deve_parar()) {
            log("Interrompido pelo usuário.");
            break;
        }
        const std::string nome = emp.nome_ou_documento();
        std::vector<std::string> modelos;
        if (emp.baixar_nfe) modelos.push_back("NFE");
        if (emp.baixar_cte) modelos.push_back("CTE");
        if (modelos.empty()) continue;

        const std::string digitos = emp.cnpj_num();
        const std::string amb = emp.ambiente_de(configuracao::Servico::dfe);
        const std::string uf = dorvalen::texto::maiusculas_ascii(emp.uf);
        auto base = base_dfe(amb);
        auto c_uf = codigo_uf(uf);
        if (!base) {
            log("[ERRO] " + nome + ": ambiente inválido.");
            continue;
        }
        if (digitos.size() != 11 && digitos.size() != 14) {
            log("[ERRO] " + nome + ": CNPJ/CPF inválido.");
            continue;
        }
        if (!c_uf) {
            log("[ERRO] " + nome + ": informe a UF no cadastro (necessária para NFe/CTe).");
            continue;
        }
        if (!certificado::configurado(emp)) {
            log("[ERRO] " + nome + ": certificado não encontrado.");
            continue;
        }
        log("=== NFe/CTe — " + nome + " (" + fmt_doc(digitos) + ") — " +
            (amb == "producao" ? "Produção" : "Homologação") + " ===");

        bool parar = false;
        auto sess = _abrir_sessao_lote(emp, "[ERRO] " + nome + ": falha ao abrir o certificado: ", log_cb, parar);
        if (parar) break;
        if (!sess) continue;

        try {
            total += baixar_dfe({.base_url = *base,
                                 .cnpj = digitos,
                                 .c_uf = *c_uf,
                                 .ambiente = amb,
                                 .sess = sess.get(),
                                 .arm = &arm,
                                 .empresa_cnpj = digitos,
                                 .modelos = modelos,
                                 .log = log_cb,
                                 .deve_parar = deve_parar});
        } catch (const std::exception& e) {
            log("[ERRO] " + nome + ": " + _para_log(e.what()));
        }
        _fechar_sessao(sess.get());
    }
    log("### NFe/CTe total: " + num(total) + " documento(s).");
    return total;
}

}  // namespace nfse_core
