#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <string>
#include <string_view>

#include "email/leitura_email.hpp"

namespace leitor_email {

bool _e_xml_fiscal(std::string_view dados);
std::string _nome_seguro(std::string_view nome);
std::string _radical_seguro(std::string_view nome);
// The XML members of a ZIP held in memory, in directory order, bounded.
void _xmls_do_zip(const std::string& dados, const dorvalen::FuncaoLog& log, const Consumidor& c);

// "sem-id:" + SHA-1 of the raw bytes when the message has no id.
std::string _id_mensagem(const Mensagem& msg, const std::string& bruto);
void _anexos(const Mensagem& msg, const dorvalen::FuncaoLog& log, const Consumidor& c);

}  // namespace leitor_email
