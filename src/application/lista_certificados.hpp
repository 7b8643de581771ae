#pragma once
// The rows of the store-certificate picker, without Tk: one row of four
// texts per certificate, in the listing's order.
#include <array>
#include <string>
#include <string_view>

#include "certificates/loja_windows.hpp"

namespace aplicacao {

// Titles of the picker's boxes.
inline constexpr std::string_view TITULO_CERTIFICADO = "Certificado";
inline constexpr std::string_view MSG_LOJA_VAZIA =
    "Nenhum certificado com chave privada foi encontrado no Windows.\n\n"
    "• Confira se o token/cartão está conectado;\n"
    "• Instale o programa (driver) do fabricante do token;\n"
    "• Depois clique em 'Atualizar lista'.";
inline constexpr std::string_view MSG_LOJA_FALHOU = "Não foi possível ler os certificados do Windows:\n";
inline constexpr std::string_view PERGUNTA_VENCIDO = "Este certificado está VENCIDO. Usar mesmo assim?";

// The issuer's common name: what follows the first "CN=" that has a value,
// up to the next comma; the whole text when there is none.
std::string cn_do_emissor(std::string_view emissor);

// The end of validity as day/month/four-digit year (UTC date).
std::string data_validade(const certificado::Instante& validade);

// The row of a certificate: holder, masked CNPJ/CPF (empty without one),
// end of validity with " (vencido)" when expired, issuer's common name.
std::array<std::string, 4> linha_certificado(const certificado::CertificadoInstalado& c);

}  // namespace aplicacao
