// Filing documents (file tree, identity, upsert) and the national NFS-e key.
#include "armazenamento_apoio.hpp"

#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"

#include <set>

using namespace teste;
using nfse_core::Armazenamento;
using nfse_core::MetaDocumento;

using Arquivamento = PastaDados;

// Checks how documents passed to inserir_nota become a row in the notas table and a file under
// pasta_xml(), and how an NFS-e national key is found in a field or in the XML. The store tests
// open an Armazenamento on the fixture's folder, file documents built by the metadata helpers,
// then compare the returned path, the bytes on disk and the row, at times through a second SQLite
// handle that bypasses the store. Order matters where a document is filed twice or names clash,
// and the last test closes the store and opens it again on the same data.
TEST_F(Arquivamento, CaminhosDaArvorePorEmpresaModeloEPapel) {
    Armazenamento arm(pasta);
    const fs::path x = arm.pasta_xml();
    auto nfse_emitida = meta_nfse("15", "2024-05-17", "100,00");
    nfse_emitida.chave = std::string(50, '1');
    nfse_emitida.papel = nfse_core::Papel::emitida;
    auto cte = meta_nfe(std::string(44, '5'), "OUTRO");
    cte.modelo = "CTE";
    struct Caso {
        MetaDocumento meta;
        std::string empresa;
        fs::path esperado;
    } casos[] = {
        {meta_nfe(CHAVE_NFE), CNPJ_A, x / CNPJ_A / "nfe" / "recebida" / (CHAVE_NFE + ".xml")},
        {nfse_emitida, CNPJ_A, x / CNPJ_A / "emitida" / (std::string(50, '1') + ".xml")},
        {cte, "", x / "cte" / "outro" / (std::string(44, '5') + ".xml")},
        // Only the digits of the company reach the path.
        {meta_nfe(std::string(44, '6')), "12.345.678/0001-95", x / CNPJ_A / "nfe" / "recebida" / (std::string(44, '6') + ".xml")},
        {meta_nfe(std::string(44, '7')), "../../fora", x / "nfe" / "recebida" / (std::string(44, '7') + ".xml")},
    };
    // Paths follow company, model and role, but a level can be absent: an NFS-e has no model
    // folder, and a company without digits has no company folder, so "../../fora" lands in
    // nfe/recebida right under the XML root.
    for (const auto& c : casos) {
        EXPECT_EQ(arm.inserir_nota(1, c.meta, "<x/>", c.empresa), c.esperado);
        EXPECT_TRUE(fs::is_regular_file(c.esperado)) << c.esperado;
    }
    Sqlite db(arm.db_path());
    // The value is kept twice, as the text 1500.50 and the number 1500.5, and so is the date, as
    // received and cut to its day. Filing leaves both manifestation columns NULL.
    EXPECT_EQ(db.um("SELECT id_doc, nsu, empresa_cnpj, modelo, papel, tipo, numero, data_emissao, data_iso, valor, "
                    "valor_num, cnpj_prestador, nome_prestador, cnpj_tomador, chave, arquivo, manifestado, "
                    "manifestacao FROM notas WHERE id_doc='" + CHAVE_NFE + "'"),
              CHAVE_NFE + "|1|" + CNPJ_A + "|NFE|RECEBIDA|NFe|123|2024-05-17T10:00:00-03:00|2024-05-17|1500.50|1500.5|" +
                  CNPJ_B + "|Fornecedor Ltda|" + CNPJ_A + "|" + CHAVE_NFE + "|" + casos[0].esperado.string() + "|NULL|NULL");
    EXPECT_EQ(db.um("SELECT modelo FROM notas WHERE id_doc='" + std::string(50, '1') + "'"), "NFSE");
    // Nothing is left of "../../fora" once non-digits go, so the column holds NULL and not an
    // empty text.
    EXPECT_EQ(db.um("SELECT empresa_cnpj FROM notas WHERE id_doc='" + std::string(44, '7') + "'"), "NULL");
    EXPECT_EQ(db.um("SELECT empresa_cnpj FROM notas WHERE id_doc='" + std::string(44, '6') + "'"), CNPJ_A);

    // Values outside the fixed sets never become folders.
    auto ruim = meta_nfe(std::string(44, '8'));
    ruim.modelo = "../x";
    EXPECT_THROW(arm.inserir_nota(1, ruim, "<x/>", CNPJ_A), nfse_core::ErroValor);
    // A role is a typed value: a text outside its set is refused when read.
    EXPECT_THROW(arm.inserir_nota(1, meta_nfe(std::string(44, '8'), "../../../tmp"), "<x/>", CNPJ_A),
                 nfse_core::ErroValor);
}

