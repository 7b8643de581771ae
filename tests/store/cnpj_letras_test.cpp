// Documents whose issuer, recipient or company has a CNPJ with letters:
// filed, found, marked and removed under the real key and CNPJ; and stores
// an older version wrote with those letters dropped, filed again under the
// real ones when the store opens or when the document arrives again.
#include "armazenamento_apoio.hpp"
#include "letras_apoio.hpp"

#include "store/eventos.hpp"
#include "store/importacao.hpp"
#include "store/reconhecimento.hpp"
#include "base/identificadores.hpp"

using namespace teste;
using nfse_core::Armazenamento;
using nfse_core::FiltroNotas;
using nfse_core::ResultadoImportacao;
using nfse_core::texto_de;

namespace {

const std::string K_FIXTURE = "35240512345678000195550010000012341000012345";  // nfe_proc.xml's key
// CHAVE_NFE_LETRAS as older versions kept it.
const std::string K_ANTIGA = "261808123450135550010000016871922133317";
const std::string EVT = "_110111_1";

// nfe_proc.xml as an NF-e of `emitente` (key `chave`, number 1687) to `destinatario`.
std::string nfe_letras(const std::string& chave = CHAVE_NFE_LETRAS, const std::string& emitente = CNPJ_LETRAS,
                       const std::string& destinatario = CNPJ_A) {
    return trocar(fixture("nfe_proc.xml"), {{K_FIXTURE, chave},
                                            {"12345678000195", emitente},
                                            {"<nNF>1234", "<nNF>1687"},
                                            {"98765432000110", destinatario}});
}

// Its cancellation by the issuer.
std::string cancelamento_letras() {
    return trocar(fixture("proc_evento_nfe_cancelamento.xml"),
                  {{K_FIXTURE, CHAVE_NFE_LETRAS}, {"12345678000195", CNPJ_LETRAS}});
}

// Its summary from the distribution service.
std::string resumo_letras() {
    return trocar(fixture("res_nfe.xml"),
                  {{K_FIXTURE, CHAVE_NFE_LETRAS}, {"<CPF>123.456.789-09</CPF>", "<CNPJ>" + CNPJ_LETRAS + "</CNPJ>"}});
}

class CnpjComLetras : public PastaDados {
protected:
    fs::path arquivo(const std::string& nome, const std::string& conteudo) {
        gravar_arquivo(amb.raiz() / "origem" / nome, conteudo);
        return amb.raiz() / "origem" / nome;
    }
    ResultadoImportacao importar(Armazenamento& arm, const std::vector<fs::path>& arquivos,
                                 const std::vector<std::string>& empresas = {CNPJ_A}) {
        return nfse_core::importar_xmls(arm, arquivos, empresas, log);
    }
    fs::path recebidas(const std::string& empresa = CNPJ_A) { return pasta / "xml" / empresa / "nfe" / "recebida"; }
    std::vector<std::string> linhas;
    nfse_core::FuncaoLog log = [this](const std::string& l) { linhas.push_back(l); };
};

// The rows and files an older version left for the NF-e CHAVE_NFE_LETRAS imported
// for company CNPJ_A, its cancellation, an NFS-e of the same issuer and a
// numeric NF-e: every CNPJ and NF-e key with its letters dropped (an NFS-e
// key always kept them). The files are the documents' own bytes. The schema
// is left at `versao`.
struct LojaAntiga {
    fs::path doc, evento, nfse, numerica;
};

LojaAntiga escrever_loja_antiga(const fs::path& pasta, int versao = 5) {
    Armazenamento(pasta).fechar();
    const fs::path dir = pasta / "xml" / CNPJ_A / "nfe" / "recebida";
    const std::string k_nfse = "35503082212ABC34501DE35000000000012324050000001237";
    LojaAntiga l{dir / (K_ANTIGA + ".xml"), dir / (K_ANTIGA + EVT + ".xml"),
                 pasta / "xml" / CNPJ_A / "outro" / (k_nfse + ".xml"), dir / (K_FIXTURE + ".xml")};
    gravar_arquivo(l.doc, crlf(nfe_letras()));
    gravar_arquivo(l.evento, crlf(cancelamento_letras()));
    gravar_arquivo(l.nfse, crlf(trocar(fixture("nfse.xml"),
                                       {{"NFS35503082123456780001950000000000000123240500000123", "NFS" + k_nfse},
                                        {"12.345.678/0001-95", CNPJ_LETRAS},
                                        {"12345678000195", CNPJ_LETRAS}})));
    gravar_arquivo(l.numerica, crlf(fixture("nfe_proc.xml")));
    Sqlite db(pasta / "nfse.db");
    const std::string cols =
        "INSERT INTO notas (id_doc, nsu, empresa_cnpj, modelo, papel, tipo, numero, data_emissao, data_iso, valor, "
        "valor_num, cnpj_prestador, nome_prestador, cnpj_tomador, chave, arquivo, baixado_em, manifestado, "
        "manifestacao) VALUES ";
    db.exec(cols + "('" + K_ANTIGA + "', 0, '" + CNPJ_A +
            "', 'NFE', 'RECEBIDA', 'NFe', '168719221', '2024-05-17T10:22:33-03:00', '2024-05-17', '1234.56', "
            "1234.56, '123450135', 'Distribuidora Exemplo Ltda', '" +
            CNPJ_A + "', '" + K_ANTIGA + "', '" + l.doc.string() +
            "', '2024-06-01T09:00:00', '2024-06-02T10:00:00', 'Ciência')");
    db.exec(cols + "('" + K_ANTIGA + EVT + "', 0, '" + CNPJ_A +
            "', 'NFE', 'RECEBIDA', 'Evento 110111 \u2014 Cancelamento', '168719221', '2024-05-17T15:00:00-03:00', "
            "'2024-05-17', '', NULL, '123450135', 'Distribuidora Exemplo Ltda', '" +
            CNPJ_A + "', '" + K_ANTIGA + EVT + "', '" + l.evento.string() + "', '2024-06-01T09:00:01', NULL, NULL)");
    db.exec(cols + "('" + k_nfse + "', 3, '" + CNPJ_A +
            "', 'NFSE', 'OUTRO', 'NFSe', '123', '2024-05-17T10:22:33-03:00', '2024-05-17', '1500.00', 1500, "
            "'123450135', 'Prestadora Exemplo Ltda', '12345678909', '" +
            k_nfse + "', '" + l.nfse.string() + "', '2024-06-01T09:00:02', NULL, NULL)");
    db.exec(cols + "('" + K_FIXTURE + "', 4, '" + CNPJ_A +
            "', 'NFE', 'RECEBIDA', 'NFe', '1234', '2024-05-17T10:22:33-03:00', '2024-05-17', '1234.56', 1234.56, "
            "'12345678000195', 'Distribuidora Exemplo Ltda', '" +
            CNPJ_A + "', '" + K_FIXTURE + "', '" + l.numerica.string() + "', '2024-06-01T09:00:03', NULL, NULL)");
    db.exec("PRAGMA user_version = " + std::to_string(versao));
    return l;
}

std::string linha_de(Sqlite& db, const std::string& id) {
    return db.um(
        "SELECT id_doc, nsu, empresa_cnpj, papel, numero, cnpj_prestador, cnpj_tomador, chave, arquivo, baixado_em, "
        "manifestado, manifestacao FROM notas WHERE id_doc='" +
        id + "'");
}

}  // namespace

