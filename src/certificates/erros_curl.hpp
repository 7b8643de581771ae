#pragma once
// The one table from the HTTPS transport's failures (libcurl's code, the
// verification result, the TLS alert, the transport's own limits) to the
// HTTP layer's error kinds, causes and texts (erros_http.hpp).
#include <cstdint>
#include <string>

#include "http/transporte.hpp"

namespace certificado {

struct FalhaCurl {
    int codigo = 0;        // the CURLcode
    std::string detalhe;   // libcurl's error buffer (may be empty)
    std::string host;      // of the request, lower case
    int porta = 443;
    bool conectado = false;        // the connection was ready and the request went out
    bool tempo_leitura = false;    // the per-wait limit for data ran out
    bool tempo_total = false;      // the whole answer took longer than allowed
    bool resposta_grande = false;  // the answer passed its size cap
    bool opcao_recusada = false;   // libcurl refused a security-relevant option
    bool resposta_iniciada = false;  // a status line had arrived
    // On a connection opened by this request: the server asked for the client
    // certificate, the client presented it, and the server sent nothing after
    // that (no handshake message, no data). A failure then is the server
    // refusing the certificate (TLS 1.3 tells it only after the handshake,
    // and a reset may overtake the alert).
    bool certificado_sem_resposta = false;
    int alerta = -1;        // the TLS alert the server sent (description code), -1 for none
    int alerta_enviado = -1;  // the TLS alert the client sent, -1 for none
    long verificacao = 0;   // the server certificate's verification result (0 = ok)
    double limite_conectar = 60;  // seconds, for the texts
    double limite_ler = 60;
    double limite_total = 90;
    std::uint64_t limite_resposta = dorvalen::http::LIMITE_RESPOSTA_PADRAO;
};

// The failure of transport result `r` for a request to `host`:`porta`.
FalhaCurl falha_de(const dorvalen::http::Resultado& r, const std::string& host, int porta,
                   const dorvalen::http::Pedido& p);

// The error of an answer from `alvo` ("host:port") that passed `limite` bytes.
[[noreturn]] void lancar_resposta_grande(const std::string& alvo, std::uint64_t limite);

// Throws the error of the family that `f` stands for (kind / cause):
//   refused option                   ErroRequisicao "RequestException" / requisicao_invalida
//   whole answer too slow            ErroTempo "ReadTimeout" / tempo_total
//   our wait limit for data          ErroTempo "ReadTimeout" / tempo_leitura
//   answer over its size cap         ErroRequisicao "ResponseTooLarge" / resposta_grande
//   35, 52, 55, 56 before any answer ErroConexao "SSLError" / certificado_recusado, text holds
//   with a certificate alert read or "recusou o certificado da empresa" and the low-level cause
//   certificado_sem_resposta
//   6 name not resolved              ErroConexao "ConnectionError" / nome_nao_resolvido, "getaddrinfo"
//   5 proxy name not resolved        ErroConexao "ProxyError" / nome_nao_resolvido, "getaddrinfo"
//   97 proxy failed                  ErroConexao "ProxyError" / proxy
//   7 refused / unreachable          ErroConexao "ConnectionError" / conexao_recusada, "NewConnectionError"
//   28 before the connection         ErroTempoConexao "ConnectTimeout" / tempo_conexao
//   28 after it                      ErroTempo "ReadTimeout" / tempo_leitura
//   60, or a failed verification     ErroConexao "SSLError" / certificado_servidor, "CERTIFICATE_VERIFY_FAILED"
//   35, 58, 59, 77, 80, 83, 98, ...  ErroConexao "SSLError" / tls with OpenSSL's reason
//   55/56 with a TLS alert, before   ErroConexao "SSLError" / tls
//   any answer
//   55, 56 before any answer         ErroConexao "ConnectionError" / conexao_interrompida ("Connection aborted")
//   52, 8 (bad status line)          ErroConexao "ConnectionError" / conexao_interrompida
//   18; 55, 56 once the answer began ErroConexao "ConnectionError" / resposta_cortada ("Connection broken")
//   47                               ErroRequisicao "TooManyRedirects" / redirecionamentos
//   61                               ErroRequisicao "ContentDecodingError" / resposta_invalida
//   1 / 3                            ErroRequisicao "InvalidSchema" / "InvalidURL", requisicao_invalida
//   anything else                    ErroRequisicao "RequestException" / desconhecida
// A generic "handshake failure" alert is a TLS failure, not a refusal.
// The errors of a failed handshake (certificado_servidor, tls) carry the
// cause the codes tell (causa_tls.hpp): libcurl checks the host name itself
// after a chain that verified, so a code 60 with a sound chain is a
// certificate of another name.
[[noreturn]] void lancar_erro_curl(const FalhaCurl& f);

}  // namespace certificado