TEST_F(Arquivamento, NovoArquivamentoAtualizaSemPerderMarca) {
    std::int64_t segundos = 1'700'000'000;
    // The substitute clock reads segundos by reference, so raising the variable later moves the
    // time seen through it without installing another one.
    dorvalen::relogio::Substituto relogio([](auto) {}, [&] {
        return std::chrono::system_clock::time_point(std::chrono::seconds(segundos));
    });
    Armazenamento arm(pasta);
    const fs::path p = arm.inserir_nota(10, meta_nfe(CHAVE_NFE), "<a/>", CNPJ_A);
    arm.marcar_manifestado(CHAVE_NFE, "2024-06-01T08:00:00", "Confirmada");
    // The new copy carries CHAVE_NFE, so blanking the column first makes an overwrite visible. The
    // row can still be matched, because id_doc holds the key as well.
    arm.conexao().executar("UPDATE notas SET chave='' WHERE id_doc='" + CHAVE_NFE + "'");
    // One hour later, a filing time left over from the first copy would no longer equal the
    // current time checked below.
    segundos += 3600;
    auto nova = meta_nfe(CHAVE_NFE);
    nova.valor = "99,90";
    nova.numero = "124";
    EXPECT_EQ(arm.inserir_nota(20, nova, "<b/>", CNPJ_A), p);
    EXPECT_EQ(ler_arquivo(p), "<b/>");
    const auto notas = arm.listar_notas();
    // Stops the test here if the second filing added a row or lost the first, as the next lines
    // index element 0.
    ASSERT_EQ(notas.size(), 1u);
    const auto& n = notas[0];
    EXPECT_EQ(n.nsu, 20);
    EXPECT_EQ(n.numero, "124");
    // The decimal comma is understood: "99,90" becomes the number 99.9.
    EXPECT_EQ(n.valor_num, 99.9);
    EXPECT_EQ(n.chave, "");  // the stored key is kept as it is
    EXPECT_EQ(n.manifestado, "2024-06-01T08:00:00");
    EXPECT_EQ(n.manifestacao, "Confirmada");
    EXPECT_EQ(n.baixado_em, nfse_core::agora_iso_local());
    // Nineteen characters with T at index 10 fit the shape 2024-05-17T10:00:00, with no fraction
    // and no zone offset.
    EXPECT_EQ(n.baixado_em->size(), 19u);
    EXPECT_EQ(n.baixado_em->at(10), 'T');
}

// Without a key, identity is a hash over company, issuer, number, day and value. The time and
// offset in this date are cut before hashing, so only 2024-05-17 counts.
TEST_F(Arquivamento, IdentidadeDeDocumentoSemChave) {
    Armazenamento arm(pasta);
    const auto m = meta_nfse("15", "2024-05-17T10:00:00-03:00", "100,00");
    // md5("12345678000195|11222333000181|15|2024-05-17|100,00")[:16]
    const std::string h = "93aeddf0b2f0c423";
    const fs::path p = arm.inserir_nota(1, m, "<NFSe/>", CNPJ_A);
    // The same 16 hex digits serve both sides: the file name puts evt_ before them and the row id
    // puts h.
    EXPECT_EQ(p.filename(), "evt_" + h + ".xml");
    EXPECT_EQ(arm.inserir_nota(2, m, "<NFSe/>", CNPJ_A), p);  // NSU is not part of it
    // The filing company is the first hashed field, so the same document held by two companies
    // gives two rows and two files.
    const fs::path outra = arm.inserir_nota(1, m, "<NFSe/>", CNPJ_B);
    EXPECT_NE(outra.filename(), p.filename());
    const auto notas = arm.listar_notas();
    ASSERT_EQ(notas.size(), 2u);
    EXPECT_EQ(arm.listar_notas({.empresa = CNPJ_A}).at(0).id_doc, "h" + h);

    // Unreadable downloads (every fingerprint field empty) never share a row.
    const auto vazio = MetaDocumento::desconhecido();
    const fs::path u1 = arm.inserir_nota(3, vazio, "<a>1</a>", CNPJ_A);
    const fs::path u2 = arm.inserir_nota(4, vazio, "<a>2</a>", CNPJ_A);
    EXPECT_NE(u1, u2);
    // With no fields to tell them apart, the content does: the same bytes under a new NSU return
    // to the first file.
    EXPECT_EQ(arm.inserir_nota(5, vazio, "<a>1</a>", CNPJ_A), u1);
    EXPECT_EQ(ler_arquivo(u1), "<a>1</a>");
    EXPECT_EQ(ler_arquivo(u2), "<a>2</a>");
    // Six filings leave four rows: one per company for the numbered document and one per distinct
    // unreadable content.
    EXPECT_EQ(arm.contar(), 4);
}

