#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include <string>
#include <string_view>
#include <vector>

#include "email/leitura_email.hpp"

namespace leitor_email {

bool _e_xml_fiscal(std::string_view dados);
std::string _nome_seguro(std::string_view nome);
std::string _radical_seguro(std::string_view nome);
// What may still be inflated from ZIP attachments: in this message and in
// this run.
struct OrcamentoZip {
    std::size_t mensagem = MAX_INFLADO_MENSAGEM;
    std::size_t execucao = MAX_INFLADO_EXECUCAO;
};

// The XML members of a ZIP held in memory, in directory order, bounded: a
// member whose data overlaps another's is refused, and inflating stops once
// the budget is spent (each skip logged).
void _xmls_do_zip(const std::string& dados, const dorvalen::FuncaoLog& log, const Consumidor& c,
                  OrcamentoZip& orcamento);
void _xmls_do_zip(const std::string& dados, const dorvalen::FuncaoLog& log, const Consumidor& c);

// Per member of the central directory, in its order, whether the member's
// data overlaps another member's (several entries pointing at one blob).
// Empty when the directory cannot be read here (libzip judges it then).
std::vector<bool> _membros_sobrepostos(std::string_view dados);

// "sem-id:" + SHA-1 of the raw bytes when the message has no id.
std::string _id_mensagem(const Mensagem& msg, const std::string& bruto);
void _anexos(const Mensagem& msg, const dorvalen::FuncaoLog& log, const Consumidor& c);
void _anexos(const Mensagem& msg, const dorvalen::FuncaoLog& log, const Consumidor& c, OrcamentoZip& orcamento);

}  // namespace leitor_email