// An NF-e of an issuer whose CNPJ has letters imported: filed under its real key (number 1687, the
// issuer's CNPJ with its letters, the file named after the key), its
// cancellation beside it, and the key found again in any case and form.
TEST_F(CnpjComLetras, ImportacaoDoExemplo) {
    ASSERT_TRUE(dorvalen::ChaveAcesso::valida(CHAVE_NFE_LETRAS));
    Armazenamento arm(pasta);
    const auto r = importar(arm, {arquivo("nfe.xml", nfe_letras()), arquivo("canc.xml", cancelamento_letras())});
    EXPECT_EQ(r, (ResultadoImportacao{2, 0, 0}));
    Sqlite db(pasta / "nfse.db");
    EXPECT_EQ(linha_de(db, CHAVE_NFE_LETRAS),
              CHAVE_NFE_LETRAS + "|0|" + CNPJ_A + "|RECEBIDA|1687|" + CNPJ_LETRAS + "|" + CNPJ_A + "|" +
                  CHAVE_NFE_LETRAS + "|" + (recebidas() / (CHAVE_NFE_LETRAS + ".xml")).string() + "|" +
                  db.um("SELECT baixado_em FROM notas WHERE id_doc='" + CHAVE_NFE_LETRAS + "'") + "|NULL|NULL");
    EXPECT_EQ(ler_arquivo(recebidas() / (CHAVE_NFE_LETRAS + ".xml")), crlf(nfe_letras()));
    // The event sits beside its document, with its number and issuer.
    EXPECT_EQ(db.um("SELECT numero || '|' || cnpj_prestador || '|' || arquivo FROM notas WHERE id_doc='" +
                    CHAVE_NFE_LETRAS + EVT + "'"),
              "1687|" + CNPJ_LETRAS + "|" + (recebidas() / (CHAVE_NFE_LETRAS + EVT + ".xml")).string());
    const auto canc = arm.documento_cancelado(*nfse_core::reconhecer_evento(cancelamento_letras()), CNPJ_A);
    ASSERT_TRUE(canc);
    EXPECT_EQ(canc->numero, "1687");
    EXPECT_EQ(canc->cnpj_emitente, CNPJ_LETRAS);
    // A manifestation names the key in any form.
    arm.marcar_manifestado("NFe26180812abc34501de35550010000016871922133317", "2024-06-02T10:00:00");
    EXPECT_EQ(db.um("SELECT manifestado FROM notas WHERE id_doc='" + CHAVE_NFE_LETRAS + "'"), "2024-06-02T10:00:00");
    // An e-mailed copy of the document is known as already held.
    EXPECT_TRUE(arm.tem_copia_completa(*nfse_core::parse_dfe_doc(nfe_letras()), nfe_letras(), CNPJ_A));
}

