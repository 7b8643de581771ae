#include "email/pacote.hpp"
#include "email/pacote_interno.hpp"

#include <cmath>
#include <regex>
#include <stdexcept>

#include "base/texto.hpp"
#include "store/formatadores.hpp"
#include "export/planilha.hpp"

namespace envio_contador {

namespace {

using nfse_core::texto_de;

std::string capitalizado(const std::string& s) {
    if (s.empty()) return s;
    std::string out = dorvalen::texto::minusculas(s);
    // Only the first character goes up; the roles are ASCII words.
    if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

}  // namespace

void _gerar_excel(const std::map<std::string, std::vector<nfse_core::Nota>>& notas_por_modelo,
                  const std::filesystem::path& caminho) {
    planilha::Pasta pasta(caminho);
    planilha::Estilo titulo;
    titulo.negrito = true;
    titulo.cor = 0xFFFFFF;
    titulo.fundo = 0x1F4E78;
    titulo.horizontal = planilha::Horizontal::centro;
    planilha::Estilo texto;
    texto.formato = "@";
    planilha::Estilo valor;
    valor.formato = "#,##0.00";
    planilha::Estilo total;
    total.negrito = true;
    planilha::Estilo total_valor = total;
    total_valor.formato = "#,##0.00";
    static const char* TITULOS[] = {"Data", "Número", "Emitente/Prestador", "CNPJ", "Valor", "Tipo", "Chave"};
    static const double LARGURAS[] = {12, 14, 40, 20, 14, 12, 48};
    bool alguma = false;
    for (const Modelo& m : _MODELOS) {
        const auto it = notas_por_modelo.find(m.codigo);
        if (it == notas_por_modelo.end() || it->second.empty()) continue;
        alguma = true;
        planilha::Folha& f = pasta.folha(m.folha);
        for (std::uint16_t c = 0; c < 7; ++c) f.texto(0, c, TITULOS[c], titulo);
        double soma = 0.0;
        std::uint32_t linha = 1;
        for (const nfse_core::Nota& n : it->second) {
            double v = 0.0;
            if (n.valor_num) {
                if (std::isnan(*n.valor_num)) throw std::runtime_error("could not convert string to float");
                v = *n.valor_num;
            }
            soma += v;
            f.texto(linha, 0, nfse_core::fmt_data_br(n.data_iso));
            f.texto(linha, 1, texto_de(n.numero), texto);
            f.texto(linha, 2, texto_de(n.nome_prestador));
            f.texto(linha, 3, texto_de(n.cnpj_prestador), texto);
            f.numero(linha, 4, v, valor);
            f.texto(linha, 5, capitalizado(texto_de(n.papel)));
            f.texto(linha, 6, texto_de(n.chave), texto);
            ++linha;
        }
        f.texto(linha, 0, "Total", total);
        for (std::uint16_t c : {1, 2, 3, 5, 6}) f.vazio(linha, c, total);
        f.numero(linha, 4, soma, total_valor);
        f.congelar(1, 0);
        f.filtro(0, 0, linha - 1, 6);
        for (std::uint16_t c = 0; c < 7; ++c) f.largura(c, LARGURAS[c]);
    }
    // The month's fiscal events on a sheet of their own: no value, no total.
    if (const auto it = notas_por_modelo.find(EVENTOS); it != notas_por_modelo.end() && !it->second.empty()) {
        alguma = true;
        static const char* TITULOS_EVENTO[] = {"Data", "Número", "Evento", "Emitente/Autor", "CNPJ", "Modelo", "Chave"};
        static const double LARGURAS_EVENTO[] = {12, 14, 40, 40, 20, 10, 60};
        planilha::Folha& f = pasta.folha("Eventos");
        for (std::uint16_t c = 0; c < 7; ++c) f.texto(0, c, TITULOS_EVENTO[c], titulo);
        std::uint32_t linha = 1;
        for (const nfse_core::Nota& n : it->second) {
            std::string modelo = dorvalen::texto::maiusculas_ascii(texto_de(n.modelo));
            for (const Modelo& m : _MODELOS)
                if (modelo == m.codigo) modelo = m.folha;
            f.texto(linha, 0, nfse_core::fmt_data_br(n.data_iso));
            f.texto(linha, 1, texto_de(n.numero), texto);
            f.texto(linha, 2, texto_de(n.tipo));
            f.texto(linha, 3, texto_de(n.nome_prestador));
            f.texto(linha, 4, texto_de(n.cnpj_prestador), texto);
            f.texto(linha, 5, modelo);
            f.texto(linha, 6, texto_de(n.chave), texto);
            ++linha;
        }
        f.congelar(1, 0);
        f.filtro(0, 0, linha - 1, 6);
        for (std::uint16_t c = 0; c < 7; ++c) f.largura(c, LARGURAS_EVENTO[c]);
    }
    if (!alguma) throw std::runtime_error("nenhum documento para a planilha");
    pasta.salvar();
}

}  // namespace envio_contador
