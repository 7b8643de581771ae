#pragma once
// The filter bar without Tk: the typing mask of the date fields, the reading
// of a typed date, the company choices and the filter record of the values
// the bar holds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/estado.hpp"
#include "store/nota.hpp"

namespace aplicacao {

// Keys after which the date mask leaves the field alone (cursor movement
// and modifiers alone).
bool tecla_sem_mascara(std::string_view keysym);

// The masked text of a date field: its first 8 digits as DD/MM/YYYY, the
// slashes only after the digits they follow ("12/03/2", never "12/03/").
std::string mascara_data(std::string_view texto);

// "Empresa:" choices: "Todas", then each company by name (its CNPJ text when
// it has none). A name that two companies share shows as name + " — " +
// the masked CNPJ/CPF, so each choice names one company.
inline constexpr std::string_view EMPRESA_TODAS = "Todas";
std::vector<std::string> opcoes_filtro_empresa(const std::vector<Empresa>& empresas);

// The key (normalised CNPJ/CPF) of the company a choice names (by its position among
// the choices, never by a name alone); none for "Todas", empty or unknown.
std::optional<std::string> empresa_da_opcao(const std::vector<Empresa>& empresas, std::string_view opcao);

// The text the store searches for what was typed in the search field: the
// typed text trimmed, except a CNPJ/CPF or an access key (right check
// digits), typed masked, in groups, in lower case or with its "NFe" prefix,
// which becomes the normalised form the rows hold.
std::string texto_da_busca(std::string_view digitado);

// The filter of the bar's values in `e`, or none when a date is invalid.
inline constexpr std::string_view MSG_DATA_INVALIDA = "Data inválida. Use dd/mm/aaaa.";
std::optional<nfse_core::FiltroNotas> filtros_atuais(const EstadoApp& e);

// The bar's start-up values (what "Limpar" restores).
inline constexpr std::string_view PAPEL_INICIAL = "Recebidas";
inline constexpr std::string_view MODELO_INICIAL = "Todos";

}  // namespace aplicacao
