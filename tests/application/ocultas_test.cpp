// After an import, the line that says how many of the documents it filed the
// filter bar keeps out of the table, and which fields do, on a real store.
#include <gtest/gtest.h>

#include <functional>

#include "application/ocultas.hpp"
#include "apoio/apoio_testes.hpp"
#include "store/armazenamento.hpp"

using namespace aplicacao;

namespace {

// Rows as the store files them, written straight into its index.
void linha(nfse_core::Armazenamento& arm, const std::string& id, const char* empresa, const char* modelo,
           const char* papel, const char* data, const char* numero, const std::string& baixado_em) {
    auto c = arm.conexao().preparar(
        "INSERT INTO notas (id_doc, nsu, empresa_cnpj, modelo, papel, data_iso, numero, nome_prestador, chave, "
        "baixado_em) VALUES (?, 0, ?, ?, ?, ?, ?, 'Fornecedor', ?, ?)");
    c.ligar(1, id);
    empresa ? c.ligar(2, empresa) : c.ligar(2, std::nullopt);
    c.ligar(3, modelo);
    papel ? c.ligar(4, papel) : c.ligar(4, std::nullopt);
    c.ligar(5, data);
    c.ligar(6, numero);
    c.ligar(7, id);
    c.ligar(8, baixado_em);
    c.passo();
}

}  // namespace

TEST(NotasOcultas, QuantasEQuaisFiltrosEscondem) {
    teste::AmbienteTemporario amb;
    nfse_core::Armazenamento arm(amb.raiz() / "dados");
    const std::string desde = "2026-12-16T10:00:00";
    // Filed before the import: never counted.
    linha(arm, "antiga", nullptr, "NFE", "OUTRO", "2026-01-01", "1", "2026-12-16T09:59:59");
    // Filed by it: two received NF-e of Alfa, one received CT-e of Beta,
    // an NFS-e of no company, one NF-e Alfa issued, one row without a role.
    linha(arm, "r1", "11111111000111", "NFE", "RECEBIDA", "2026-11-10", "100", desde);
    linha(arm, "r2", "11111111000111", "NFE", "RECEBIDA", "2026-12-05", "200", "2026-12-16T10:00:07");
    linha(arm, "r3", "33333333000133", "CTE", "RECEBIDA", "2026-12-06", "300", "2026-12-16T10:00:08");
    linha(arm, "o1", nullptr, "NFSE", "OUTRO", "2026-12-07", "400", "2026-12-16T10:00:09");
    linha(arm, "e1", "11111111000111", "NFE", "EMITIDA", "2026-12-08", "500", "2026-12-16T10:00:10");
    linha(arm, "n1", "11111111000111", "NFE", nullptr, "2026-12-09", "600", "2026-12-16T10:00:11");

    EstadoApp base;
    for (const auto& [nome, cnpj] : {std::pair{"Alfa", "11111111000111"}, std::pair{"Beta", "33333333000133"}}) {
        Empresa& emp = base.config.empresas.emplace_back();
        emp.nome = nome;
        emp.cnpj = cnpj;
    }
    struct Caso {
        const char* nome;
        std::function<void(EstadoApp&)> mudar;
        std::optional<std::string> esperado;
    };
    const std::string inicio = " nota(s) importada(s) não aparece(m) na lista com os filtros atuais: ";
    const std::vector<Caso> casos{
        {"inicial: só o tipo", [](EstadoApp&) {},
         "3 de 6" + inicio + "o filtro Tipo \"Recebidas\" esconde 3. Para vê-las, escolha Tipo \"Todas\"."},
        {"todas as notas", [](EstadoApp& e) { e.f_papel = "Todas"; }, std::nullopt},
        {"só o modelo",
         [](EstadoApp& e) {
             e.f_papel = "Todas";
             e.f_modelo = "NFe";
         },
         "2 de 6" + inicio + "o filtro Modelo \"NFe\" esconde 2. Para vê-las, clique em Limpar."},
        {"vários campos",
         [](EstadoApp& e) {
             e.f_empresa = "Alfa";
             e.f_ini = "01/12/2026";
             e.f_fim = "31/12/2026";
             e.f_busca = "00";
             e.f_modelo = "NFe";
         },
         "5 de 6" + inicio +
             "o filtro Empresa \"Alfa\" esconde 2; o filtro De \"01/12/2026\" esconde 1; o filtro Modelo \"NFe\" "
             "esconde 2; o filtro Tipo \"Recebidas\" esconde 3. Para vê-las, clique em Limpar e escolha Tipo "
             "\"Todas\"."},
        {"busca que nenhuma tem",
         [](EstadoApp& e) {
             e.f_papel = "Todas";
             e.f_busca = "xyz";
         },
         "6 de 6" + inicio + "o filtro Buscar \"xyz\" esconde 6. Para vê-las, clique em Limpar."},
    };
    for (const Caso& c : casos) {
        EstadoApp e = base;
        c.mudar(e);
        const auto barra = filtro_da_barra(e);
        ASSERT_TRUE(barra) << c.nome;
        EXPECT_EQ(linha_ocultas(arm.conexao(), desde, *barra), c.esperado) << c.nome;
    }
    // A date the bar cannot read: no filter, so no line.
    EstadoApp e = base;
    e.f_ini = "31/02/2026";
    EXPECT_FALSE(filtro_da_barra(e));
    // A count that fails logs nothing.
    arm.conexao().executar("DROP TABLE notas");
    std::vector<std::string> linhas;
    log_ocultas(arm.conexao(), desde, *filtro_da_barra(base), [&](const std::string& l) { linhas.push_back(l); });
    EXPECT_TRUE(linhas.empty());
}
