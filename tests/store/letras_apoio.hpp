#pragma once
// CNPJs with letters and the keys that carry them, for the store tests, and
// the substitution that derives fixtures with them from the numeric ones.
#include <initializer_list>
#include <string>
#include <utility>

namespace teste {

// The Receita Federal's published example of a CNPJ with letters.
inline const std::string CNPJ_LETRAS = "12ABC34501DE35";
// The same digits in the same places, other letters (and valid check digits).
inline const std::string CNPJ_LETRAS_2 = "12AAA34501FA35";
// An NF-e of CNPJ_LETRAS, number 1687 (valid check digit).
inline const std::string CHAVE_NFE_LETRAS = "26180812ABC34501DE35550010000016871922133317";
// The same NF-e key of CNPJ_LETRAS_2: the two differ only in their letters.
inline const std::string CHAVE_NFE_LETRAS_2 = "26180812AAA34501FA35550010000016871922133317";
// A CT-e of CNPJ_LETRAS, number 789.
inline const std::string CHAVE_CTE_LETRAS = "35240512ABC34501DE35570010000007891000007896";
// A national NFS-e of CNPJ_LETRAS, number 123.
inline const std::string CHAVE_NFSE_LETRAS = "35503082212ABC34501DE35000000000012324050000001237";

// `texto` with every occurrence of each pair's first text replaced by its
// second, pair by pair.
inline std::string trocar(std::string texto, std::initializer_list<std::pair<std::string, std::string>> trocas) {
    for (const auto& [de, para] : trocas) {
        for (auto p = texto.find(de); p != std::string::npos; p = texto.find(de, p + para.size())) {
            texto.replace(p, de.size(), para);
        }
    }
    return texto;
}

}  // namespace teste
