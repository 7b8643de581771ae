#pragma once
// Test seams of our WinHTTP stand-in: what the tests switch and count in-process.
// Production code never calls them.
#include "platform/windows_http.hpp"

namespace plataforma::win::teste {

// Refuse the automatic-proxy access type, the TLS 1.3 protocol flag, or the
// numeric status query, as older or odd systems do.
void recusar_proxy_automatico(bool v);
void recusar_tls13(bool v);
void falhar_consulta_status(bool v);
// New TCP connections made so far, and WinHTTP handles still open.
int conexoes_tcp();
int handles_abertos();
// The protocol flags and access type of the latest session.
DWORD ultimos_protocolos();
DWORD ultimo_acesso();

}  // namespace plataforma::win::teste
