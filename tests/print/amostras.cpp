// Writes the print pages of the test fixtures under a folder, for a person to
// look at (scripts/render-samples). Not run by the tests.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ferramentas.hpp"
#include "print/danfe.hpp"
#include "print/danfse.hpp"
#include "print/lote.hpp"
#include "print/pagina.hpp"

namespace fs = std::filesystem;
using namespace teste_impressao;

namespace {

// The temporary stream closes at the end of its statement, so the file is complete before the name
// and sheet count are printed. Binary mode keeps the bytes equal to the string, with no newline
// translation, and an existing file of that name is replaced.
void gravar(const fs::path& pasta, const std::string& nome, const std::string& html, std::size_t folhas) {
    std::ofstream(pasta / (nome + ".html"), std::ios::binary) << html;
    std::cout << nome << " " << folhas << "\n";
}

}  // namespace

// Each block builds its input, turns it into sheets, wraps them with pagina and hands the result
// to gravar. Without a folder argument it prints the usage and returns 2 before touching the disk.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "uso: " << argv[0] << " PASTA\n";
        return 2;
    }
    const fs::path pasta = argv[1];
    // Creates missing parents too and accepts a folder that already exists, so a second run
    // overwrites the same names.
    fs::create_directories(pasta);
    for (const char* f : {"nfse_completa", "nfse_hostil"}) {
        const std::vector<danfse::Html> b = {danfse::corpo_danfse(fixture(std::string(f) + ".xml"))};
        gravar(pasta, std::string("danfse_") + f, danfse::pagina("DANFSe — NFS-e", b), b.size());
    }
    // Filled by hand because corpo_generico takes the note's fields and no XML. The angle brackets
    // and ampersand in the name show how markup characters print. The last item of the mixed batch
    // uses this note again, so it must stay in scope until then.
    nfse_core::Nota n;
    n.modelo = "NFE";
    n.numero = "123";
    n.data_iso = "2024-05-31";
    n.nome_prestador = "Fornecedor <Exemplo> & Cia";
    n.cnpj_prestador = "12345678000195";
    n.valor_num = 1234.5;
    n.papel = "RECEBIDA";
    n.chave = "35240512345678000195550010000001231000001234";
    const std::vector<danfse::Html> b = {danfse::corpo_generico(n)};
    gravar(pasta, "espelho_nfe", danfse::pagina("DANFE — NF-e 123", b), b.size());

    // The braced list needs one common type: each pair holds a const char* name and the XML
    // returned by a helper, so a new entry must match that. All the inputs are built before the
    // first page is written.
    for (auto [nome, xml] : {std::pair{"danfe_completa", fixture("nfe_completa.xml")},
                             std::pair{"danfe_120_itens", nfe_com_itens(120, "2", 60)},
                             std::pair{"danfe_itens_longos", nfe_com_itens(45, "1", 150)},
                             std::pair{"danfe_200_itens", nfe_com_itens(200, "2", 20)},
                             std::pair{"danfe_32_itens", nfe_com_itens(32, "1", 20)},
                             std::pair{"danfe_complemento_longo", nfe_complemento_longo(90)}}) {
        // The number of sheets depends on the content, so it is taken from the returned list.
        const auto folhas = danfe::corpo_danfe(xml);
        gravar(pasta, nome, danfse::pagina("DANFE — NF-e", folhas, danfe::CSS), folhas.size());
    }
    for (auto [nome, xml] : {std::pair{"dacte_completo", fixture("cte_completo.xml")},
                             std::pair{"dacte_150_documentos", cte_com_documentos(150, "2")}}) {
        const auto dacte = danfe::corpo_dacte(xml);
        gravar(pasta, nome, danfse::pagina("DACTE — CT-e", dacte, danfe::CSS), dacte.size());
    }
    for (auto [nome, xml] : {std::pair{"danfe_uma_duplicata", nfe_com_duplicatas(1)},
                             std::pair{"danfe_nove_duplicatas", nfe_com_duplicatas(9)},
                             std::pair{"danfe_pagamentos", nfe_com_duplicatas(0)}}) {
        const auto folhas = danfe::corpo_danfe(xml);
        gravar(pasta, nome, danfse::pagina("DANFE — NF-e", folhas, danfe::CSS), folhas.size());
    }
    {
        const std::vector<danfse::Html> folha = {danfse::corpo_danfse(nfse_ibscbs_na_dps())};
        gravar(pasta, "danfse_ibscbs_na_dps", danfse::pagina("DANFSe — NFS-e", folha), folha.size());
    }
    {
        // Each sheet pairs an event row with its XML. In the correction letter, the CNPJ and the
        // code 110110 are given to both, so change them together.
        const std::vector<danfse::Html> eventos = {
            danfse::corpo_evento(linha_de_evento("NFSE", "35503082212345678000195000000000000124010000000001",
                                                 "101101", "Evento 101101 — Cancelamento de NFS-e",
                                                 "12345678000195"),
                                 evento_cancelamento_nfse()),
            danfse::corpo_evento(linha_de_evento("NFE", "35240512345678000195550010000012341000012345", "110110",
                                                 "Evento 110110 — Carta de Correcao", "12345678000195"),
                                 evento_nfe("12345678000195", "110110",
                                            "<descEvento>Carta de Correcao</descEvento><xCorrecao>Peso bruto "
                                            "correto: 12,5 kg</xCorrecao>"))};
        gravar(pasta, "eventos", danfse::pagina("Eventos", eventos), eventos.size());
    }
    // Unlike corpo_danfse, which gives one sheet, folhas_danfse returns a list, and the page is
    // given danfe::CSS as well.
    const std::vector<danfse::Html> longa = danfse::folhas_danfse(nfse_descricao_longa(60));
    gravar(pasta, "danfse_descricao_longa", danfse::pagina("DANFSe — NFS-e", longa, danfe::CSS), longa.size());

    // Only modelo is set on these three, so anything more that their pages show has to come from
    // the XML paired with them below.
    nfse_core::Nota nfe, cte, nfse;
    nfe.modelo = "NFE";
    cte.modelo = "CTE";
    nfse.modelo = "NFSE";
    const std::vector<nfse_core::ItemImpressao> lote = {{nfe, fixture("nfe_completa.xml")},
                                                        {cte, fixture("cte_completo.xml")},
                                                        {nfse, fixture("nfse_completa.xml")},
                                                        {n, "<ilegivel"}};
    // The batch call returns finished HTML with no sheet list to measure, so the 4 is written by
    // hand and matches the four items, the last of which has XML that cannot be parsed.
    gravar(pasta, "lote_misto", nfse_core::gerar_html_lote(lote), 4);
    return 0;
}
