#include "application/medidas.hpp"

#include <algorithm>
#include <cstddef>

namespace aplicacao {

std::vector<int> larguras_colunas(const std::vector<MedidaColuna>& colunas, int disponivel) {
    std::vector<int> r;
    r.reserve(colunas.size());
    long long minimas = 0, bases = 0;
    for (const MedidaColuna& c : colunas) {
        r.push_back(std::max(0, c.minima));
        minimas += r.back();
        bases += std::max(0, c.base);
    }
    if (disponivel <= minimas || bases == 0) return r;

    // The columns held at their minimum, found by widening the rest in
    // proportion (base·livre/bases, in whole numbers) until none of them
    // falls below its own minimum.
    std::vector<bool> presa(colunas.size());
    for (std::size_t i = 0; i < colunas.size(); ++i) presa[i] = colunas[i].base <= 0;
    long long livre = 0, pesos = 0;
    for (bool mudou = true; mudou;) {
        mudou = false;
        livre = disponivel;
        pesos = 0;
        for (std::size_t i = 0; i < colunas.size(); ++i) {
            if (presa[i])
                livre -= r[i];
            else
                pesos += colunas[i].base;
        }
        if (pesos == 0) return r;
        for (std::size_t i = 0; i < colunas.size(); ++i) {
            if (!presa[i] && colunas[i].base * livre < r[i] * pesos) {
                presa[i] = true;
                mudou = true;
            }
        }
    }
    // Each free column's share rounded down, then the pixels left over one
    // each to the largest remainders (the leftmost first).
    std::vector<std::pair<long long, std::size_t>> restos;
    long long soma = 0;
    for (std::size_t i = 0; i < colunas.size(); ++i) {
        if (!presa[i]) {
            const long long parte = colunas[i].base * livre;
            r[i] = static_cast<int>(parte / pesos);
            restos.emplace_back(parte % pesos, i);
        }
        soma += r[i];
    }
    std::stable_sort(restos.begin(), restos.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t j = 0; soma < disponivel && j < restos.size(); ++j, ++soma) ++r[restos[j].second];
    return r;
}

int altura_da_tabela(const MedidasAreaTrabalho& m) {
    const int livre = std::max(0, m.altura - m.divisoria);
    const int linha_t = std::max(0, m.linha_tabela), linha_l = std::max(0, m.linha_log);
    const int minima = m.cromo_tabela + LINHAS_TABELA_MINIMAS * linha_t;
    if (minima >= livre) return livre;
    // The heights both panes ask for, and the difference shared 3 to 1 (a
    // lack taken as a gain is given: the table's part rounded to its side).
    const int pedida = m.cromo_tabela + LINHAS_TABELA_PADRAO * linha_t;
    const int diferenca = livre - pedida - (m.cromo_log + LINHAS_LOG_PADRAO * linha_l);
    int tabela = pedida + (diferenca >= 0 ? diferenca * 3 / 4 : -((-diferenca * 3 + 3) / 4));
    // Whole rows, never fewer than the smallest number.
    if (linha_t > 0 && tabela > m.cromo_tabela) tabela = m.cromo_tabela + (tabela - m.cromo_tabela) / linha_t * linha_t;
    return std::min(std::max(tabela, minima), livre);
}

}  // namespace aplicacao
