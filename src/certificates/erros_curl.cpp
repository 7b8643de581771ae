/*
 * Turns the outcome of a failed HTTPS transfer into one thrown exception with a kind, a cause and
 * a Portuguese text. falha_de copies the transport's result and the request's limits into a flat
 * FalhaCurl, and lancar_erro_curl decides from that record alone. It goes in a fixed order: the
 * transport's own flags, then a refusal of the client certificate, then the libcurl code. The
 * order matters because one code can accompany several of these cases. Handshake failures pass
 * through helpers that attach a CausaTls before throwing.
 */
#include "certificates/erros_curl.hpp"

#include <cstdio>

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include "certificates/erros_http.hpp"

namespace certificado {

namespace {

// %g keeps six significant digits and drops trailing zeros, so 60.0 prints as "60" and 2.5 as
// "2.5".
std::string segundos(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
}

// libcurl's verification result before the chain was ever verified (its
// "!X509_V_OK"): a handshake that failed earlier, or its own checks after a
// chain that verified. No verdict on the certificate.
constexpr long NAO_VERIFICADO = 1;

// Results 0 (accepted) and 1 (no verdict) both give false; 10, an expired certificate, gives true.
bool verificacao_recusou(long v) { return v != X509_V_OK && v != NAO_VERIFICADO; }

// What the codes of a failed handshake tell of its cause. A verification
// failure with no verdict on the chain is libcurl's own check of the name.
CausaTls causa_do_tls(const FalhaCurl& f) {
    // Code 60 with result 0 or 1 is passed on as a host name mismatch, since the raw result holds
    // no trace of the name check. Code 60 with result 10 keeps its 10.
    const bool so_o_nome = f.codigo == CURLE_PEER_FAILED_VERIFICATION && !verificacao_recusou(f.verificacao);
    return causa_tls(so_o_nome ? X509_V_ERR_HOSTNAME_MISMATCH : f.verificacao, f.alerta, f.alerta_enviado);
}

// Reached by two paths: directly for code 60, and through falha_tls when another code comes with a
// refusing result.
[[noreturn]] void verificacao_falhou(const FalhaCurl& f, const std::string& d) {
    ErroConexao e("Falha na verificação do certificado do servidor " + f.host + " ([SSL: " +
                      causa_erro::VERIFICACAO_CERTIFICADO + "] " + d + ")",
                  tipo_erro::SSL, Causa::certificado_servidor);
    // The constructor takes no CausaTls, so it is set on the named object first and travels with
    // the thrown copy.
    e.definir_causa_tls(causa_do_tls(f));
    throw e;
}

// A TLS failure: names CERTIFICATE_VERIFY_FAILED when the server's
// certificate did not verify.
[[noreturn]] void falha_tls(const FalhaCurl& f, const std::string& alvo, const std::string& d) {
    // The verdict outranks the code: code 35 with result 10 is reported as certificado_servidor,
    // not as tls. The call does not return, so the lines below see only results 0 and 1.
    if (verificacao_recusou(f.verificacao)) verificacao_falhou(f, d);
    ErroConexao e("Falha na conexão segura com " + alvo + " (" + d + ")", tipo_erro::SSL, Causa::tls);
    e.definir_causa_tls(causa_do_tls(f));
    throw e;
}

// Borrows the number format of segundos: 1572864 bytes print as "1.5".
std::string mib(std::uint64_t bytes) { return segundos(static_cast<double>(bytes) / (1024.0 * 1024.0)); }

}  // namespace

void lancar_resposta_grande(const std::string& alvo, std::uint64_t limite) {
    throw ErroRequisicao(tipo_erro::RESPOSTA_GRANDE,
                         "A resposta de " + alvo + " passou do limite de " + mib(limite) + " MiB e foi descartada",
                         Causa::resposta_grande);
}

FalhaCurl falha_de(const dorvalen::http::Resultado& r, const std::string& host, int porta,
                   const dorvalen::http::Pedido& p) {
    FalhaCurl f;
    f.codigo = r.codigo;
    f.detalhe = r.detalhe;
    f.host = host;
    f.porta = porta;
    f.conectado = r.conectado;
    f.tempo_leitura = r.tempo_parado;
    f.tempo_total = r.tempo_total;
    f.resposta_grande = r.resposta_grande;
    f.opcao_recusada = r.opcao_recusada;
    // Any one sign is enough: the flag, a status or some body bytes. This value later separates a
    // cut answer from a connection dropped before answering, and it feeds the test for a refused
    // certificate.
    f.resposta_iniciada = r.resposta_iniciada || r.status > 0 || !r.corpo.empty();
    f.certificado_sem_resposta = r.certificado_sem_resposta;
    f.alerta = r.alerta;
    f.alerta_enviado = r.alerta_enviado;
    f.verificacao = r.verificacao;
    f.limite_conectar = p.limite_conectar;
    f.limite_ler = p.limite_ler;
    // Unlike the other three limits, the total is taken from the result and not from the request.
    f.limite_total = r.limite_total;
    f.limite_resposta = p.limite_resposta;
    return f;
}

void lancar_erro_curl(const FalhaCurl& f) {
    // The error buffer may be empty; libcurl's fixed text for the code then keeps the parentheses
    // in the messages from being blank.
    const std::string d = !f.detalhe.empty() ? f.detalhe : curl_easy_strerror(static_cast<CURLcode>(f.codigo));
    const std::string alvo = f.host + ":" + std::to_string(f.porta);

    // The flags are tested before the code, so a flag decides whatever code came with it. Among
    // them the first match wins: with both tempo_total and tempo_leitura set, the cause is
    // tempo_total.
    if (f.opcao_recusada)
        throw ErroRequisicao(tipo_erro::REQUISICAO, "Não foi possível preparar a requisição a " + alvo + " (" + d + ")",
                             Causa::requisicao_invalida);
    if (f.tempo_total)
        throw ErroTempo("O servidor " + alvo + " não terminou de enviar a resposta em " + segundos(f.limite_total) +
                            " s (" + tipo_erro::TEMPO_LEITURA + ": tempo total da resposta esgotado)",
                        tipo_erro::TEMPO_LEITURA, Causa::tempo_total);
    if (f.tempo_leitura)
        throw ErroTempo("O servidor " + alvo + " não respondeu em " + segundos(f.limite_ler) + " s (" +
                            tipo_erro::TEMPO_LEITURA + ")",
                        tipo_erro::TEMPO_LEITURA);
    if (f.resposta_grande) lancar_resposta_grande(alvo, f.limite_resposta);

    // Must stay ahead of the switch, whose cases for the same codes would report a refused company
    // certificate as a plain TLS failure or a dropped connection.
    if (dorvalen::http::recusou_certificado(static_cast<CURLcode>(f.codigo), f.resposta_iniciada, f.alerta,
                                            f.certificado_sem_resposta)) {
        // A null result means there is no certificate alert to name, so the text then tells of the
        // connection closing after the certificate was sent.
        const char* alerta = dorvalen::http::alerta_de_certificado(f.alerta);
        throw ErroConexao("O servidor " + alvo + " recusou o certificado da empresa na conexão segura (" +
                              (alerta ? "alerta TLS \"" + std::string(alerta) + "\"; "
                                      : std::string("conexão encerrada logo após o envio do certificado; ")) +
                              d + ")",
                          tipo_erro::SSL, Causa::certificado_recusado);
    }

    // Each case ends in a throw or in a call to a [[noreturn]] function, which is why there is no
    // break. A new case that could return would run into the next one.
    switch (static_cast<CURLcode>(f.codigo)) {
        case CURLE_COULDNT_RESOLVE_HOST:
            throw ErroConexao("Não foi possível encontrar o servidor " + f.host + " (NameResolutionError: " +
                                  causa_erro::GETADDRINFO + " falhou: " + d + ")",
                              tipo_erro::CONEXAO, Causa::nome_nao_resolvido);
        // The text leaves out the target because the name that failed is the proxy's, which
        // FalhaCurl does not hold.
        case CURLE_COULDNT_RESOLVE_PROXY:
            throw ErroConexao("Não foi possível encontrar o proxy (" + std::string(causa_erro::GETADDRINFO) +
                                  " falhou: " + d + ")",
                              tipo_erro::PROXY, Causa::nome_nao_resolvido);
        case CURLE_PROXY:
            throw ErroConexao("Falha no proxy ao conectar a " + alvo + " (" + d + ")", tipo_erro::PROXY, Causa::proxy);
        case CURLE_COULDNT_CONNECT:
            throw ErroConexao("Não foi possível conectar a " + alvo + " (" + causa_erro::NOVA_CONEXAO +
                                  ": falha ao estabelecer nova conexão: " + d + ")",
                              tipo_erro::CONEXAO, Causa::conexao_recusada);
        case CURLE_OPERATION_TIMEDOUT:
            // libcurl has one code for both time-outs; conectado tells which limit to print and
            // whether callers can also catch the error as ErroConexao.
            if (f.conectado)
                throw ErroTempo("O servidor " + alvo + " não respondeu em " + segundos(f.limite_ler) + " s (" +
                                    tipo_erro::TEMPO_LEITURA + ": " + d + ")",
                                tipo_erro::TEMPO_LEITURA);
            throw ErroTempoConexao("Tempo esgotado ao conectar a " + alvo + " (limite de " +
                                   segundos(f.limite_conectar) + " s; " + tipo_erro::TEMPO_CONEXAO + ": " + d + ")");
        case CURLE_PEER_FAILED_VERIFICATION:
            // Called directly because falha_tls would turn a name mismatch, whose result is 0 or
            // 1, into cause tls.
            verificacao_falhou(f, d);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            falha_tls(f, alvo, d);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            // Tested before the alert: once an answer has begun, the failure is a cut answer even
            // if an alert was also read.
            if (f.resposta_iniciada)
                throw ErroConexao("Conexão interrompida durante a resposta de " + alvo + " (Connection broken: " + d +
                                      ")",
                                  tipo_erro::CONEXAO, Causa::resposta_cortada);
            // Alert codes start at 0 and -1 means none, hence the >= 0. An alert that did not
            // count as a refusal above still makes this a TLS failure.
            if (f.alerta >= 0) falha_tls(f, alvo, d);
            throw ErroConexao("Conexão interrompida com " + alvo + " (Connection aborted: " + d + ")",
                              tipo_erro::CONEXAO, Causa::conexao_interrompida);
        case CURLE_GOT_NOTHING:
            throw ErroConexao("O servidor " + alvo +
                                  " fechou a conexão sem responder (Connection aborted: RemoteDisconnected: " + d + ")",
                              tipo_erro::CONEXAO, Causa::conexao_interrompida);
        case CURLE_PARTIAL_FILE:
            throw ErroConexao("Resposta incompleta de " + alvo + " (Connection broken: IncompleteRead: " + d + ")",
                              tipo_erro::CONEXAO, Causa::resposta_cortada);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            throw ErroConexao("Resposta inválida de " + alvo + " (Connection aborted: BadStatusLine: " + d + ")",
                              tipo_erro::CONEXAO, Causa::conexao_interrompida);
        case CURLE_TOO_MANY_REDIRECTS:
            throw ErroRequisicao(tipo_erro::REDIRECIONAMENTOS, "Redirecionamentos demais a partir de " + alvo,
                                 Causa::redirecionamentos);
        case CURLE_BAD_CONTENT_ENCODING:
            throw ErroRequisicao(tipo_erro::DECODIFICACAO,
                                 "Resposta de " + alvo + " com compressão inválida (" + d + ")",
                                 Causa::resposta_invalida);
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw ErroRequisicao(tipo_erro::ESQUEMA_INVALIDO, "Endereço com protocolo não aceito (" + d + ")",
                                 Causa::requisicao_invalida);
        case CURLE_URL_MALFORMAT:
            throw ErroRequisicao(tipo_erro::URL_INVALIDA, "Endereço inválido (" + d + ")",
                                 Causa::requisicao_invalida);
        // No cause is passed, so it stays desconhecida and the number in the text is the main
        // clue. There is no path that returns, so call this function only after a failure.
        default:
            throw ErroRequisicao(tipo_erro::REQUISICAO, "Falha na requisição a " + alvo + " (curl " +
                                                            std::to_string(f.codigo) + ": " + d + ")");
    }
}

}  // namespace certificado
