#pragma once
// The fakes of the two download services served over the mTLS test server:
// each request is handed to the service object with the CNPJ/CPF of the
// client certificate the connection presented.
//
//   dorvalen::fakes::ServidorHttps srv;
//   dorvalen::fakes::AdnNfseFalso adn;
//   dorvalen::fakes::instalar(srv, adn);   // GET /contribuintes/DFe/...
#include "fakes/adn_nfse.hpp"
#include "fakes/distribuicao_dfe.hpp"
#include "fakes/servidor_https.hpp"

namespace dorvalen::fakes {

// Routes GET .../contribuintes/DFe/{nsu} to `adn` (which must outlive `srv`'s use).
void instalar(ServidorHttps& srv, AdnNfseFalso& adn);
// Routes POST .../NFeDistribuicaoDFe.asmx to `dist`.
void instalar(ServidorHttps& srv, DistribuicaoDfeFalsa& dist);

}  // namespace dorvalen::fakes