// Two documents whose keys differ only in their letters stay two rows and two
// files; the text search finds each by the CNPJ or key as the user types it.
TEST_F(CnpjComLetras, ChavesQueSoDiferemNasLetrasEBusca) {
    ASSERT_EQ(dorvalen::forma_antiga_so_digitos(CHAVE_NFE_LETRAS),
              dorvalen::forma_antiga_so_digitos(CHAVE_NFE_LETRAS_2));
    Armazenamento arm(pasta);
    const auto r = importar(arm, {arquivo("a.xml", nfe_letras(CHAVE_NFE_LETRAS, CNPJ_LETRAS)),
                                  arquivo("b.xml", nfe_letras(CHAVE_NFE_LETRAS_2, CNPJ_LETRAS_2))});
    EXPECT_EQ(r, (ResultadoImportacao{2, 0, 0}));
    EXPECT_EQ(arm.contar(), 2);
    EXPECT_EQ(ler_arquivo(recebidas() / (CHAVE_NFE_LETRAS + ".xml")), crlf(nfe_letras(CHAVE_NFE_LETRAS, CNPJ_LETRAS)));
    EXPECT_EQ(ler_arquivo(recebidas() / (CHAVE_NFE_LETRAS_2 + ".xml")),
              crlf(nfe_letras(CHAVE_NFE_LETRAS_2, CNPJ_LETRAS_2)));
    const std::pair<std::string, std::string> buscas[] = {
        {"12ABC", CHAVE_NFE_LETRAS},
        {"12abc", CHAVE_NFE_LETRAS},
        {"12.abc.345", CHAVE_NFE_LETRAS},
        {"12.ABC.345/01DE-35", CHAVE_NFE_LETRAS},
        {"2618 0812 AAA3 4501", CHAVE_NFE_LETRAS_2},
        {"AAA34501FA", CHAVE_NFE_LETRAS_2},
        {"34501", CHAVE_NFE_LETRAS_2 + CHAVE_NFE_LETRAS},  // newest first, then by NSU: both 0, the second filed first
        {"123450135", ""},                                 // the letters-dropped form is neither
        {"12.ab", CHAVE_NFE_LETRAS},
        {"1.2", ""},  // too short a piece to be read as a CNPJ
    };
    for (const auto& [texto, esperado] : buscas) {
        const FiltroNotas f{.texto = texto};
        std::string achadas;
        for (const auto& n : arm.listar_notas(f)) achadas += texto_de(n.id_doc);
        if (esperado.size() == 2 * CHAVE_NFE_LETRAS.size()) {
            EXPECT_EQ(achadas.size(), esperado.size()) << texto;
        } else {
            EXPECT_EQ(achadas, esperado) << texto;
        }
        EXPECT_EQ(arm.resumo(f).qtd, static_cast<std::int64_t>(achadas.size() / CHAVE_NFE_LETRAS.size())) << texto;
    }
    // The condition others count the same rows with.
    const nfse_core::CondicaoTexto c = nfse_core::condicao_do_texto("12.abc.345");
    EXPECT_EQ(c.valores, (std::vector<std::string>{"%12.abc.345%", "%12.abc.345%", "%12.abc.345%", "%12.abc.345%",
                                                   "%12ABC345%", "%12ABC345%"}));
    EXPECT_EQ(nfse_core::condicao_do_texto("11.222.333/0001-81").valores.size(), 4u);  // a numeric text as typed
}

