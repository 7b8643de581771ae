#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "events/evento_cte.hpp"

namespace nfse_core {

// The SOAP message; the cteCabecMsg header only when `com_cabecalho`.
std::string _envelope_cte_evento(std::string_view evento_xml, std::string_view cuf, bool com_cabecalho = false);

}  // namespace nfse_core
