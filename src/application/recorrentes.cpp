#include "application/recorrentes.hpp"
#include "base/identificadores.hpp"

#include <ctime>
#include <map>
#include <set>

#include "application/tabela_notas.hpp"
#include "store/papel.hpp"

namespace aplicacao {

namespace {

std::string ano_mes(int ano, int mes) {
    std::string a = std::to_string(ano);
    a.insert(0, a.size() < 4 ? 4 - a.size() : 0, '0');
    return a + "-" + (mes < 10 ? "0" : "") + std::to_string(mes);
}

}  // namespace

MesesReferencia meses_referencia(int ano, int mes) {
    std::string m[4];
    for (int i = 0; i < 4; ++i) {
        if (--mes < 1) {
            mes = 12;
            --ano;
        }
        m[i] = ano_mes(ano, mes);
    }
    return {m[0], m[1], m[2], m[3]};
}

MesesReferencia meses_referencia(std::chrono::system_clock::time_point agora) {
    const std::time_t t = std::chrono::system_clock::to_time_t(agora);
    std::tm tm{};
    localtime_r(&t, &tm);
    return meses_referencia(tm.tm_year + 1900, tm.tm_mon + 1);
}

std::vector<PresencaMes> consultar_presenca(nfse_core::banco::Conexao& conn, const MesesReferencia& meses) {
    auto c = conn.preparar(
        "SELECT empresa_cnpj, cnpj_prestador, MAX(nome_prestador) AS nome, substr(data_iso, 1, 7) AS mes "
        "FROM notas WHERE papel = ? AND data_iso >= ? "
        "GROUP BY empresa_cnpj, cnpj_prestador, substr(data_iso, 1, 7)");
    c.ligar_todos(nfse_core::texto_papel(nfse_core::Papel::recebida), meses.m4 + "-01");
    const int ie = c.indice("empresa_cnpj"), ic = c.indice("cnpj_prestador"), in = c.indice("nome"), im = c.indice("mes");
    std::vector<PresencaMes> r;
    while (c.passo())
        r.push_back({c.texto(ie).value_or(""), c.texto(ic).value_or(""), c.texto(in).value_or(""), c.texto(im).value_or("")});
    return r;
}

std::optional<AlertaRecorrentes> avaliar_recorrentes(const std::vector<PresencaMes>& linhas, const MesesReferencia& meses,
                                                     const std::vector<std::string>& vistos,
                                                     const std::vector<Empresa>& empresas) {
    struct Entrada {
        std::string empresa, fornecedor, nome;
        std::set<std::string> meses;
    };
    std::vector<Entrada> ordem;
    std::map<std::pair<std::string, std::string>, std::size_t> indice;
    for (const PresencaMes& l : linhas) {
        auto [it, novo] = indice.try_emplace({l.empresa, l.fornecedor}, ordem.size());
        if (novo) ordem.push_back({l.empresa, l.fornecedor, l.nome, {}});
        ordem[it->second].meses.insert(l.mes);
    }
    AlertaRecorrentes a;
    std::set<std::string> ja(vistos.begin(), vistos.end());
    for (const Entrada& e : ordem) {
        if (e.fornecedor.empty()) continue;
        if (!e.meses.count(meses.m2) || !e.meses.count(meses.m3) || !e.meses.count(meses.m4)) continue;
        if (e.meses.count(meses.ult)) continue;
        const std::string chave = e.empresa + "|" + e.fornecedor + "|" + meses.ult;
        if (!ja.insert(chave).second) continue;
        a.novas_chaves.push_back(chave);
        const std::string fornecedor = e.nome.empty() ? dorvalen::mascarar_documento(e.fornecedor) : e.nome;
        a.faltando.push_back("• " + fornecedor + " → " + nome_por_cnpj(empresas, e.empresa));
    }
    if (a.faltando.empty()) return std::nullopt;
    const std::string rotulo = meses.ult.substr(5, 2) + "/" + meses.ult.substr(0, 4);
    a.linha_log = "[Aviso] Notas mensais que ainda não chegaram (" + rotulo + "): ";
    for (std::size_t i = 0; i < a.faltando.size(); ++i) {
        if (i) a.linha_log += "; ";
        a.linha_log += a.faltando[i].substr(std::string_view("• ").size());
    }
    a.texto_caixa = "Estes fornecedores mandam nota TODO MÊS, mas a de " + rotulo + " ainda não chegou:\n\n";
    for (std::size_t i = 0; i < a.faltando.size() && i < MAX_LINHAS_CAIXA_RECORRENTES; ++i)
        a.texto_caixa += a.faltando[i] + "\n";
    a.texto_caixa +=
        "\nPode ser atraso da prefeitura em repassar ao Ambiente Nacional, ou a nota não foi emitida. Vale cobrar o "
        "fornecedor ou conferir no portal da prefeitura.";
    return a;
}

}  // namespace aplicacao
