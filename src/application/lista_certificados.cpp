#include "application/lista_certificados.hpp"

#include "base/identificadores.hpp"
#include "base/relogio.hpp"

#include <chrono>
#include <cstdio>
#include <regex>


namespace aplicacao {

std::string cn_do_emissor(std::string_view emissor) {
    static const std::regex CN("^.*?CN=([^,]+).*$");
    std::string s(emissor);
    std::smatch m;
    if (!std::regex_match(s, m, CN)) return s;
    return m[1].str();
}

std::string data_validade(const certificado::Instante& validade) { return dorvalen::relogio::data_br_utc(validade); }

std::array<std::string, 4> linha_certificado(const certificado::CertificadoInstalado& c) {
    return {c.titular, c.doc.empty() ? std::string() : dorvalen::mascarar_documento(c.doc),
            data_validade(c.validade) + (c.vencido ? " (vencido)" : ""), cn_do_emissor(c.emissor)};
}

}  // namespace aplicacao
