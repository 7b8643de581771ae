#pragma once
// Monthly suppliers whose invoice of last month has not arrived: suppliers
// that sent a company a received document in each of the three months before
// last month and none last month. One grouped read of the store; the alerts
// already shown are remembered by key (company|supplier|last month).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "application/estado.hpp"
#include "store/banco.hpp"

namespace aplicacao {

// Last month (M-1) and the three before it, newest first, as "YYYY-MM".
struct MesesReferencia {
    std::string ult, m2, m3, m4;
};
MesesReferencia meses_referencia(int ano, int mes);
MesesReferencia meses_referencia(std::chrono::system_clock::time_point agora);  // local date

// One row of the grouped query.
struct PresencaMes {
    std::string empresa, fornecedor, nome, mes;
};
// Received rows since the first day of M-4, grouped by company, supplier and
// month (the greatest name of each group); the date reaches SQL as a bound
// parameter.
std::vector<PresencaMes> consultar_presenca(nfse_core::banco::Conexao& conn, const MesesReferencia& meses);

struct AlertaRecorrentes {
    std::vector<std::string> novas_chaves;  // to append to the seen list
    std::vector<std::string> faltando;      // "• supplier → company"
    std::string linha_log;
    std::string texto_caixa;
};
// The alerts among `linhas`, examined in order of their first appearance;
// none when nothing new is missing.
std::optional<AlertaRecorrentes> avaliar_recorrentes(const std::vector<PresencaMes>& linhas, const MesesReferencia& meses,
                                                     const std::vector<std::string>& vistos,
                                                     const std::vector<Empresa>& empresas);

inline constexpr std::string_view PREFIXO_FALHA_RECORRENTES = "[Aviso] Falha ao verificar notas recorrentes: ";
// Lines of the box beyond this are left to the log line.
inline constexpr std::size_t MAX_LINHAS_CAIXA_RECORRENTES = 15;

}  // namespace aplicacao
