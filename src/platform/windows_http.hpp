#pragma once
// Our stand-in for WinHTTP, carried out with libcurl: a session handle, one
// connection handle per host and port (one curl handle, so its TCP/TLS
// connection is kept alive between requests), and request handles. The client
// certificate is a store context; its key signs the TLS handshake. The server
// is always verified (system roots plus the extra roots the program sets).
// Failures leave the Windows error codes the callers test for: 12002 time-out,
// 12007 name not resolved, 12029 cannot connect, 12030 connection aborted,
// 12044 the server wanted a certificate and did not accept one, 12152 invalid
// reply, 12175 secure-channel failure (server not trusted, token refused).
// The exchange itself is the program's one HTTPS transport (http/transporte),
// with its time limits (the receive time-out bounds each wait for data and,
// plus a fixed margin, the whole answer) and its byte limit.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/windows_tipos.hpp"

namespace plataforma::win {

HINTERNET WinHttpOpen(LPCWSTR agente, DWORD acesso, LPCWSTR proxy, LPCWSTR excecoes, DWORD flags);
BOOL WinHttpSetTimeouts(HINTERNET h, int resolucao, int conexao, int envio, int recepcao);
BOOL WinHttpSetOption(HINTERNET h, DWORD opcao, void* valor, DWORD tamanho);
HINTERNET WinHttpConnect(HINTERNET sessao, LPCWSTR host, WORD porta, DWORD reservado);
HINTERNET WinHttpOpenRequest(HINTERNET conexao, LPCWSTR verbo, LPCWSTR caminho, LPCWSTR versao,
                             LPCWSTR referencia, void* tipos_aceitos, DWORD flags);
BOOL WinHttpSendRequest(HINTERNET req, LPCWSTR cabecalhos, DWORD tam_cabecalhos, void* corpo, DWORD tam_corpo,
                        DWORD tam_total, ULONG_PTR contexto);
BOOL WinHttpReceiveResponse(HINTERNET req, void* reservado);
BOOL WinHttpQueryHeaders(HINTERNET req, DWORD nivel, LPCWSTR nome, void* buffer, DWORD* tamanho, DWORD* indice);
BOOL WinHttpQueryDataAvailable(HINTERNET req, DWORD* disponivel);
BOOL WinHttpReadData(HINTERNET req, void* buffer, DWORD a_ler, DWORD* lidos);
BOOL WinHttpCloseHandle(HINTERNET h);

// Where the extra trusted roots (a PEM file, or empty) come from; read at every
// new connection. The program points it at its CA-bundle setting.
void definir_fonte_raizes(std::function<std::string()> fonte);

// Where the byte limit of one answer comes from (64 MiB when none is set);
// the program points it at its setting. The stand-in holds an answer whole,
// so past the limit (and some room for the headers) a read fails with
// ERROR_NOT_ENOUGH_MEMORY; the reader is expected to count the bytes itself.
void definir_fonte_limite(std::function<std::uint64_t()> fonte);

}  // namespace plataforma::win
