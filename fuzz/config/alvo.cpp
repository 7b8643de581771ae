// config.json as any bytes on disk (and the same bytes as its .bak), read by
// the window's reader and by the headless run's own.
#include "../apoio.hpp"
#include "config/arquivo_config.hpp"
#include "scheduling/baixar_cli.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    fuzz::raiz();
    const std::string_view x = fuzz::como_texto(d, n);
    const std::string_view metade = x.substr(0, x.size() / 2);
    fuzz::gravar(configuracao::ARQ_CONFIG(), x);
    fuzz::gravar(configuracao::ARQ_CONFIG_BAK(), metade);
    (void)configuracao::carregar_config().salvar().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    try {
        (void)baixar_cli::carregar_config();
    } catch (const dorvalen::Erro&) {
        // "não contém um objeto JSON": the headless run's message for the user.
    }
    return 0;
}
