#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "email/smtp.hpp"

namespace envio_contador {

std::unique_ptr<ConexaoSmtp> _abrir(const ConfigSmtp& cfg, const std::string& host, long long porta,
                                    configuracao::SegurancaSmtp seg);
std::unique_ptr<ConexaoSmtp> _conectar(const ConfigSmtp& cfg);

// A reply of one or more lines ("250-…" continues), each line taken from
// `proxima_linha`: its code (-1 when the last line has none) and its texts
// joined by line feeds.
std::pair<int, std::string> _ler_resposta_smtp(const std::function<std::string()>& proxima_linha);
// The extensions an EHLO reply announces: lower-case keyword -> parameters.
std::map<std::string, std::string> _extensoes_ehlo(const std::string& texto);

// The Portuguese text of a failure, with and without its stage (a
// FalhaSmtp's).
std::string _traduz_erro(const std::exception& ex, const ConfigSmtp& cfg);
std::string _traduz_erro_base(const std::exception& ex, const ConfigSmtp& cfg);

}  // namespace envio_contador