// A company whose own CNPJ has letters: its folder, its count, its removal,
// and the hand-over of a document another company with letters also holds.
TEST_F(CnpjComLetras, EmpresaComLetras) {
    Armazenamento arm(pasta);
    const auto r = importar(arm, {arquivo("a.xml", nfe_letras(CHAVE_NFE_LETRAS, CNPJ_LETRAS, CNPJ_LETRAS_2))},
                            {"12.aaa.345/01fa-35"});
    EXPECT_EQ(r, (ResultadoImportacao{1, 0, 0}));
    const auto n = arm.listar_notas().at(0);
    EXPECT_EQ(n.empresa_cnpj, CNPJ_LETRAS_2);
    EXPECT_EQ(n.papel, "RECEBIDA");
    EXPECT_EQ(n.cnpj_tomador, CNPJ_LETRAS_2);
    EXPECT_EQ(n.arquivo, (recebidas(CNPJ_LETRAS_2) / (CHAVE_NFE_LETRAS + ".xml")).string());
    EXPECT_EQ(arm.contar_notas_empresa("12aaa34501fa35"), 1);
    EXPECT_EQ(arm.contar_notas_empresa("123450135"), 0);
    EXPECT_EQ(arm.listar_notas({.empresa = CNPJ_LETRAS_2}).size(), 1u);
    arm.set_ultimo_nsu(CNPJ_LETRAS_2, "producao_dfe", 5);

    const auto res = arm.apagar_dados_empresa("12.aaa.345/01fa-35", log, {"12abc34501de35"});
    EXPECT_EQ(res.notas, 0);
    EXPECT_EQ(res.repassadas, 1);
    const auto fica = arm.listar_notas().at(0);
    EXPECT_EQ(fica.empresa_cnpj, CNPJ_LETRAS);
    EXPECT_EQ(fica.papel, "EMITIDA");
    EXPECT_EQ(ler_arquivo(texto_de(fica.arquivo)), crlf(nfe_letras(CHAVE_NFE_LETRAS, CNPJ_LETRAS, CNPJ_LETRAS_2)));
    EXPECT_EQ(fs::path(texto_de(fica.arquivo)).parent_path(), pasta / "xml" / CNPJ_LETRAS / "nfe" / "emitida");
    EXPECT_FALSE(fs::exists(pasta / "xml" / CNPJ_LETRAS_2));
    EXPECT_EQ(arm.get_ultimo_nsu(CNPJ_LETRAS_2, "producao_dfe"), 0);
    EXPECT_EQ(linhas.back(), "[Apagar] 0 nota(s) e 1 arquivo(s) da empresa " + CNPJ_LETRAS_2 + " removidos.");
    EXPECT_THROW(arm.apagar_dados_empresa("12ABC34501DE", log), nfse_core::ErroValor);
}

