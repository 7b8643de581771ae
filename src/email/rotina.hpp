#pragma once
// The monthly routine: for each company whose month is due, its package is
// built in a private temporary folder and mailed to its accountant; plus the
// address helpers every e-mail part uses.
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/chamadas.hpp"
#include "config/registros.hpp"
#include "email/mensal.hpp"

namespace rotina_envio {

using configuracao::ConfigEnvio;
using configuracao::ConfigSmtp;
using configuracao::Empresa;
using envio_contador::Data;

// Addresses split at runs of ";", "," and Unicode white space.
std::vector<std::string> lista_emails(const std::string& texto);
// A plausible address: something@something.xx with no "@", ";", "," or
// white space inside the parts.
bool email_valido(const std::string& endereco);
std::vector<std::string> emails_invalidos(const std::string& texto);
bool smtp_configurado(const ConfigSmtp& smtp);
// The company's recipients, each address once (compared in lower case).
std::vector<std::string> destinatarios(const ConfigEnvio& envio);

struct ResultadoEnvioMes {
    int enviadas = 0;
    envio_contador::Quantidades qtd;
    bool vazio = false;
};

// One company's month; raises with a ready Portuguese text. The temporary
// folder is gone when it returns or fails.
ResultadoEnvioMes enviar_mes(const ConfigSmtp& smtp, const Empresa& empresa, const std::string& pasta_dados, int ano,
                             int mes, const dorvalen::FuncaoLog& log = {});

// (company key, month) of each company sent in this call (the key is
// configuracao::chave_documento of its CNPJ/CPF). Never raises.
std::vector<std::pair<std::string, std::string>> executar_rotinas(const ConfigSmtp& smtp,
                                                                  const std::vector<Empresa>& empresas,
                                                                  const std::string& pasta_dados,
                                                                  std::optional<Data> hoje = std::nullopt,
                                                                  const dorvalen::FuncaoLog& log = {});

}  // namespace rotina_envio
