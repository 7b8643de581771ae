// An answer of the maker's web API as the program reads it: any status and
// body, the JSON reply and its "ok", "erro" and "msg", and the URL-safe
// Base64 its update manifest travels in.
#include "../apoio.hpp"
#include "download/cliente_api.hpp"
#include "download/cliente_api_interno.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    std::string_view x = fuzz::como_texto(d, n);
    int status = 200;
    if (x.size() >= 2) {
        status = (static_cast<unsigned char>(x[0]) << 8 | static_cast<unsigned char>(x[1])) % 600;
        x.remove_prefix(2);
    }
    const certificado::Resposta r(status, certificado::Cabecalhos{{"Content-Type", "application/json; charset=utf-8"}},
                                  std::string(x), "https://127.0.0.1:9/api/");
    try {
        const nlohmann::ordered_json j = cliente_api::_ler_resposta_api(r);
        if (!j.is_object()) std::abort();
        (void)j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const cliente_api::ErroApi& e) {
        (void)e.codigo();
        (void)e.msg();
    }
    try {
        (void)cliente_api::_b64u_dec(x);
    } catch (const std::exception&) {
    }
    return 0;
}
