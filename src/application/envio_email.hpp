#pragma once
// The "Envio ao contador" dialog's rules without Tk: the day and month as
// the form reads and shows them, the checks of the sending account and of
// each company's monthly sending, what saving
// refuses, and the two jobs the dialog starts (testing the account, sending
// a company's previous month now), which run on any thread.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/registros.hpp"

namespace aplicacao {

// A day typed in the form: a whole decimal number clamped to 1..28, else 1.
int dia_do_texto(const std::string& texto);
// "03/2024" for "2024-03" (blanks around it allowed), else "nenhum".
std::string rotulo_mes(const std::string& ref);

// A problem the dialog shows: in a warning box, or (a password the sending
// would refuse in the clear) on the account's test line, in red.
struct ProblemaEnvio {
    std::string texto;
    bool na_linha_do_teste = false;
    bool operator==(const ProblemaEnvio&) const = default;
};

// The account: server and user filled, the port as typed a whole number,
// plausible addresses, and no password sent in the clear. `c` holds the
// fields trimmed, `porta_digitada` the port field as typed.
std::optional<ProblemaEnvio> problema_da_conta(const configuracao::ConfigSmtp& c, const std::string& porta_digitada);
// A company's addresses (accountant's, backup's), `nome` as the company is shown.
std::optional<std::string> problema_dos_enderecos(const configuracao::ConfigEnvio& e, const std::string& nome);
// At least one recipient marked and filled.
std::optional<std::string> problema_dos_destinos(const configuracao::ConfigEnvio& e, const std::string& nome);

struct EmpresaDoEnvio {
    std::string nome, cnpj;  // cnpj: the company's key (Empresa::cnpj_num), that of `envio`
};
// What saving refuses first, in the dialog's order: an account filled in
// must be valid; every company's addresses; a company sending monthly needs
// an account and a recipient.
std::optional<ProblemaEnvio> problema_ao_salvar(const configuracao::ConfigSmtp& c, const std::string& porta_digitada,
                                                const std::vector<EmpresaDoEnvio>& empresas,
                                                const std::map<std::string, configuracao::ConfigEnvio>& envio);
// The same for "send the previous month now" of one company.
std::optional<ProblemaEnvio> problema_ao_enviar_agora(const configuracao::ConfigSmtp& c,
                                                      const std::string& porta_digitada, const EmpresaDoEnvio& empresa,
                                                      const configuracao::ConfigEnvio& envio);

// A job's outcome as the dialog shows it.
struct DesfechoEnvio {
    bool ok = false;
    std::string texto;
};

// Connects with the account and mails a test message to its user (or its
// sender when the user is no address). Never throws.
DesfechoEnvio testar_conta(const configuracao::ConfigSmtp& c);

// Sends the company's month `ano`/`mes` now and records it as sent in the
// data folder's sending record, whatever the dialog does next. Throws with a
// Portuguese text when the sending fails (nothing recorded then).
std::string enviar_mes_agora(const configuracao::ConfigSmtp& c, const configuracao::Empresa& empresa,
                             const std::string& pasta_dados, int ano, int mes);

}  // namespace aplicacao
