// A message of the mailbox as the import reads it: the MIME tree, its
// Message-ID, the XML and ZIP attachments (each ZIP member bounded, members
// whose data overlap refused) and the recognition of fiscal XML. An input
// starting with "PK" is taken as a ZIP attachment on its own.
#include "../apoio.hpp"
#include "email/leitura_email.hpp"
#include "email/leitura_email_interno.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    const std::string bruto(fuzz::como_texto(d, n));
    const dorvalen::FuncaoLog log = [](const std::string&) {};
    std::size_t lidos = 0;
    const leitor_email::Consumidor consumir = [&](const std::string& nome, const std::string& dados) {
        lidos += dados.size();
        if (dados.size() > leitor_email::MAX_XML) std::abort();
        (void)leitor_email::_e_xml_fiscal(dados);
        (void)leitor_email::_radical_seguro(nome);
    };
    try {
        leitor_email::OrcamentoZip orcamento{1024 * 1024, 4 * 1024 * 1024};
        if (bruto.rfind("PK", 0) == 0) {
            leitor_email::_xmls_do_zip(bruto, log, consumir, orcamento);
        } else {
            const leitor_email::Mensagem msg(bruto);
            (void)leitor_email::_id_mensagem(msg, bruto);
            leitor_email::_anexos(msg, log, consumir, orcamento);
        }
        if (lidos > 1024 * 1024) std::abort();  // past the message's budget
    } catch (const std::exception&) {
        // An unreadable message or ZIP member: that message's failure.
    }
    return 0;
}
