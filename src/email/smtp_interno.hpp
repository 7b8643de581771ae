#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <exception>
#include <memory>
#include <string>

#include "email/smtp.hpp"

namespace envio_contador {

std::unique_ptr<ConexaoSmtp> _abrir(const ConfigSmtp& cfg, const std::string& host, long long porta,
                                    const std::string& seg);
std::unique_ptr<ConexaoSmtp> _conectar(const ConfigSmtp& cfg);

// The Portuguese text of a failure, with and without its step.
std::string _traduz_erro(const std::exception& ex, const ConfigSmtp& cfg);
std::string _traduz_erro_base(const std::exception& ex, const ConfigSmtp& cfg);

}  // namespace envio_contador
