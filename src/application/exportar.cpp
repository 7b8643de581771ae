#include "application/exportar.hpp"

#include "base/texto.hpp"

namespace aplicacao {

std::string nome_inicial_relatorio(const std::string& nome_tipo, const std::string& data_hora) {
    std::string n;
    for (char c : dorvalen::texto::minusculas(nome_tipo))
        if (c != '-') n.push_back(c);
    return "relatorio_" + n + "_" + data_hora + ".xlsx";
}

}  // namespace aplicacao
