#pragma once
// The one table from libcurl's (OpenSSL backend) failures to the HTTP layer's
// error kinds and texts (erros_http.hpp).
#include <string>

namespace certificado {

struct FalhaCurl {
    int codigo = 0;        // the CURLcode
    std::string detalhe;   // libcurl's error buffer (may be empty)
    std::string host;      // of the request, lower case
    int porta = 443;
    bool conectado = false;       // the TLS handshake had finished
    bool tempo_leitura = false;   // the per-wait limit for data ran out
    bool resposta_iniciada = false;  // a status line had arrived
    // On a connection opened by this request: the server asked for the client
    // certificate, the client presented it, and the server sent nothing after
    // that (no handshake message, no data). A failure then is the server
    // refusing the certificate (TLS 1.3 tells it only after the handshake,
    // and a reset may overtake the alert).
    bool certificado_sem_resposta = false;
    std::string alerta;  // a certificate alert the server sent ("unknown ca", ...), empty when none
    double limite_conectar = 60;  // seconds, for the texts
    double limite_ler = 60;
};

// Throws the error of the family that `f` stands for:
//   6 name not resolved              ErroConexao "ConnectionError", text holds "getaddrinfo"
//   7 refused / unreachable          ErroConexao "ConnectionError", text holds "NewConnectionError"
//   28 before the handshake ended    ErroTempoConexao "ConnectTimeout"
//   28 after it, or our wait limit   ErroTempo "ReadTimeout"
//   60 server certificate rejected   ErroConexao "SSLError", text holds "CERTIFICATE_VERIFY_FAILED"
//   35, 58, 59, 77, 80, 83, 98, ...  ErroConexao "SSLError" with OpenSSL's reason
//   55/56 with a TLS alert, before   ErroConexao "SSLError" (e.g. the client certificate refused)
//   any answer
//   35, 52, 55, 56 before any answer ErroConexao "SSLError", text holds "recusou o certificado da
//   with a certificate alert read or empresa" and the low-level cause
//   certificado_sem_resposta
//   52, 55, 56, 18, 8                ErroConexao "ConnectionError" ("Connection aborted", or
//                                    "Connection broken" once the answer had begun)
//   5, 97                            ErroConexao "ProxyError"
//   47                               ErroRequisicao "TooManyRedirects"
//   61                               ErroRequisicao "ContentDecodingError"
//   1 / 3                            ErroRequisicao "InvalidSchema" / "InvalidURL"
//   anything else                    ErroRequisicao "RequestException"
[[noreturn]] void lancar_erro_curl(const FalhaCurl& f);

}  // namespace certificado
