#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "download/cliente_api.hpp"

namespace cliente_api {

// One POST of `corpo` to `url` with exactly `headers` and the redirect rule
// above. Throws certificado::ErroRequisicao when the exchange fails. Shared
// with the status beacon's summary query.
certificado::Resposta _postar(const std::string& url, const std::string& corpo,
                              const certificado::Cabecalhos& headers, double timeout);

// The reply of a call: the whole object when its "ok" is true; ErroApi
// otherwise (see api()).
nlohmann::ordered_json _ler_resposta_api(const certificado::Resposta& r);

}  // namespace cliente_api
