#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "events/evento_nfe.hpp"

namespace nfse_core {

// The SOAP 1.2 message around `env_evento_xml` (inserted unchanged).
std::string _envelope_evento(std::string_view env_evento_xml);

// (cStat, xMotivo) of the first retEvento holding an infEvento, else of the
// whole answer. A text that is not XML throws ErroRespostaEvento.
std::pair<std::string, std::string> _parse_ret_evento(std::string_view texto);

// Whole days from the date in the first ten characters of `data_iso`
// ("%Y-%m-%d") to the local date of today; nothing when they are no date.
std::optional<long> _dias_desde(std::string_view data_iso);

// "nº 123 (35260311…0019)": how a row is named in the batch's log lines.
std::string _rotulo_documento(std::string_view chave, std::string_view numero);

}  // namespace nfse_core
