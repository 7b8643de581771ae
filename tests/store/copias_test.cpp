// Copies of one document: the better one kept, rows of one key made one,
// the key back-fill reading each file once; safe filing (links leaving the
// tree, temporary files of dead processes) and a download page committed
// with its checkpoint.
#include "armazenamento_apoio.hpp"

#include "store/reconhecimento.hpp"

#include <sys/wait.h>
#include <unistd.h>

using namespace teste;
using nfse_core::Armazenamento;
using nfse_core::texto_de;

namespace {

const std::string K_NFE = "35240512345678000195550010000012341000012345";
const std::string K_NFSE = "35503082123456780001950000000000000123240500000123";

class Copias : public PastaDados {
protected:
    std::vector<std::string> linhas;
    nfse_core::FuncaoLog log = [this](const std::string& l) { linhas.push_back(l); };
};

TEST_F(Copias, VersaoAutorizadaNaoESubstituida) {
    Armazenamento arm(pasta);
    const std::string proc = fixture("nfe_proc.xml");
    const fs::path arq = arm.inserir_nota(1, *nfse_core::parse_dfe_doc(proc, CNPJ_A), proc, CNPJ_A, log);
    // The bare NFe (no protocol) and the summary of the same key.
    const std::string nua = proc.substr(proc.find("<NFe "), proc.find("</NFe>") + 6 - proc.find("<NFe "));
    const std::string resumo = fixture("res_nfe.xml");
    const auto meta_resumo = nfse_core::parse_dfe_doc(resumo, CNPJ_A);
    ASSERT_EQ(meta_resumo->chave, K_NFE);
    EXPECT_EQ(arm.inserir_nota(2, *nfse_core::parse_dfe_doc(nua, CNPJ_A), nua, CNPJ_A, log), arq);
    EXPECT_EQ(arm.inserir_nota(3, *meta_resumo, resumo, CNPJ_A, log), arq);
    ASSERT_EQ(linhas.size(), 2u);
    for (const auto& l : linhas) {
        EXPECT_EQ(l.rfind("[aviso] NFe nº 1234", 0), 0u) << l;
        EXPECT_NE(l.find("mantida a versão autorizada"), std::string::npos) << l;
    }
    EXPECT_NE(ler_arquivo(arq).find("<protNFe"), std::string::npos);
    const auto n = arm.listar_notas().at(0);
    EXPECT_EQ(n.tipo, "NFe");
    EXPECT_EQ(n.nsu, 1);
    // The authorised copy does replace a summary.
    Armazenamento outro(amb.raiz() / "outro");
    outro.inserir_nota(1, *meta_resumo, resumo, CNPJ_A, log);
    outro.inserir_nota(2, *nfse_core::parse_dfe_doc(proc, CNPJ_A), proc, CNPJ_A, log);
    EXPECT_EQ(outro.listar_notas().at(0).tipo, "NFe");
    EXPECT_EQ(linhas.size(), 2u);
}

// A half-read NFS-e is filed under a fingerprint; the back-fill finds its key
// in the raw text. Whichever copy comes first, the store ends with one row of
// that key holding the intact file (and the manifestation mark).
TEST_F(Copias, LinhasDeUmaChaveViramUma) {
    const std::string intacta = fixture("nfse.xml");
    const std::string meia = intacta.substr(0, intacta.find("<valores>"));  // cut off: not well-formed
    ASSERT_FALSE(nfse_core::parse_nfse(meia));
    for (const bool intacta_primeiro : {false, true}) {
        SCOPED_TRACE(intacta_primeiro);
        const fs::path dados = amb.raiz() / (intacta_primeiro ? "a" : "b");
        fs::path arquivo_meia;
        {
            Armazenamento arm(dados);
            if (intacta_primeiro) arm.inserir_nota(5, *nfse_core::parse_nfse(intacta, CNPJ_A), intacta, CNPJ_A);
            arquivo_meia = arm.inserir_nota(4, nfse_core::MetaDocumento::desconhecido(), meia, CNPJ_A);
            const auto h = arm.listar_notas({.texto = ""});
            for (const auto& n : h) {
                if (texto_de(n.id_doc).front() == 'h') arm.marcar_manifestado("", "2024-05-20T10:00:00", "Ciência", *n.id_doc);
            }
        }
        Armazenamento arm(dados);  // the back-fill gives the fingerprint row its key
        if (!intacta_primeiro) arm.inserir_nota(5, *nfse_core::parse_nfse(intacta, CNPJ_A), intacta, CNPJ_A);
        const auto notas = arm.listar_notas();
        ASSERT_EQ(notas.size(), 1u);
        EXPECT_EQ(notas[0].chave, K_NFSE);
        EXPECT_EQ(notas[0].numero, "123");
        EXPECT_EQ(notas[0].manifestado, "2024-05-20T10:00:00");
        EXPECT_EQ(ler_arquivo(texto_de(notas[0].arquivo)).find("</NFSe>") != std::string::npos, true);
        EXPECT_FALSE(fs::exists(arquivo_meia));
        EXPECT_DOUBLE_EQ(arm.resumo().soma, 1500.0);
    }
}

// The back-fill reads a keyless file once; migration and back-fills do not
// run again on a store already migrated.
TEST_F(Copias, ChaveProcuradaUmaVezSo) {
    fs::path arq;
    {
        Armazenamento arm(pasta);
        arq = arm.inserir_nota(1, meta_nfse("7", "2024-05-17", "10.00"), "<NFSe><nNFSe>7</nNFSe></NFSe>", CNPJ_A);
    }
    { Armazenamento arm(pasta); }  // tried: no key in the file
    gravar_arquivo(arq, "<NFSe><chNFSe>" + K_NFSE + "</chNFSe></NFSe>");
    Armazenamento arm(pasta);
    EXPECT_EQ(texto_de(arm.listar_notas().at(0).chave), "");
    Sqlite db(pasta / "nfse.db");
    EXPECT_EQ(db.um("SELECT COUNT(*) FROM chaves_pendentes"), "0");
    // A database of the older layout is migrated once and keeps its rows.
    db.exec("PRAGMA user_version = 0; DROP INDEX notas_chave; DROP TABLE chaves_pendentes;");
    { Armazenamento de_novo(pasta); }
    EXPECT_EQ(db.um("PRAGMA user_version"), "6");
    EXPECT_EQ(db.um("SELECT chave FROM notas"), K_NFSE);  // the migration queued the row once more
    EXPECT_EQ(db.um("SELECT COUNT(*) FROM sqlite_master WHERE name='notas_chave'"), "1");
}

TEST_F(Copias, PastaQueSaiDaArvoreERecusada) {
    const fs::path fora = amb.raiz() / "fora";
    fs::create_directories(fora);
    {
        Armazenamento arm(pasta);
        fs::create_directory_symlink(fora, arm.pasta_xml() / CNPJ_A);
        try {
            arm.inserir_nota(1, meta_nfe(K_NFE), "<NFe/>", CNPJ_A);
            ADD_FAILURE() << "gravou através do link";
        } catch (const nfse_core::ErroArmazenamento& e) {
            EXPECT_NE(std::string(e.what()).find("para fora da pasta xml"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(fs::is_empty(fora));
        EXPECT_EQ(arm.contar(), 0);
        // The file-system's reasons are told in Portuguese.
        gravar_arquivo(arm.pasta_xml() / CNPJ_B, "x");
        try {
            arm.inserir_nota(1, meta_nfe(K_NFE), "<NFe/>", CNPJ_B);
            ADD_FAILURE();
        } catch (const nfse_core::ErroArmazenamento& e) {
            EXPECT_NE(std::string(e.what()).find("um arquivo ocupa o lugar de uma pasta"), std::string::npos)
                << e.what();
        }
    }
}

TEST_F(Copias, TemporariosDeProcessosMortosSaemNaAbertura) {
    const pid_t filho = ::fork();
    if (filho == 0) ::_exit(0);
    ::waitpid(filho, nullptr, 0);  // a pid no process holds any more
    const std::string morto = std::to_string(filho);
    const std::string vivo = std::to_string(::getppid());
    fs::path antigo, novo, de_vivo;
    {
        Armazenamento arm(pasta);
        fs::create_directories(arm.pasta_xml() / CNPJ_A / "recebida");
        antigo = arm.pasta_xml() / CNPJ_A / "recebida" / (K_NFE + ".xml." + morto + ".0.tmp");
        novo = arm.pasta_xml() / ".gravando" / (K_NFE + ".xml." + morto + ".1.tmp");
        de_vivo = arm.pasta_xml() / ".gravando" / (K_NFE + ".xml." + vivo + ".2.tmp");
        for (const auto& p : {antigo, novo, de_vivo}) gravar_arquivo(p, "");
    }
    { Armazenamento arm(pasta); }
    EXPECT_FALSE(fs::exists(novo));
    EXPECT_TRUE(fs::exists(de_vivo));
    EXPECT_TRUE(fs::exists(antigo));  // the tree is only swept when the store is migrated
    Sqlite(pasta / "nfse.db").exec("PRAGMA user_version = 0");
    { Armazenamento arm(pasta); }
    EXPECT_FALSE(fs::exists(antigo));
}

// A download page: its documents and its checkpoint in one commit; a page
// not confirmed leaves neither.
TEST_F(Copias, PaginaComSeuPontoDeRetomada) {
    Armazenamento arm(pasta);
    fs::path perdido;
    {
        Armazenamento::Lote pagina(arm);
        perdido = arm.inserir_nota(10, meta_nfe(std::string(44, '1')), "<NFe/>", CNPJ_A);
        // the run dies before the page is confirmed
    }
    EXPECT_EQ(arm.contar(), 0);
    EXPECT_FALSE(fs::exists(perdido));
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_A, "producao"), 0);
    {
        Armazenamento::Lote pagina(arm);
        arm.inserir_nota(10, meta_nfe(std::string(44, '1')), "<NFe/>", CNPJ_A);
        arm.inserir_nota(11, meta_nfe(std::string(44, '2')), "<NFe/>", CNPJ_A);
        EXPECT_EQ(pagina.pendentes(), 2u);
        pagina.confirmar(CNPJ_A, "producao", 11);
    }
    EXPECT_EQ(arm.contar(), 2);
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_A, "producao"), 11);
    Armazenamento outro(pasta);
    EXPECT_EQ(outro.contar(), 2);
}

