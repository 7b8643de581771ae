#include "certificates/erros_curl.hpp"

#include <cstdio>

#include <curl/curl.h>

#include "certificates/erros_http.hpp"

namespace certificado {

namespace {

bool contem(const std::string& s, const char* parte) { return s.find(parte) != std::string::npos; }

std::string segundos(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", s);
    return buf;
}

bool parece_tls(const std::string& d) {
    return contem(d, "SSL") || contem(d, "alert") || contem(d, "TLS") || contem(d, "certificate");
}

// A TLS failure: names CERTIFICATE_VERIFY_FAILED when OpenSSL says so, and
// says plainly when the server refused the company's certificate.
[[noreturn]] void falha_tls(const std::string& alvo, const std::string& host, const std::string& d) {
    if (contem(d, "certificate verify failed") || contem(d, "unable to get local issuer") ||
        contem(d, "self-signed certificate") || contem(d, "self signed certificate"))
        throw ErroConexao("Falha na verificação do certificado do servidor " + host + " ([SSL: " +
                              causa_erro::VERIFICACAO_CERTIFICADO + "] " + d + ")",
                          tipo_erro::SSL);
    if (contem(d, "alert unknown ca") || contem(d, "alert bad certificate") ||
        contem(d, "alert certificate required") || contem(d, "alert certificate unknown") ||
        contem(d, "alert access denied") || contem(d, "alert handshake failure") ||
        contem(d, "alert certificate expired") || contem(d, "alert certificate revoked"))
        throw ErroConexao("O servidor " + alvo + " recusou o certificado da empresa na conexão segura (" + d + ")",
                          tipo_erro::SSL);
    throw ErroConexao("Falha na conexão segura com " + alvo + " (" + d + ")", tipo_erro::SSL);
}

// A failure of the connection right after the company's certificate was
// presented (or with the server's certificate alert): the server refused it.
bool recusa_do_certificado(const FalhaCurl& f) {
    if (f.resposta_iniciada || (!f.certificado_sem_resposta && f.alerta.empty())) return false;
    switch (static_cast<CURLcode>(f.codigo)) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            return true;
        default:
            return false;
    }
}

}  // namespace

void lancar_erro_curl(const FalhaCurl& f) {
    const std::string d = !f.detalhe.empty() ? f.detalhe : curl_easy_strerror(static_cast<CURLcode>(f.codigo));
    const std::string alvo = f.host + ":" + std::to_string(f.porta);

    if (f.tempo_leitura)
        throw ErroTempo("O servidor " + alvo + " não respondeu em " + segundos(f.limite_ler) + " s (" +
                            tipo_erro::TEMPO_LEITURA + ")",
                        tipo_erro::TEMPO_LEITURA);

    if (recusa_do_certificado(f))
        throw ErroConexao("O servidor " + alvo + " recusou o certificado da empresa na conexão segura (" +
                              (!f.alerta.empty() ? "alerta TLS \"" + f.alerta + "\"; "
                                                 : std::string("conexão encerrada logo após o envio do certificado; ")) +
                              d + ")",
                          tipo_erro::SSL);

    switch (static_cast<CURLcode>(f.codigo)) {
        case CURLE_COULDNT_RESOLVE_HOST:
            throw ErroConexao("Não foi possível encontrar o servidor " + f.host + " (NameResolutionError: " +
                              causa_erro::GETADDRINFO + " falhou: " + d + ")");
        case CURLE_COULDNT_RESOLVE_PROXY:
            throw ErroConexao("Não foi possível encontrar o proxy (" + std::string(causa_erro::GETADDRINFO) +
                                  " falhou: " + d + ")",
                              tipo_erro::PROXY);
        case CURLE_PROXY:
            throw ErroConexao("Falha no proxy ao conectar a " + alvo + " (" + d + ")", tipo_erro::PROXY);
        case CURLE_COULDNT_CONNECT:
            throw ErroConexao("Não foi possível conectar a " + alvo + " (" + causa_erro::NOVA_CONEXAO +
                              ": falha ao estabelecer nova conexão: " + d + ")");
        case CURLE_OPERATION_TIMEDOUT:
            if (f.conectado)
                throw ErroTempo("O servidor " + alvo + " não respondeu em " + segundos(f.limite_ler) + " s (" +
                                    tipo_erro::TEMPO_LEITURA + ": " + d + ")",
                                tipo_erro::TEMPO_LEITURA);
            throw ErroTempoConexao("Tempo esgotado ao conectar a " + alvo + " (limite de " +
                                   segundos(f.limite_conectar) + " s; " + tipo_erro::TEMPO_CONEXAO + ": " + d + ")");
        case CURLE_PEER_FAILED_VERIFICATION:
            throw ErroConexao("Falha na verificação do certificado do servidor " + f.host + " ([SSL: " +
                                  causa_erro::VERIFICACAO_CERTIFICADO + "] " + d + ")",
                              tipo_erro::SSL);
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
            falha_tls(alvo, f.host, d);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            if (f.resposta_iniciada)
                throw ErroConexao("Conexão interrompida durante a resposta de " + alvo + " (Connection broken: " + d +
                                  ")");
            if (parece_tls(d)) falha_tls(alvo, f.host, d);
            throw ErroConexao("Conexão interrompida com " + alvo + " (Connection aborted: " + d + ")");
        case CURLE_GOT_NOTHING:
            throw ErroConexao("O servidor " + alvo +
                              " fechou a conexão sem responder (Connection aborted: RemoteDisconnected: " + d + ")");
        case CURLE_PARTIAL_FILE:
            throw ErroConexao("Resposta incompleta de " + alvo + " (Connection broken: IncompleteRead: " + d + ")");
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            throw ErroConexao("Resposta inválida de " + alvo + " (Connection aborted: BadStatusLine: " + d + ")");
        case CURLE_TOO_MANY_REDIRECTS:
            throw ErroRequisicao(tipo_erro::REDIRECIONAMENTOS, "Redirecionamentos demais a partir de " + alvo);
        case CURLE_BAD_CONTENT_ENCODING:
            throw ErroRequisicao(tipo_erro::DECODIFICACAO,
                                 "Resposta de " + alvo + " com compressão inválida (" + d + ")");
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw ErroRequisicao(tipo_erro::ESQUEMA_INVALIDO, "Endereço com protocolo não aceito (" + d + ")");
        case CURLE_URL_MALFORMAT:
            throw ErroRequisicao(tipo_erro::URL_INVALIDA, "Endereço inválido (" + d + ")");
        default:
            throw ErroRequisicao(tipo_erro::REQUISICAO, "Falha na requisição a " + alvo + " (curl " +
                                                            std::to_string(f.codigo) + ": " + d + ")");
    }
}

}  // namespace certificado