// A store of the version before, opened by this one: each row filed under a
// key or CNPJ without its letters is filed again under the real one, read
// from its own file (the key, the number, the issuer; the event under the
// real key beside its document), its file renamed, its marks and filing time
// kept; the numeric rows and files stay byte for byte. A file a pass cut
// short left at the new name is replaced. Once only.
TEST_F(CnpjComLetras, LojaAntigaRefeitaNaAbertura) {
    const LojaAntiga antiga = escrever_loja_antiga(pasta);
    gravar_arquivo(recebidas() / (CHAVE_NFE_LETRAS + ".xml"), "<nfeProc");  // cut short
    std::string numerica_antes;
    {
        Sqlite db(pasta / "nfse.db");
        numerica_antes = linha_de(db, K_FIXTURE);
    }
    {
        Armazenamento arm(pasta, log);
        EXPECT_EQ(arm.contar(), 4);
        EXPECT_EQ(arm.listar_notas({.texto = "12abc"}).size(), 3u);
    }
    Sqlite db(pasta / "nfse.db");
    EXPECT_EQ(db.um("PRAGMA user_version"), "6");
    const fs::path doc = recebidas() / (CHAVE_NFE_LETRAS + ".xml");
    const fs::path evento = recebidas() / (CHAVE_NFE_LETRAS + EVT + ".xml");
    EXPECT_EQ(linha_de(db, CHAVE_NFE_LETRAS), CHAVE_NFE_LETRAS + "|0|" + CNPJ_A + "|RECEBIDA|1687|" + CNPJ_LETRAS +
                                                  "|" + CNPJ_A + "|" + CHAVE_NFE_LETRAS + "|" + doc.string() +
                                                  "|2024-06-01T09:00:00|2024-06-02T10:00:00|Ciência");
    EXPECT_EQ(linha_de(db, CHAVE_NFE_LETRAS + EVT), CHAVE_NFE_LETRAS + EVT + "|0|" + CNPJ_A + "|RECEBIDA|1687|" +
                                                        CNPJ_LETRAS + "|" + CNPJ_A + "|" + CHAVE_NFE_LETRAS + EVT +
                                                        "|" + evento.string() + "|2024-06-01T09:00:01|NULL|NULL");
    EXPECT_EQ(db.um("SELECT cnpj_prestador || '|' || arquivo FROM notas WHERE modelo='NFSE'"),
              CNPJ_LETRAS + "|" + antiga.nfse.string());
    EXPECT_EQ(linha_de(db, K_FIXTURE), numerica_antes);
    EXPECT_EQ(db.um("SELECT COUNT(*) FROM notas WHERE id_doc LIKE '" + K_ANTIGA + "%'"), "0");
    EXPECT_EQ(ler_arquivo(doc), crlf(nfe_letras()));
    EXPECT_EQ(ler_arquivo(evento), crlf(cancelamento_letras()));
    EXPECT_FALSE(fs::exists(antiga.doc));
    EXPECT_FALSE(fs::exists(antiga.evento));
    EXPECT_EQ(ler_arquivo(antiga.numerica), crlf(fixture("nfe_proc.xml")));
    EXPECT_EQ(linhas,
              (std::vector<std::string>{
                  "[aviso] NFe nº 1687: guardada de novo sob " + CHAVE_NFE_LETRAS + " (estava sob " + K_ANTIGA +
                      ", sem as letras do CNPJ).",
                  "[aviso] NFSe nº 123 (35503082212ABC34501DE35000000000012324050000001237): CNPJ guardado de novo "
                  "com as letras lidas do seu XML.",
                  "[aviso] Evento 110111 \u2014 Cancelamento nº 1687: guardada de novo sob " + CHAVE_NFE_LETRAS + EVT +
                      " (estava sob " + K_ANTIGA + EVT + ", sem as letras do CNPJ).",
                  "[aviso] 3 documento(s) que uma versão anterior guardou sem as letras do CNPJ foram guardados de "
                  "novo sob as chaves e CNPJs dos seus XMLs."}));

    // Opened again: nothing more to do.
    const auto antes = db.linhas("SELECT * FROM notas ORDER BY id_doc");
    linhas.clear();
    Armazenamento(pasta, log).fechar();
    EXPECT_EQ(db.linhas("SELECT * FROM notas ORDER BY id_doc"), antes);
    EXPECT_TRUE(linhas.empty());
}

