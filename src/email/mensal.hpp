#pragma once
// Which month the monthly mail covers, whether it is due today, and what
// the mail with the month's documents says.
#include <map>
#include <string>
#include <utility>

#include "config/registros.hpp"

namespace envio_contador {

struct Data {
    int ano = 0;
    int mes = 0;  // 1 to 12
    int dia = 0;
};
// Today's local date.
Data hoje_local();

std::pair<int, int> mes_anterior(const Data& hoje);

// "2024-05".
std::string referencia_mes(int ano, int mes);
// "05/2024".
std::string rotulo_mes(int ano, int mes);

// The day of the month from which the previous month is due: 1 to 28.
int dia_envio(const configuracao::ConfigEnvio& envio);

struct Pendencia {
    bool pendente = false;
    int ano = 0;
    int mes = 0;
};
Pendencia rotina_pendente(const configuracao::ConfigEnvio& envio, const Data& hoje);

// Counts by model ("NFSE", "NFE", "CTE"); a missing key counts 0.
using Quantidades = std::map<std::string, long long>;

std::pair<std::string, std::string> corpo_padrao(const std::string& nome_empresa, const std::string& cnpj_fmt, int ano,
                                                 int mes, const Quantidades& qtd);

}  // namespace envio_contador
