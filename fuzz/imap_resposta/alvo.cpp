// The answer of an IMAP server to one command, as the mailbox reader takes
// it apart: untagged lines, literals ({n} then n bytes), the tagged status,
// within the client's bounds of size and number of literals.
#include "../apoio.hpp"
#include "email/imap.hpp"
#include "email/imap_interno.hpp"

namespace {

// The input as the server's bytes; its end is the server hanging up.
struct FonteBytes : leitor_email::FonteImap {
    std::string_view resto;
    std::string ler_linha(std::size_t maximo) override {
        const std::size_t fim = resto.find("\r\n");
        if (fim == std::string_view::npos) throw transporte_email::FalhaEmail(transporte_email::TipoFalha::fim_de_dados, "fim");
        if (fim > maximo) throw transporte_email::FalhaEmail(transporte_email::TipoFalha::smtp, "line too long");
        std::string linha(resto.substr(0, fim));
        resto.remove_prefix(fim + 2);
        return linha;
    }
    std::string ler_bytes(std::size_t n) override {
        if (n > resto.size()) throw transporte_email::FalhaEmail(transporte_email::TipoFalha::fim_de_dados, "fim");
        std::string b(resto.substr(0, n));
        resto.remove_prefix(n);
        return b;
    }
    void fechar() override { resto = {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    FonteBytes f;
    f.resto = fuzz::como_texto(d, n);
    const leitor_email::ConfigImap cfg{"imap.exemplo", 993, "u", "s"};
    try {
        const leitor_email::Resposta r = leitor_email::_ler_resposta(f, "A0001", {4096, 16384, 8});
        std::size_t total = r.status.size() + r.texto.size();
        for (const auto& u : r.dados) {
            total += u.texto.size();
            for (const auto& l : u.literais) total += l.antes.size() + l.dados.size();
        }
        if (total > 3 * 16384) std::abort();  // past the bounds given (a line counts at most thrice)
    } catch (const std::exception& e) {
        (void)leitor_email::_traduz_erro(e, cfg);
    }
    return 0;
}
