#pragma once
// The configuration record the main window saves, built from the window's
// own state (its fields and variables), so it can be made and checked
// without a window.
#include "config/registros.hpp"

#include <map>
#include <string>
#include <vector>

namespace configuracao {

// What the main window holds, field by field.
struct EstadoJanela {
    std::vector<Empresa> empresas;                  // the company list, in order
    std::map<std::string, std::string> senha_mem;   // CNPJ/CPF digits -> plain password typed or loaded
    std::string pasta;                              // the data folder field
    bool recebidas = true;                          // "Somente recebidas"
    bool auto_ligado = false;                       // automatic download on
    std::string auto_min;                           // the minutes field, as typed
    bool dicas = true;
    bool tutorial_visto = false;
    bool tutorial_empresa_visto = false;
    std::string agendas_versao;
    ConfigSmtp smtp;                                // plain password in memory
    bool email_entrada = false;
    std::vector<std::string> recorrentes_vistos;
    std::string backup_ultimo;
    long long backup_lembrete_dias = BACKUP_DIAS_PADRAO;
    std::string backup_adiado_em;
};

// How many recurring-supplier alerts the saved record keeps (the newest).
inline constexpr std::size_t MAX_RECORRENTES = 300;

// The record to save, keys in the file's order: empresas, pasta_dados,
// apenas_recebidas, auto_min, dicas, tutorial_visto, tutorial_empresa_visto,
// agendas_versao, smtp, email_entrada, recorrentes_vistos, backup_ultimo,
// backup_lembrete_dias, backup_adiado_em.
//  - Each company is rebuilt with exactly the keys of CHAVES_EMPRESA (a key
//    its record lacks becomes null, except baixar_nfse, whose null would
//    read back as off); its senha is the protected form of the
//    password held in senha_mem for its digits when salvar_senha is set,
//    else "". Nothing else of the record (such as "_senha_perdida") is kept.
//  - smtp is a copy whose senha is protected ("" when it has none).
//  - auto_min is the minutes field when automatic download is on, else 0; a
//    field that holds no whole number also gives 0.
//  - Only the last MAX_RECORRENTES alerts are kept.
// The window's state is not changed.
Configuracao config_dict(const EstadoJanela& janela);

}  // namespace configuracao