// A row the first opening could not file again (its file was gone) is folded
// into the document when it arrives again: one row under the real key, the
// manifestation kept.
TEST_F(CnpjComLetras, LinhaAntigaSemArquivoUnidaQuandoODocumentoChega) {
    const LojaAntiga antiga = escrever_loja_antiga(pasta);
    fs::remove(antiga.doc);
    Armazenamento arm(pasta, log);
    Sqlite db(pasta / "nfse.db");
    EXPECT_EQ(db.um("SELECT COUNT(*) FROM notas WHERE id_doc='" + K_ANTIGA + "'"), "1");
    EXPECT_EQ(importar(arm, {arquivo("nfe.xml", nfe_letras())}), (ResultadoImportacao{1, 0, 0}));
    EXPECT_EQ(db.um("SELECT COUNT(*) FROM notas WHERE id_doc='" + K_ANTIGA + "'"), "0");
    EXPECT_EQ(db.um("SELECT numero || '|' || cnpj_prestador || '|' || manifestado || '|' || manifestacao FROM notas "
                    "WHERE id_doc='" +
                    CHAVE_NFE_LETRAS + "'"),
              "1687|" + CNPJ_LETRAS + "|2024-06-02T10:00:00|Ciência");
    EXPECT_EQ(arm.contar(), 4);
}