// The first three keys would all become A_B if the forbidden characters were simply replaced, and
// the two long ones differ only after 130 equal characters, so shortening alone would merge them.
TEST_F(Arquivamento, ChavesQueSeConfundemNoNomeGanhamArquivosDistintos) {
    Armazenamento arm(pasta);
    std::vector<std::string> chaves = {"A/B", "A:B", "A_B", std::string(130, 'K'), std::string(130, 'K') + "Z"};
    std::set<fs::path> caminhos;
    for (const auto& k : chaves) {
        auto m = meta_nfse("1", "2024-01-01", "1");
        m.chave = k;
        const fs::path p = arm.inserir_nota(1, m, "<" + std::to_string(k.size()) + "/>", CNPJ_A);
        EXPECT_EQ(p.parent_path(), arm.pasta_xml() / CNPJ_A / "recebida");
        EXPECT_EQ(p.filename().string().find_first_of("/:"), std::string::npos);
        caminhos.insert(p);
    }
    EXPECT_EQ(caminhos.size(), chaves.size());
    // A_B is filed after the two keys that resemble it and still gets its plain name, so an
    // altered name must not occupy the plain one.
    EXPECT_TRUE(caminhos.contains(arm.pasta_xml() / CNPJ_A / "recebida" / "A_B.xml"));  // untouched names stay
    Sqlite db(arm.db_path());
    // Only the file name is adapted; the row keeps the key with its slash.
    EXPECT_EQ(db.um("SELECT id_doc || ' ' || chave FROM notas WHERE id_doc='A/B'"), "A/B A/B");
    EXPECT_EQ(db.um("SELECT COUNT(DISTINCT arquivo) FROM notas"), "5");
}

