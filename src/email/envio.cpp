/*
 * Checks recipients, sender and attachments, splits the attachments into parts by size, and sends
 * one message per part over a single SMTP connection. The checks run before the connection is
 * opened, so refused input sends nothing. File contents are read part by part while sending, which
 * keeps one part's attachments in memory at a time. Recipients the server refuses are gathered
 * across the messages and turned into an error at the end, after the connection is closed.
 */
#include "email/envio.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "base/texto.hpp"
#include "email/envio_interno.hpp"
#include "email/mime.hpp"
#include "email/smtp_interno.hpp"

namespace envio_contador {

namespace fs = std::filesystem;
namespace tx = dorvalen::texto;
using dorvalen::emitir;

namespace {

std::string uma_casa(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// 14 as "14", 7.5 as "7.5".
std::string numero_como_dado(double v) {
    // The bound of 1e15 keeps the cast to an integer in range.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// Binary mode keeps the bytes as they are on disk; a text mode could translate line ends and
// damage the attachment.
std::string ler_inteiro(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    if (!f) throw std::runtime_error("Não foi possível ler o anexo: " + caminho);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) throw std::runtime_error("Não foi possível ler o anexo: " + caminho);
    return bytes;
}

// Also runs while another exception is being handled, so a failing quit must not replace that one:
// it falls back to closing.
void encerrar(ConexaoSmtp& s) noexcept {
    try {
        s.quit();
    } catch (...) {
        s.close();
    }
}

}  // namespace

bool extensao_proibida(const std::string& caminho) {
    // Lower case first, so "A.PFX" is refused like "a.pfx".
    const std::string baixo = tx::minusculas(caminho);
    for (const char* e : EXTENSOES_PROIBIDAS)
        if (tx::termina_com(baixo, e)) return true;
    return false;
}

double _tamanho_mb(std::uintmax_t b) { return static_cast<double>(b) / 1048576.0; }

double limite_mb_de(const ConfigSmtp& cfg) {
    return cfg.limite_mb > 0 ? static_cast<double>(cfg.limite_mb) : LIMITE_MB_PADRAO;
}

// With a limit of 10 and sizes 6, 5, 4, 3 the parts are [6], [5, 4], [3]: 6+5 and 5+4+3 pass the
// limit. An earlier part is never filled up later, so the files keep their order.
std::vector<std::vector<std::string>> _dividir_em_partes(
    const std::vector<std::pair<std::string, std::uintmax_t>>& anexos, std::uintmax_t limite_bytes) {
    std::vector<std::vector<std::string>> partes;
    std::vector<std::string> atual;
    std::uintmax_t soma = 0;
    for (const auto& [caminho, tamanho] : anexos) {
        // The test for an empty part lets a file above the limit stand alone instead of producing
        // an empty part before it.
        if (!atual.empty() && soma + tamanho > limite_bytes) {
            partes.push_back(std::move(atual));
            // A moved-from vector has no promised content; clear makes it empty for certain.
            atual.clear();
            soma = 0;
        }
        atual.push_back(caminho);
        soma += tamanho;
    }
    if (!atual.empty()) partes.push_back(std::move(atual));
    // Without attachments there is still one message to send, the text alone.
    if (partes.empty()) partes.emplace_back();
    return partes;
}

int enviar_email(const ConfigSmtp& cfg, const std::vector<std::string>& destinatarios, const std::string& assunto,
                 const std::string& corpo, const std::vector<std::string>& anexos, double limite_mb,
                 const dorvalen::FuncaoLog& log) {
    // 1. Recipients, as listed.
    std::vector<std::string> dests;
    for (const std::string& d : destinatarios) {
        std::string limpo = tx::strip(d);
        if (!limpo.empty()) dests.push_back(std::move(limpo));
    }
    if (dests.empty()) throw ErroValidacao("Informe pelo menos um destinatário.");
    // 2. Sender.
    const std::string remetente = tx::strip(!cfg.remetente.empty() ? cfg.remetente : cfg.usuario);
    if (remetente.empty()) throw ErroValidacao("Informe o e-mail do remetente.");
    // 3. Limit. 4. Attachments.
    const auto limite_bytes = static_cast<std::uintmax_t>(std::floor(limite_mb * 1024 * 1024));
    std::vector<std::pair<std::string, std::uintmax_t>> itens;
    std::uintmax_t total_bytes = 0;
    for (const std::string& caminho : anexos) {
        const std::string base = fs::path(caminho).filename().string();
        if (extensao_proibida(caminho))
            throw ErroValidacao("Por segurança, certificados digitais não podem ser enviados: " + base);
        std::error_code ec;
        if (!fs::is_regular_file(caminho, ec)) throw ErroValidacao("Anexo não encontrado: " + caminho);
        const std::uintmax_t tamanho = fs::file_size(caminho, ec);
        if (ec) throw ErroValidacao("Anexo não encontrado: " + caminho);
        // A file of exactly the limit passes. Each file that gets through fits a message by
        // itself, which the splitting relies on.
        if (tamanho > limite_bytes)
            throw ErroValidacao("O arquivo '" + base + "' tem " + uma_casa(_tamanho_mb(tamanho)) +
                                " MB e passa do limite de " + numero_como_dado(limite_mb) +
                                " MB por e-mail. Escolha um período menor ou aumente o limite.");
        itens.emplace_back(caminho, tamanho);
        total_bytes += tamanho;
    }
    // 5. Split.
    const auto partes = _dividir_em_partes(itens, limite_bytes);
    const std::size_t total = partes.size();
    if (total > 1)
        emitir(log, "[Envio] anexos somam " + uma_casa(_tamanho_mb(total_bytes)) + " MB; dividindo em " +
                        std::to_string(total) + " mensagens.");
    // 6. One connection.
    std::unique_ptr<ConexaoSmtp> s;
    // Validation errors pass through unchanged; the other failures become ErroEnvio with a
    // translated text, keeping the failure's type where it has one.
    try {
        s = _conectar(cfg);
    } catch (const ErroValidacao&) {
        throw;
    } catch (const FalhaEmail& e) {
        throw ErroEnvio(_traduz_erro(e, cfg), e.tipo);
    } catch (const std::exception& e) {
        throw ErroEnvio(_traduz_erro(e, cfg), TipoFalha::rede);
    }
    int enviadas = 0;
    // Keyed by address: one refused in several messages is listed once, with its first reason.
    std::map<std::string, std::string> recusados;
    try {
        for (std::size_t i = 0; i < total; ++i) {
            const std::string n = std::to_string(i + 1), de = std::to_string(total);
            MensagemMime m;
            m.de = remetente;
            m.para = dests;
            m.assunto = total == 1 ? assunto : assunto + " (parte " + n + " de " + de + ")";
            m.corpo = total == 1 ? corpo : corpo + "\n\n(Mensagem " + n + " de " + de + ".)";
            for (const std::string& caminho : partes[i])
                m.anexos.push_back({fs::path(caminho).filename().string(), tipo_mime(caminho), ler_inteiro(caminho)});
            const std::string bytes = montar_mime(m);
            try {
                for (auto& [end, motivo] : s->enviar(remetente, dests, bytes)) recusados.emplace(end, motivo);
            } catch (const FalhaEmail& e) {
                // Wrapped with the sending step, so the translated text can tell it from a failure
                // while connecting.
                throw ErroEnvio(_traduz_erro(FalhaSmtp(e, EtapaSmtp::envio), cfg), e.tipo);
            }
            // Counted after the server took the message. A later failure throws, so this count is
            // lost to the caller although the earlier messages were sent.
            ++enviadas;
            emitir(log, "[Envio] mensagem " + n + "/" + de + " enviada (" + std::to_string(partes[i].size()) +
                            " anexo(s)).");
        }
    } catch (...) {
        // Reached for an unreadable attachment too, whose error goes on untranslated.
        encerrar(*s);
        throw;
    }
    encerrar(*s);
    // The accepted recipients have their mail by now; repeating the whole call would send it to
    // them again.
    if (!recusados.empty()) {
        std::string lista;
        for (const auto& [end, motivo] : recusados) {
            emitir(log, "[Envio] destinatário recusado: " + end + " (" + motivo + ")");
            lista += (lista.empty() ? "" : ", ") + end;
        }
        // Built just to get the common sentence for refused recipients.
        const FalhaEmail f(TipoFalha::destinatarios, lista);
        throw ErroEnvio(_traduz_erro_base(f, cfg) + " Recusado(s): " + lista + ". [etapa: " +
                            texto_etapa(EtapaSmtp::envio, 0) + "]",
                        TipoFalha::destinatarios);
    }
    return enviadas;
}

}  // namespace envio_contador
