// The replies of an SMTP server as the sender reads them: lines of a reply
// ("250-" goes on), its code and texts, and the extensions an EHLO reply
// announces.
#include "../apoio.hpp"
#include "email/smtp.hpp"
#include "email/smtp_interno.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    std::string_view resto = fuzz::como_texto(d, n);
    // The input's end is the server hanging up, as the connection reports it.
    const auto proxima = [&]() -> std::string {
        if (resto.empty()) throw transporte_email::FalhaEmail(transporte_email::TipoFalha::desconectado, "fim");
        const std::size_t fim = resto.find("\r\n");
        std::string linha(resto.substr(0, fim));
        resto.remove_prefix(fim == std::string_view::npos ? resto.size() : fim + 2);
        return linha;
    };
    try {
        while (!resto.empty()) {
            const auto [codigo, texto] = envio_contador::_ler_resposta_smtp(proxima);
            if (codigo < -1 || codigo > 999) std::abort();
            (void)envio_contador::_extensoes_ehlo(texto);
        }
    } catch (const transporte_email::FalhaEmail&) {
    }
    return 0;
}
