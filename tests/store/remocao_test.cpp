// Removing a company's data: rows, files, checkpoints, folder, log lines,
// confinement to the XML tree and documents shared with another company.
#include "armazenamento_apoio.hpp"

using namespace teste;
using nfse_core::Armazenamento;

namespace {

class Remocao : public PastaDados {
protected:
    void SetUp() override { arm.emplace(pasta); }
    nfse_core::FuncaoLog coletor() {
        return [this](const std::string& l) { linhas.push_back(l); };
    }
    std::optional<Armazenamento> arm;
    std::vector<std::string> linhas;
};

const std::string CPF = "12345678000";  // the first eleven digits of CNPJ_A

}  // namespace

TEST_F(Remocao, ApagaExatamenteOQueEDaEmpresa) {
    const fs::path nfe = arm->inserir_nota(1, meta_nfe(CHAVE_NFE), "<a/>", CNPJ_A);
    arm->inserir_nota(2, meta_nfse("1", "2024-01-01", "1"), "<b/>", CNPJ_A);
    const fs::path de_b = arm->inserir_nota(3, meta_nfe(std::string(44, '2')), "<c/>", CNPJ_B);
    // Filed without a company, attributed to A later by the opening's back-fill.
    const fs::path sem = arm->inserir_nota(4, meta_nfe(std::string(44, '3')), "<d/>");
    // A row whose file lies outside the XML tree (an earlier data folder).
    const fs::path fora = amb.raiz() / "antiga" / "xml" / "x.xml";
    gravar_arquivo(fora, "<e/>");
    arm->conexao().executar("INSERT INTO notas (id_doc, empresa_cnpj, arquivo) VALUES ('fora', '" + CNPJ_A + "', '" +
                            fora.string() + "')");
    // A file copied into the company folder by hand.
    gravar_arquivo(arm->pasta_xml() / CNPJ_A / "solto.xml", "<f/>");
    for (const auto& amb_nome : {"producao", "producao_dfe", "producao_restrita", "producao_restrita_dfe"}) {
        arm->set_ultimo_nsu(CNPJ_A, amb_nome, 10);
        arm->set_ultimo_nsu(CPF, amb_nome, 20);
    }
    arm->fechar();
    arm.emplace(pasta);
    ASSERT_EQ(arm->contar_notas_empresa(CNPJ_A), 4);

    const auto r = arm->apagar_dados_empresa("12.345.678/0001-95", coletor());
    EXPECT_EQ(r.notas, 4);
    EXPECT_EQ(r.arquivos, 4);  // nfe, nfse, the attributed one, the loose one; not the outside file
    EXPECT_EQ(r.repassadas, 0);
    EXPECT_EQ(linhas, (std::vector<std::string>{"[Apagar] 4 nota(s) e 4 arquivo(s) da empresa " + CNPJ_A + " removidos."}));
    EXPECT_FALSE(fs::exists(nfe));
    EXPECT_FALSE(fs::exists(sem));
    EXPECT_FALSE(fs::exists(arm->pasta_xml() / CNPJ_A));
    EXPECT_TRUE(fs::exists(fora));
    EXPECT_TRUE(fs::exists(de_b));
    EXPECT_EQ(arm->contar(), 1);
    EXPECT_EQ(arm->get_ultimo_nsu(CNPJ_A, "producao_restrita_dfe"), 0);
    EXPECT_EQ(arm->get_ultimo_nsu(CPF, "producao"), 20);  // a CPF that is a prefix keeps its checkpoints

    linhas.clear();
    const auto cpf = arm->apagar_dados_empresa(CPF, coletor());
    EXPECT_EQ(cpf.notas, 0);
    EXPECT_EQ(cpf.arquivos, 0);
    EXPECT_EQ(linhas, (std::vector<std::string>{"[Apagar] 0 nota(s) e 0 arquivo(s) da empresa " + CPF + " removidos."}));
    EXPECT_EQ(arm->get_ultimo_nsu(CPF, "producao_dfe"), 0);
}

// The company's folders are gone after the removal; the same store files its
// next document into a tree made again, instead of failing to write it.
TEST_F(Remocao, MesmaLojaArquivaDeNovoDepoisDeApagar) {
    const fs::path antes = arm->inserir_nota(1, meta_nfe(CHAVE_NFE), "<a/>", CNPJ_A);
    arm->apagar_dados_empresa(CNPJ_A, coletor());
    ASSERT_FALSE(fs::exists(antes));
    const fs::path depois = arm->inserir_nota(2, meta_nfe(CHAVE_NFE), "<b/>", CNPJ_A);
    EXPECT_EQ(ler_arquivo(depois), "<b/>");
    EXPECT_EQ(arm->contar_notas_empresa(CNPJ_A), 1);
}

TEST_F(Remocao, DocumentoInvalidoNaoTocaNada) {
    arm->inserir_nota(1, meta_nfe(CHAVE_NFE), "<a/>", CNPJ_A);
    for (std::string_view ruim : {"", "123", "1234567890123"}) {
        try {
            arm->apagar_dados_empresa(ruim, coletor());
            FAIL() << ruim;
        } catch (const nfse_core::ErroValor& e) {
            EXPECT_STREQ(e.what(), "CNPJ/CPF inválido para apagar os dados.");
        }
    }
    EXPECT_EQ(arm->contar(), 1);
    EXPECT_TRUE(linhas.empty());
}

