#pragma once
// A store of the oldest layout, as the first versions wrote it, for the tests
// of its upgrade.
#include "store/banco.hpp"

#include <filesystem>
#include <string>

namespace teste {

// `n` rows in `pasta`/nfse.db in the oldest layout (thirteen columns, no
// version, no index but the key's): NFS-e rows with their national keys,
// three in four received by `tomador`, the rest issued by `prestador`,
// numbered "N-1"… in their number, without files.
inline void criar_loja_antiga(const std::filesystem::path& pasta, int n, const std::string& tomador,
                              const std::string& prestador) {
    std::filesystem::create_directories(pasta);
    nfse_core::banco::Conexao c(pasta / "nfse.db");
    c.executar(
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE controle_nsu (chave TEXT PRIMARY KEY, nsu INTEGER NOT NULL);"
        "CREATE TABLE notas (id_doc TEXT PRIMARY KEY, nsu INTEGER, papel TEXT, tipo TEXT, numero TEXT, "
        "data_emissao TEXT, valor TEXT, cnpj_prestador TEXT, nome_prestador TEXT, cnpj_tomador TEXT, "
        "chave TEXT, arquivo TEXT, baixado_em TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(n) +
        ") INSERT INTO notas SELECT printf('3550308%043d', i), i, CASE WHEN i % 4 THEN 'RECEBIDA' ELSE 'EMITIDA' END, "
        "'NFSe', 'N-' || i, '2024-05-17', '10.00', '" + prestador + "', 'Prestador ' || (i % 7), '" + tomador +
        "', printf('3550308%043d', i), '', '2024-06-01T12:00:00' FROM n;");
    c.fechar();
}

}  // namespace teste
