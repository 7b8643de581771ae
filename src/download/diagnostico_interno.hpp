#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "download/diagnostico.hpp"

namespace diagnostico {

// `pasta_dados` / "status_servicos.json".
std::filesystem::path _arq(const std::filesystem::path& pasta_dados);

// The file's bytes for `mapa`: UTF-8 as itself, one space of indentation per
// level, CR LF line ends, no line end after the last brace.
std::string _serializar(const nlohmann::ordered_json& mapa);

Frase _frase(certificado::Causa c) noexcept;

// True when a failure with this cause says something about the service itself
// (it answered, or took the request and failed it: time-outs after the
// connection, an answer cut off, too large or undecodable), so the shared
// status beacon may hear of it; false for the company's certificate, the
// local network (name, connection, proxy, TLS) and unknown causes.
bool _relatavel(certificado::Causa c) noexcept;

Destino _destino(const std::string& url);

// The interception probe: a TLS handshake with `host`:`porta` in a context of
// its own with verification off (no client certificate, nothing sent after
// the handshake), each connect, read and write bounded by `timeout` seconds.
// Returns the issuer of the certificate the host presents: its CN, then O,
// then OU values joined with " / ", or the issuer's RFC 4514 form when there
// are none; the empty text on any failure. Never throws.
std::string _emissor(const std::string& host, int porta = 443, double timeout = 6.0) noexcept;

// True when `emissor` is not empty and names none of CAS_PUBLICAS.
bool _parece_interceptado(std::string_view emissor);

}  // namespace diagnostico
