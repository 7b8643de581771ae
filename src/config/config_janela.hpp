#pragma once
// The configuration record the main window saves, built from the settings
// it holds (the typed record) and the passwords typed in this run, so it can
// be made and checked without a window.
#include "config/registros.hpp"

#include <map>
#include <string>
#include <vector>

namespace configuracao {

// How many recurring-supplier alerts the saved record keeps (the newest).
inline constexpr std::size_t MAX_RECORRENTES = 300;

// The record to save from the window's settings `cfg` and the passwords it
// holds in memory, `senha_mem` (CNPJ/CPF digits -> plain password typed or
// loaded), keys in the file's order: empresas, pasta_dados,
// apenas_recebidas, auto_min, dicas, tutorial_visto, tutorial_empresa_visto,
// agendas_versao, smtp, email_entrada, recorrentes_vistos, backup_ultimo,
// backup_lembrete_dias, backup_adiado_em.
//  - Each company is rebuilt with exactly the keys of CHAVES_EMPRESA (a key
//    its record lacks becomes null, except baixar_nfse, whose null would
//    read back as off); its senha is the protected form of the
//    password held in senha_mem for its digits when salvar_senha is set,
//    else "". Nothing else of the record (such as "_senha_perdida") is kept.
//  - smtp is a copy whose senha is protected ("" when it has none).
//  - auto_min is cfg's (the caller's: the period in use, or 0 when off).
//  - Only the last MAX_RECORRENTES alerts are kept.
// Neither argument is changed.
Configuracao config_dict(const Configuracao& cfg, const std::map<std::string, std::string>& senha_mem);

}  // namespace configuracao