// A row under the letters-dropped key (left by an older program on the same
// folder after the upgrade) is filed again from its own file when the
// document arrives again, by a folder import or by mail: its file renamed,
// its mark kept, and the rules of copies then apply to the copy received (a
// summary, or a mailed copy, never replaces the complete document).
TEST_F(CnpjComLetras, LinhaAntigaRefeitaQuandoODocumentoChegaDeNovo) {
    struct Caso {
        const char* nome;
        nfse_core::OrigemImportacao origem;
        std::string xml;
        ResultadoImportacao esperado;
    };
    const Caso casos[] = {
        {"resumo pela pasta", nfse_core::OrigemImportacao::pasta, resumo_letras(), {1, 0, 0, 0}},
        {"completa por e-mail", nfse_core::OrigemImportacao::email, nfe_letras(), {0, 0, 0, 1}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        fs::remove_all(pasta);
        const LojaAntiga antiga = escrever_loja_antiga(pasta, 6);
        Armazenamento arm(pasta, log);
        Sqlite db(pasta / "nfse.db");
        EXPECT_EQ(db.um("SELECT COUNT(*) FROM notas WHERE id_doc='" + K_ANTIGA + "'"), "1");
        const auto r = nfse_core::importar_xmls(arm, std::vector<nfse_core::DocumentoXml>{{"nfe.xml", c.xml}}, {CNPJ_A},
                                                log, {}, c.origem);
        EXPECT_EQ(r, c.esperado);
        const fs::path doc = recebidas() / (CHAVE_NFE_LETRAS + ".xml");
        EXPECT_EQ(linha_de(db, CHAVE_NFE_LETRAS), CHAVE_NFE_LETRAS + "|0|" + CNPJ_A + "|RECEBIDA|1687|" + CNPJ_LETRAS +
                                                      "|" + CNPJ_A + "|" + CHAVE_NFE_LETRAS + "|" + doc.string() +
                                                      "|2024-06-01T09:00:00|2024-06-02T10:00:00|Ciência");
        EXPECT_EQ(ler_arquivo(doc), crlf(nfe_letras()));
        EXPECT_FALSE(fs::exists(antiga.doc));
        EXPECT_EQ(db.um("SELECT COUNT(*) FROM notas WHERE id_doc LIKE '" + K_ANTIGA + "%'"), "1");  // its event
        EXPECT_EQ(arm.contar(), 4);
    }
}

// An NFS-e without a key is told apart by a fingerprint of its company,
// issuer, number, date and value: one an older version took over the
// issuer's digits alone is taken again over its CNPJ with letters, so the
// same document imported later finds its row.
TEST_F(CnpjComLetras, NfseSemChaveRefeitaPelaImpressao) {
    const std::string xml =
        "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infNFSe><nNFSe>7</nNFSe><dhProc>2024-05-17T10:00:00-03:00"
        "</dhProc><emit><CNPJ>" +
        CNPJ_LETRAS +
        "</CNPJ><xNome>Prestadora</xNome></emit><valores><vLiq>10.00</vLiq>"
        "</valores><DPS><infDPS><toma><CNPJ>" +
        CNPJ_A + "</CNPJ></toma></infDPS></DPS></infNFSe></NFSe>";
    std::string antigo;
    fs::path arquivo_antigo;
    {
        // Filed as an older version read it: the issuer's letters dropped.
        Armazenamento arm(pasta);
        auto meta = *nfse_core::parse_nfse(xml, CNPJ_A);
        meta.cnpj_prestador = dorvalen::forma_antiga_so_digitos(CNPJ_LETRAS);
        arquivo_antigo = arm.inserir_nota(0, meta, xml, CNPJ_A);
        arm.marcar_manifestado({}, "2024-06-02T10:00:00", "Ciência", texto_de(arm.listar_notas().at(0).id_doc));
        antigo = texto_de(arm.listar_notas().at(0).id_doc);
        Sqlite(pasta / "nfse.db").exec("PRAGMA user_version = 5");
    }
    Armazenamento arm(pasta, log);
    const auto n = arm.listar_notas().at(0);
    EXPECT_NE(n.id_doc, antigo);
    EXPECT_EQ(n.cnpj_prestador, CNPJ_LETRAS);
    EXPECT_EQ(n.manifestado, "2024-06-02T10:00:00");
    EXPECT_EQ(fs::path(texto_de(n.arquivo)).filename(), "evt_" + texto_de(n.id_doc).substr(1) + ".xml");
    EXPECT_EQ(arquivo_antigo.filename(), "evt_" + antigo.substr(1) + ".xml");
    EXPECT_FALSE(fs::exists(arquivo_antigo));
    EXPECT_EQ(ler_arquivo(texto_de(n.arquivo)), xml);
    EXPECT_EQ(importar(arm, {arquivo("nfse.xml", xml)}), (ResultadoImportacao{1, 0, 0}));
    EXPECT_EQ(arm.contar(), 1);
    EXPECT_EQ(arm.listar_notas().at(0).id_doc, n.id_doc);
    EXPECT_EQ(arm.listar_notas().at(0).manifestado, "2024-06-02T10:00:00");
}