// The quality of each kind of copy, and the order that decides which copy
// stays (the numbers are the ones the rule always used).
TEST(QualidadeCopia, PorTipoEConteudo) {
    using enum nfse_core::QualidadeCopia;
    struct Caso {
        const char* tipo;
        const char* xml;
        nfse_core::QualidadeCopia esperada;
    } casos[] = {
        {"NFe (resumo)", "<resNFe/>", resumo},
        {"CTe (resumo)", "<resCTe/>", resumo},
        {"NFe", "<nfeProc><NFe/><protNFe/></nfeProc>", autorizada},
        {"NFe", "<NFe/>", completa},
        {"CTe", "<cteProc><CTe/><protCTe/></cteProc>", autorizada},
        {"CTe", "<CTe/>", completa},
        {"NFSe", "<NFSe/>", autorizada},
        {"Evento Cancelamento (resumo)", "<resEvento/>", resumo},
        {"Evento Cancelamento", "<procEventoNFe><retEvento><nProt>1</nProt></retEvento></procEventoNFe>", autorizada},
        {"Evento Cancelamento", "<procEventoNFe><retEvento/></procEventoNFe>", completa},
        {"Evento Confirmação do Tomador", "<evento><pedRegEvento/></evento>", autorizada},
        {"DESCONHECIDO", "<x/>", ilegivel},
        {"", "", ilegivel},
    };
    for (const Caso& c : casos) EXPECT_EQ(nfse_core::qualidade_copia(c.tipo, c.xml), c.esperada) << c.tipo << " " << c.xml;
    const nfse_core::QualidadeCopia ordem[] = {sem_arquivo, ilegivel, resumo, completa, autorizada};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<int>(ordem[i]), i - 1);
}

}  // namespace
