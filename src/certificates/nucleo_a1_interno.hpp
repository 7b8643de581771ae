#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "certificates/nucleo_a1.hpp"

namespace nfse_core {

// The private key and certificate of the file, either of them null when the
// file lacks it. Throws what certificado::carregar_pfx_arquivo throws.
std::pair<certificado::ChavePtr, certificado::X509Ptr> _carregar_key_cert(const std::filesystem::path& pfx_path,
                                                                          std::string_view senha);

}  // namespace nfse_core