TEST_F(Arquivamento, ArquivoGuardaOsBytesDoDocumento) {
    Armazenamento arm(pasta);
    // The byte E3 must come back as it went in. Converting the text to UTF-8 would contradict the
    // encoding the document declares.
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<NFSe><x>S\xE3o Jo\xE3o</x></NFSe>";
    struct Caso {
        std::string entrada, gravado;
    } casos[] = {
        {"<a>\n<b/>\n</a>", "<a>\r\n<b/>\r\n</a>"},            // bare LF becomes CR LF
        {"<a>\r\n<b/>\r\n</a>\n", "<a>\r\n<b/>\r\n</a>\r\n"},  // never CR CR LF
        {"<a>\r<b/></a>", "<a>\r<b/></a>"},
        {latin1, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<NFSe><x>S\xE3o Jo\xE3o</x></NFSe>"},
        {std::string("\xFF\xFE<\0a\0/\0>\0\n\0", 12), std::string("\xFF\xFE<\0a\0/\0>\0\n\0", 12)},  // UTF-16 untouched
    };
    int i = 0;
    for (const auto& c : casos) {
        // These documents have no key, so a new number for each case gives it its own identity;
        // otherwise the cases would share one row and file.
        auto m = meta_nfse(std::to_string(++i), "2024-01-01", "1");
        EXPECT_EQ(ler_arquivo(arm.inserir_nota(0, m, c.entrada, CNPJ_A)), c.gravado) << i;
    }
}

TEST_F(Arquivamento, FalhaAoGravarNaoCriaLinha) {
    Armazenamento arm(pasta);
    // A plain file where the company's folder should be.
    gravar_arquivo(arm.pasta_xml() / CNPJ_A, "x");
    EXPECT_THROW(arm.inserir_nota(1, meta_nfe(CHAVE_NFE), "<a/>", CNPJ_A), nfse_core::ErroArmazenamento);
    // A folder where the file should be: the write fails, the old row stays.
    arm.inserir_nota(1, meta_nfe(CHAVE_NFE), "<a/>", CNPJ_B);
    const fs::path p = arm.pasta_xml() / CNPJ_B / "nfe" / "recebida" / (std::string(44, '9') + ".xml");
    // The child makes p a folder that is not empty, so the failure does not depend on permissions,
    // and a simple remove could not clear the way.
    fs::create_directories(p / "sub");
    EXPECT_THROW(arm.inserir_nota(1, meta_nfe(std::string(44, '9')), "<a/>", CNPJ_B), nfse_core::ErroArmazenamento);
    // The one row is the document filed for CNPJ_B; the failed key of nines has none.
    EXPECT_EQ(arm.contar(), 1);
    // No stray temporary files are left.
    for (const auto& e : fs::recursive_directory_iterator(arm.pasta_xml())) {
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
    }
}

// ---- national NFS-e key ----

TEST(ChaveNfse, ProcuraNoCampoENoArquivo) {
    AmbienteTemporario amb;
    const std::string k(50, '3');
    const std::string k2 = "3550308" + std::string(43, 'A');
    struct Caso {
        std::string xml;
        std::string esperado;
    } casos[] = {
        {"<NFSe><infNFSe Id=\"NFS" + k2 + "\"><x/></infNFSe></NFSe>", k2},
        {"<NFSe>\n<ns2:infNFSe\n versao=\"1\"\n Id=\"NFS" + k2 + "\">", k2},
        {"<infNFSe Id=\"NFS" + k.substr(1) + "\"><chNFSe>" + k2 + "</chNFSe>", k2},  // 49 characters: next rule
        {"<infNFSe Id=\"NFS" + std::string(50, 'a') + "\"/>", ""},                     // lower case is no key
        {"<infNFSe xId=\"NFS" + k2 + "\"/>", ""},                                      // another attribute
        {"<infNFSe Id='NFS" + k2 + "'/>", ""},                                         // single quotes
        {"<infNFSe><chNFSe>" + k2 + "</chNFSe></infNFSe>", k2},
        {"<p:chNFSe>" + k2 + "</p:chNFSe>", k2},
        {"<chNFSe a=\"1\">" + k2 + "</chNFSe>", ""},
        {"<NFSe><nNFSe>12</nNFSe></NFSe>", ""},
    };
    int i = 0;
    for (const auto& c : casos) {
        const fs::path f = amb.raiz() / (std::to_string(++i) + ".xml");
        gravar_arquivo(f, c.xml);
        nfse_core::Nota n;
        // Having 44 characters, this is not a national key, so the lookup has to go on to the
        // file.
        n.chave = std::string(44, '1');
        n.arquivo = f.string();
        EXPECT_EQ(nfse_core::chave_nfse_nacional(n), c.esperado) << c.xml;
    }
    nfse_core::Nota n;
    // Surrounding blanks are trimmed, and a good key in the field is enough even though the named
    // file does not exist.
    n.chave = "  " + k + " ";
    n.arquivo = "/nao/existe.xml";
    EXPECT_EQ(nfse_core::chave_nfse_nacional(n), k);
    // A file that cannot be read gives an empty text, not an exception, and so does having no path
    // at all.
    n.chave = std::nullopt;
    EXPECT_EQ(nfse_core::chave_nfse_nacional(n), "");
    n.arquivo = std::nullopt;
    EXPECT_EQ(nfse_core::chave_nfse_nacional(n), "");
}

TEST_F(Arquivamento, PreenchimentoDaChaveNacionalNaAbertura) {
    const std::string k = "3550308" + std::string(43, 'B');
    fs::path com_chave, cte;
    {
        // The inner scope destroys this store before the next one opens, so the second opening
        // works on rows and files already written.
        Armazenamento arm(pasta);
        auto m = meta_nfse("1", "2024-01-01", "1");  // keyless: id h…
        com_chave = arm.inserir_nota(1, m, "<NFSe><infNFSe Id=\"NFS" + k + "\"/></NFSe>", CNPJ_A);
        auto sem = meta_nfse("2", "2024-01-01", "1");
        arm.inserir_nota(2, sem, "<NFSe/>", CNPJ_A);
        // This one also has no key and contains a valid chNFSe, so only its model keeps it from
        // being filled.
        auto c = meta_nfe("", "RECEBIDA");
        c.modelo = "CTE";
        cte = arm.inserir_nota(3, c, "<x><chNFSe>" + k + "</chNFSe></x>", CNPJ_A);
    }
    Armazenamento arm(pasta);
    Sqlite db(arm.db_path());
    // Numbers sort as text here, hence 1, 123, 2.
    EXPECT_EQ(db.linhas("SELECT numero, substr(id_doc,1,1), chave, arquivo FROM notas ORDER BY numero"),
              (std::vector<std::string>{
                  "1|h|" + k + "|" + com_chave.string(),  // filled; id and file name stay
                  "123|h||" + cte.string(),               // not an NFS-e: never touched
                  "2|h|" + db.um("SELECT chave || '|' || arquivo FROM notas WHERE numero='2'"),
              }));
    // The expected row above takes this key from the database itself, so its emptiness needs a
    // check of its own.
    EXPECT_EQ(db.um("SELECT chave FROM notas WHERE numero='2'"), "");
}