TEST_F(Remocao, NuncaSegueLinksParaForaDaArvore) {
    // Outside files that links inside the tree point at.
    const fs::path alvo_dir = amb.raiz() / "pessoal";
    gravar_arquivo(alvo_dir / "importante.xml", "<nao-apagar/>");
    gravar_arquivo(alvo_dir / "outro.xml", "<nao-apagar/>");
    fs::create_directories(arm->pasta_xml() / CNPJ_A);
    // A folder link inside the tree, and a row whose path runs through it.
    fs::create_directory_symlink(alvo_dir, arm->pasta_xml() / "atalho");
    // A file link inside the company folder.
    fs::create_symlink(alvo_dir / "outro.xml", arm->pasta_xml() / CNPJ_A / "link.xml");
    // A sibling folder whose name merely begins like the tree's.
    gravar_arquivo(pasta / "xml2" / "irma.xml", "<nao-apagar/>");
    arm->conexao().executar(
        "INSERT INTO notas (id_doc, empresa_cnpj, arquivo) VALUES "
        "('l1', '" + CNPJ_A + "', '" + (arm->pasta_xml() / "atalho" / "importante.xml").string() + "'),"
        "('l2', '" + CNPJ_A + "', '" + (arm->pasta_xml() / CNPJ_A / "link.xml").string() + "'),"
        "('l3', '" + CNPJ_A + "', '" + (arm->pasta_xml() / ".." / "xml2" / "irma.xml").string() + "')");
    // The company folder itself a link to the outside.
    fs::create_directory_symlink(alvo_dir, arm->pasta_xml() / CNPJ_B);

    const auto r = arm->apagar_dados_empresa(CNPJ_A, coletor());
    EXPECT_EQ(r.notas, 3);
    EXPECT_EQ(r.arquivos, 1);  // the link itself, removed with the company folder
    EXPECT_EQ(ler_arquivo(alvo_dir / "importante.xml"), "<nao-apagar/>");
    EXPECT_EQ(ler_arquivo(alvo_dir / "outro.xml"), "<nao-apagar/>");
    EXPECT_EQ(ler_arquivo(pasta / "xml2" / "irma.xml"), "<nao-apagar/>");

    arm->apagar_dados_empresa(CNPJ_B, coletor());
    EXPECT_TRUE(fs::exists(alvo_dir / "importante.xml"));
    EXPECT_TRUE(fs::is_symlink(arm->pasta_xml() / CNPJ_B));  // never entered
}

TEST_F(Remocao, DocumentoCompartilhadoPassaParaAOutraEmpresa) {
    // An NFS-e from A to B, last filed by A's download.
    auto m = meta_nfse("7", "2024-03-01", "50,00", CNPJ_A, CNPJ_B);
    m.chave = std::string(50, '9');
    m.papel = nfse_core::Papel::emitida;
    const fs::path p = arm->inserir_nota(8, m, "<NFSe>B</NFSe>", CNPJ_A);
    arm->marcar_manifestado("", "2024-03-02T10:00:00", "Confirmação do Tomador", m.chave);
    // A CT-e where B is only the sender, found in the XML.
    auto cte = meta_nfe(std::string(44, '4'));
    cte.modelo = "CTE";
    cte.cnpj_prestador = "98765432000100";
    const fs::path pc = arm->inserir_nota(
        9, cte, "<cteProc><CTe><rem><CNPJ>11.222.333/0001-81</CNPJ></rem></CTe></cteProc>", CNPJ_A);
    // A's own document, from a supplier that is not registered.
    auto propria = meta_nfe(CHAVE_NFE);
    propria.cnpj_prestador = "98765432000100";
    arm->inserir_nota(10, propria, "<x><CNPJ>98765432000100</CNPJ></x>", CNPJ_A);

    const auto r = arm->apagar_dados_empresa(CNPJ_A, coletor(), {CNPJ_A, CNPJ_B});
    EXPECT_EQ(r.notas, 1);
    EXPECT_EQ(r.repassadas, 2);
    EXPECT_EQ(linhas.front(), "[Apagar] 2 nota(s) que outra empresa cadastrada também possui foram mantidas com ela.");
    EXPECT_EQ(linhas.back(), "[Apagar] 1 nota(s) e 3 arquivo(s) da empresa " + CNPJ_A + " removidos.");
    EXPECT_FALSE(fs::exists(p));
    const auto notas = arm->listar_notas({.empresa = CNPJ_B});
    ASSERT_EQ(notas.size(), 2u);
    for (const auto& n : notas) {
        EXPECT_EQ(n.papel, "RECEBIDA");
        EXPECT_EQ(n.cnpj_tomador, CNPJ_B);
        ASSERT_TRUE(n.arquivo);
        EXPECT_EQ(*fs::path(*n.arquivo).lexically_relative(arm->pasta_xml()).begin(), CNPJ_B) << *n.arquivo;
        EXPECT_TRUE(fs::exists(*n.arquivo));
    }
    const auto& nfse = notas[0].modelo == "NFSE" ? notas[0] : notas[1];
    EXPECT_EQ(ler_arquivo(*nfse.arquivo), "<NFSe>B</NFSe>");
    EXPECT_EQ(nfse.manifestacao, "Confirmação do Tomador");
    EXPECT_EQ(fs::path(*nfse.arquivo), arm->pasta_xml() / CNPJ_B / "recebida" / p.filename());
    (void)pc;
}
