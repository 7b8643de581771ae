// The update check as the program runs it on the maker's reply: the signed
// envelope (URL-safe Base64 of the manifest and of its Ed25519 signature),
// the signature against the trusted keys, then the manifest's type, address,
// digest and version. An input starting with "M" is a manifest text signed
// by the one key this program trusts, so the checks after the signature are
// reached too; any other input is the reply itself.
#include "../apoio.hpp"
#include "backup/atualizador.hpp"
#include "backup/chaves_teste.hpp"
#include "backup/verificacao_interno.hpp"
#include "base/json_limitado.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    fuzz::raiz();
    static const teste_atualizacao::ChaveTeste chave = teste_atualizacao::ChaveTeste::nova();
    static const teste_atualizacao::Chaves confiadas({chave.publica_b64()}, "https://dorvalen.invalid/download/");
    const std::string_view x = fuzz::como_texto(d, n);
    nlohmann::ordered_json resposta;
    if (!x.empty() && x[0] == 'M') {
        resposta = teste_atualizacao::resposta_assinada(std::string(x.substr(1)), chave, x.size() % 2 == 0);
    } else {
        resposta = dorvalen::json::ler<nlohmann::ordered_json>(x);
        if (resposta.is_discarded()) return 0;
    }
    try {
        const auto man = atualizador::_verificar_resposta(resposta);
        // Only a signed manifest of the allowed address and a known digest gets through.
        if (man && man->value("url", std::string()).rfind("https://dorvalen.invalid/download/", 0) != 0) std::abort();
    } catch (const atualizador::ErroAtualizacao&) {
    }
    return 0;
}
