#include "store/arvore_xml.hpp"

#include "store/armazenamento.hpp"
#include "base/texto.hpp"

namespace nfse_core {

std::string modelo_valido(std::string_view modelo) {
    const std::string m = dorvalen::texto::maiusculas_ascii(modelo);
    if (m.empty()) return "NFSE";
    if (m == "NFSE" || m == "NFE" || m == "CTE") return m;
    throw ErroValor("Modelo de documento desconhecido: \"" + std::string(modelo) + "\".");
}

std::string papel_valido(std::string_view papel) {
    const std::string p = dorvalen::texto::maiusculas_ascii(papel);
    if (p.empty()) return "OUTRO";
    if (p == "RECEBIDA" || p == "EMITIDA" || p == "OUTRO") return p;
    throw ErroValor("Papel de documento desconhecido: \"" + std::string(papel) + "\".");
}

std::filesystem::path pasta_do_documento(const std::filesystem::path& pasta_xml, std::string_view empresa_digitos,
                                         std::string_view modelo, std::string_view papel) {
    std::filesystem::path p = pasta_xml;
    if (!empresa_digitos.empty()) p /= std::string(empresa_digitos);
    const std::string m = modelo_valido(modelo);
    if (m != "NFSE") p /= dorvalen::texto::minusculas_ascii(m);
    p /= dorvalen::texto::minusculas_ascii(papel_valido(papel));
    return p;
}

}  // namespace nfse_core
