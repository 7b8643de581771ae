#include "application/lista_certificados.hpp"

#include <chrono>
#include <cstdio>
#include <regex>

#include "store/formatadores.hpp"

namespace aplicacao {

std::string cn_do_emissor(std::string_view emissor) {
    static const std::regex CN("^.*?CN=([^,]+).*$");
    const std::string s(emissor);
    std::smatch m;
    if (!std::regex_match(s, m, CN)) return s;
    return m[1].str();
}

std::string data_validade(const certificado::Instante& validade) {
    const std::chrono::year_month_day d{std::chrono::floor<std::chrono::days>(validade)};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                  static_cast<int>(d.year()));
    return buf;
}

std::array<std::string, 4> linha_certificado(const certificado::CertificadoInstalado& c) {
    return {c.titular, c.doc.empty() ? std::string() : nfse_core::fmt_doc(c.doc),
            data_validade(c.validade) + (c.vencido ? " (vencido)" : ""), cn_do_emissor(c.emissor)};
}

}  // namespace aplicacao
