// Sending with the size split, the monthly package and the routine, against
// the real SMTP server; each saved message is read back by python3's email
// package.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zip.h>

#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "config/estado_envio.hpp"
#include "email/apoio.hpp"
#include "email/envio.hpp"
#include "email/envio_interno.hpp"
#include "email/pacote.hpp"
#include "email/rotina.hpp"
#include "store/armazenamento.hpp"
#include "store/formatadores.hpp"

namespace {

using namespace teste_email;
using dorvalen::fakes::ServidorSmtp;
using envio_contador::ErroValidacao;


// The split is next-fit: a part takes items in order until the next one would pass the limit, then
// closes for good. With 9, 6, 5 and 8 MB and a limit of 14, 9+6=15 closes a0 alone, 6+5=11 keeps
// a1 with a2, and 11+8=19 pushes a3 on. a2 would fit beside a0 (9+5=14), so this case also catches
// a splitter that goes back to fill earlier parts.
TEST(Divisao, ProximoQueCabeSemReordenar) {
    const std::uintmax_t MB = 1048576;
    struct Caso {
        std::vector<std::uintmax_t> tamanhos;
        std::vector<std::vector<std::string>> esperado;
    };
    // An empty list must give one empty part rather than no parts, because a mail without
    // attachments still has to go out as one message.
    const std::vector<Caso> casos{
        {{}, {{}}},
        {{9 * MB, 6 * MB, 5 * MB, 8 * MB}, {{"a0"}, {"a1", "a2"}, {"a3"}}},
        {{14 * MB}, {{"a0"}}},
        {{10 * MB, 4 * MB}, {{"a0", "a1"}}},  // exactly the limit: one message
        {{10 * MB, 5 * MB}, {{"a0"}, {"a1"}}},
    };
    for (const Caso& c : casos) {
        std::vector<std::pair<std::string, std::uintmax_t>> itens;
        // Names carry the input index, so the expected lists show both the grouping and the order
        // kept inside each part.
        for (std::size_t i = 0; i < c.tamanhos.size(); ++i) itens.emplace_back("a" + std::to_string(i), c.tamanhos[i]);
        EXPECT_EQ(envio_contador::_dividir_em_partes(itens, 14 * MB), c.esperado);
    }
}

TEST(Envio, RecusasAntesDeConectar) {
    PastaTemp tmp;
    const auto cfg = conta("ssl", 1);  // nothing listens: a refusal must come first
    // 15728640 bytes is 15 x 1048576, which the refusal prints as "15.0 MB". It is over both
    // limits used below, 14 and 7.5.
    gravar(tmp.caminho / "grande.zip", std::string(15728640, 'x'));
    const std::string grande = (tmp.caminho / "grande.zip").string();
    struct Caso {
        std::vector<std::string> dests, anexos;
        double limite;
        std::string esperado;
    };
    // The cases pin the order of the checks as well as the texts. Blank recipients count as none.
    // The certificate path does not exist, yet the answer is the certificate refusal, so the
    // extension is checked before existence, and in any letter case. A folder given as an
    // attachment counts as not found. The limit is printed without needless decimals: 14, but 7.5.
    const std::vector<Caso> casos{
        {{" ", ""}, {}, 14, "Informe pelo menos um destinatário."},
        {{"a@b.com"}, {"/nao/existe/Certificado.PFX"}, 14,
         "Por segurança, certificados digitais não podem ser enviados: Certificado.PFX"},
        {{"a@b.com"}, {tmp.caminho.string()}, 14, "Anexo não encontrado: " + tmp.caminho.string()},
        {{"a@b.com"}, {grande}, 14,
         "O arquivo 'grande.zip' tem 15.0 MB e passa do limite de 14 MB por e-mail. Escolha um período menor ou aumente "
         "o limite."},
        {{"a@b.com"}, {grande}, 7.5,
         "O arquivo 'grande.zip' tem 15.0 MB e passa do limite de 7.5 MB por e-mail. Escolha um período menor ou "
         "aumente o limite."},
    };
    for (const Caso& c : casos) {
        try {
            envio_contador::enviar_email(cfg, c.dests, "s", "c", c.anexos, c.limite, [](const std::string&) {});
            // Reached when the call returns normally; without it a missing refusal would pass
            // unnoticed, since the text is compared in the catch block.
            ADD_FAILURE() << c.esperado;
        } catch (const ErroValidacao& e) {
            EXPECT_EQ(std::string(e.what()), c.esperado);
        }
    }
    // The account from conta() sends under its usuario, as the split test below checks in the From
    // header, so clearing that field leaves the message with no sender. This too must be refused
    // before connecting.
    auto sem_remetente = cfg;
    sem_remetente.usuario = "";
    EXPECT_THROW(envio_contador::enviar_email(sem_remetente, {"a@b.com"}, "s", "c", {}), ErroValidacao);
}

// Shared state of the tests that really send. The server is a local of each test body, so it is
// destroyed before the fixture's members and its mailbox folder under tmp outlives it.
class EnvioReal : public ::testing::Test {
protected:
    PastaTemp tmp;
    std::vector<std::string> log;
    // The returned function holds this and appends to log, so it must not be called after the
    // fixture is gone.
    dorvalen::FuncaoLog registrar() {
        return [this](const std::string& l) { log.push_back(l); };
    }
};

TEST_F(EnvioReal, DivideEmMensagensNumeradasQueVoltamIntactas) {
    ServidorSmtp srv(tmp.caminho / "caixa");
    preparar_ambiente(srv.porta_ssl);
    // 10 KiB and 5 KiB with a limit of 12 KiB: two messages.
    gravar(tmp.caminho / "Dorvalen_1_2024-05.zip", std::string(10240, 'z'));
    // A space and accented letters in the name force the attachment's file name through header
    // encoding; the check on "nome" below proves it comes back the same.
    gravar(tmp.caminho / "Relatório çã.xlsx", std::string(5120, 'x'));
    const std::vector<std::string> anexos{(tmp.caminho / "Dorvalen_1_2024-05.zip").string(),
                                          (tmp.caminho / "Relatório çã.xlsx").string()};
    // The limit is in MB, so 12.0/1024 is 12 KiB, or 12288 bytes. The files add up to
    // 10240+5120=15360, which is too much together though each fits alone. The blank recipient is
    // dropped while the repeated one stays. The body has a line starting with a dot, which SMTP
    // needs doubled on the wire and restored on arrival.
    const int n = envio_contador::enviar_email(conta("starttls", srv.porta_starttls),
                                               {"contador@x.com.br", " ", "contador@x.com.br"},
                                               "Documentos fiscais 05/2024 - Açaí Ltda", "Olá,\n.linha com ponto\nfim",
                                               anexos, 12.0 / 1024, registrar());
    EXPECT_EQ(n, 2);
    // 15360 bytes is about 0.015 MB, hence "0.0 MB" in the line that announces the split. That
    // line comes before the first send.
    EXPECT_EQ(log, (std::vector<std::string>{"[Envio] anexos somam 0.0 MB; dividindo em 2 mensagens.",
                                             "[Envio] mensagem 1/2 enviada (1 anexo(s)).",
                                             "[Envio] mensagem 2/2 enviada (1 anexo(s))."}));
    const auto msgs = srv.mensagens();
    ASSERT_EQ(msgs.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const auto m = ler_mensagem(msgs[i]);
        const std::string parte = std::to_string(i + 1);
        // The part number goes into both the subject and the end of the body, so a recipient can
        // tell that more messages belong to the set.
        EXPECT_EQ(m["assunto"], "Documentos fiscais 05/2024 - Açaí Ltda (parte " + parte + " de 2)");
        EXPECT_EQ(m["corpo"], "Olá,\n.linha com ponto\nfim\n\n(Mensagem " + parte + " de 2.)");
        EXPECT_EQ(m["de"], ServidorSmtp::USUARIO);
        EXPECT_EQ(m["para"], "contador@x.com.br, contador@x.com.br");
        EXPECT_EQ(m["defeitos"], 0);
        EXPECT_NE(m["message_id"].get<std::string>().find("@dorvalen.local>"), std::string::npos);
        ASSERT_EQ(m["anexos"].size(), 1u);
        // The same index serves messages and attachments: the files must leave in the order given,
        // one in each message.
        EXPECT_EQ(m["anexos"][0]["nome"], fs::path(anexos[i]).filename().string());
        // Comparing hashes covers the whole content after the transfer encoding and decoding, not
        // just the size.
        EXPECT_EQ(m["anexos"][0]["sha256"], sha256_arquivo(anexos[i]));
    }
    EXPECT_EQ(ler_mensagem(msgs[0])["anexos"][0]["tipo"], "application/zip");
}

TEST_F(EnvioReal, SemAnexoUmaMensagemSimples) {
    ServidorSmtp srv(tmp.caminho / "caixa");
    preparar_ambiente(srv.porta_ssl);
    auto cfg = conta("ssl", srv.porta_ssl);
    // A filled remetente takes the place of usuario in the From header, and the spaces around it
    // must be trimmed first.
    cfg.remetente = " remetente@x.com.br ";
    EXPECT_EQ(envio_contador::enviar_email(cfg, {"a@x.com.br"}, "Teste", "Corpo", {}, 14, registrar()), 1);
    // With a single message there is no line about splitting, and neither the subject nor the body
    // gets a part number.
    EXPECT_EQ(log, std::vector<std::string>{"[Envio] mensagem 1/1 enviada (0 anexo(s))."});
    const auto m = ler_mensagem(srv.mensagens().at(0));
    EXPECT_EQ(m["assunto"], "Teste");
    EXPECT_EQ(m["corpo"], "Corpo");
    EXPECT_EQ(m["de"], "remetente@x.com.br");
    EXPECT_FALSE(m["multipart"].get<bool>());
}

TEST_F(EnvioReal, DestinatarioRecusadoNaoContaComoEnviado) {
    // The server answers this address with a 550 and accepts the others, so one transaction can
    // hold both an accepted and a refused recipient.
    ServidorSmtp srv(tmp.caminho / "caixa", {.recusar = {"errado@x.com.br"}});
    preparar_ambiente(srv.porta_ssl);
    const auto cfg = conta("ssl", srv.porta_ssl);
    try {
        // A partial refusal still throws, even though the message was delivered to the accepted
        // address. A caller that retries after this error will therefore send that recipient a
        // second copy.
        envio_contador::enviar_email(cfg, {"certo@x.com.br", "errado@x.com.br"}, "s", "c", {}, 14, registrar());
        ADD_FAILURE() << "a refused recipient must fail the call";
    } catch (const envio_contador::ErroEnvio& e) {
        EXPECT_EQ(std::string(e.what()),
                  "O servidor recusou o(s) destinatário(s). Confira os endereços de e-mail. Recusado(s): "
                  "errado@x.com.br. [etapa: envio da mensagem]");
    }
    // The accepted one got it; the refusal is in the log by address.
    EXPECT_EQ(srv.mensagens().size(), 1u);
    ASSERT_EQ(log.size(), 2u);
    // rfind with position 0 is a prefix test. The line is compared up to the 550 code and no
    // further, because the server's own text follows it.
    EXPECT_EQ(log[1].rfind("[Envio] destinatário recusado: errado@x.com.br (550", 0), 0u) << log[1];
    // Every recipient refused: nothing sent.
    try {
        envio_contador::enviar_email(cfg, {"errado@x.com.br"}, "s", "c", {});
        ADD_FAILURE();
    } catch (const envio_contador::ErroEnvio& e) {
        // When no recipient is left the text drops the "Recusado(s)" list, which serves to tell
        // the refused addresses from the accepted ones.
        EXPECT_EQ(std::string(e.what()),
                  "O servidor recusou o(s) destinatário(s). Confira os endereços de e-mail. [etapa: envio da mensagem]");
    }
    // Still the one message from the first call: the second call must not deliver anything.
    EXPECT_EQ(srv.mensagens().size(), 1u);
}

// ---- the monthly package ----------------------------------------------------

struct Linha {
    // arquivo goes into the table exactly as given, so a test can store an absolute, relative,
    // stale or Windows path and see how the package finds the file.
    std::string id, cnpj, modelo, numero, data_iso, arquivo;
    std::optional<double> valor;
};

// Builds the database in two steps. Opening and closing the store first leaves nfse.db with its
// real schema, then the rows go in through plain SQLite, which lets tests write values as they
// like. A failed ASSERT here returns from this helper alone; the calling test goes on.
void inserir(const fs::path& pasta, const std::vector<Linha>& linhas) {
    { nfse_core::Armazenamento arm(pasta); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((pasta / "nfse.db").c_str(), &db), SQLITE_OK);
    for (const Linha& l : linhas) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO notas (id_doc, empresa_cnpj, modelo, numero, data_iso, arquivo, valor_num, "
                           "papel, nome_prestador, cnpj_prestador, chave) VALUES (?,?,?,?,?,?,?,'RECEBIDA','Forn',"
                           "'00123',?)",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, l.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, l.cnpj.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, l.modelo.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, l.numero.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, l.data_iso.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 6, l.arquivo.c_str(), -1, SQLITE_TRANSIENT);
        // No value is stored as NULL, not as zero, so the code under test meets rows without an
        // amount.
        if (l.valor) sqlite3_bind_double(st, 7, *l.valor);
        else sqlite3_bind_null(st, 7);
        // chave repeats the id, so an id made of an access key plus suffixes lands in both
        // columns.
        sqlite3_bind_text(st, 8, l.id.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

// Lists the names by index, which is the order the entries were added, so tests can check the
// order of the package too. A file that cannot be opened gives an empty list, which fails the
// comparison in the caller. The names are copied into strings before zip_close frees them.
std::vector<std::string> entradas(const fs::path& zip) {
    int e = 0;
    zip_t* z = zip_open(zip.c_str(), ZIP_RDONLY, &e);
    std::vector<std::string> out;
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) out.push_back(zip_get_name(z, i, 0));
    zip_close(z);
    return out;
}

const std::string CNPJ = "12345678000195";

TEST(Pacote, PastasPorModeloNomesUnicosEArquivosAchados) {
    PastaTemp tmp;
    // The data folder's name holds the characters a URI would misread.
    const fs::path pasta = tmp.caminho / "dados %41 #1 ?x";
    // Three files share one name apart from letter case. They cannot keep it inside one ZIP
    // folder, least of all when unpacked on a file system that ignores case.
    gravar(pasta / "xml" / "a" / "k1.xml", "<nfe>1</nfe>");
    gravar(pasta / "xml" / "b" / "K1.xml", "<nfe>2</nfe>");
    gravar(pasta / "xml" / "c" / "k1.xml", "<nfe>3</nfe>");
    gravar(pasta / "xml" / "movido.xml", "<nfse/>");
    gravar(pasta / "rel" / "r.xml", "<cte/>");
    gravar(pasta / "xml" / "cert.P12", "segredo");
    // Rows 1 to 3 clash on k1.xml and get the suffixes _1 and _2, each keeping its own case. Row 4
    // has no model, which means NFS-e, and its dead path is resolved by file name. Row 5 is
    // relative to the data folder. Row 6 is a certificate and is left out. Row 7 has an unknown
    // model, row 9 falls in June and row 10 belongs to another company.
    inserir(pasta, {
                       {"1", CNPJ, "NFE", "1", "2024-05-02", (pasta / "xml/a/k1.xml").string(), 10.5},
                       {"2", CNPJ, "nfe", "2", "2024-05-03", (pasta / "xml/b/K1.xml").string(), std::nullopt},
                       {"3", CNPJ, "NFE", "3", "2024-05-04", (pasta / "xml/c/k1.xml").string(), 1},
                       {"4", CNPJ, "", "4", "2024-05-05", "/lugar/antigo/xml/movido.xml", 1},
                       {"5", CNPJ, "CTE", "5", "2024-05-06", "rel/r.xml", 1},
                       {"6", CNPJ, "NFE", "6", "2024-05-07", (pasta / "xml/cert.P12").string(), 1},
                       {"7", CNPJ, "MDFE", "7", "2024-05-08", "x", 1},
                       {"9", CNPJ, "NFE", "9", "2024-06-01", (pasta / "xml/a/k1.xml").string(), 1},
                       {"10", "999", "NFE", "10", "2024-05-01", (pasta / "xml/a/k1.xml").string(), 1},
                   });
    std::vector<std::string> log;
    // The CNPJ goes in with its mask while the rows hold bare digits; the lookup and the ZIP's
    // name both use the bare form.
    const auto p = envio_contador::montar_pacote(pasta, "12.345.678/0001-95", 2024, 5, tmp.caminho / "saida", false, "",
                                                 [&](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(p.zip);
    EXPECT_EQ(p.zip->filename(), "Dorvalen_" + CNPJ + "_2024-05.zip");
    EXPECT_FALSE(p.excel);
    EXPECT_EQ(entradas(*p.zip), (std::vector<std::string>{"NF-e/k1.xml", "NF-e/K1_1.xml", "NF-e/k1_2.xml",
                                                          "NFS-e/movido.xml", "CT-e/r.xml"}));
    // The certificate row is not counted: four NFE rows in May give 3. There is no EVENTO entry
    // either, since the month has no events.
    EXPECT_EQ(p.qtd, (envio_contador::Quantidades{{"NFSE", 1}, {"NFE", 3}, {"CTE", 1}}));
    EXPECT_EQ(log, (std::vector<std::string>{"[Pacote] modelo desconhecido 'MDFE' ignorado (nota 7).",
                                             "[Pacote] 2024-05: NFS-e 1, NF-e 3, CT-e 1."}));
}

TEST(Pacote, MesVazioEArquivosAusentes) {
    PastaTemp tmp;
    const fs::path pasta = tmp.caminho / "dados";
    inserir(pasta, {{"1", CNPJ, "NFE", "1", "2024-05-02", "/nao/ha.xml", 1}});
    std::vector<std::string> log;
    const auto registrar = [&](const std::string& l) { log.push_back(l); };
    auto p = envio_contador::montar_pacote(pasta, CNPJ, 2024, 4, tmp.caminho / "s1", true, "", registrar);
    // With no rows at all the call returns before creating the output folder.
    EXPECT_FALSE(p.zip);
    EXPECT_FALSE(fs::exists(tmp.caminho / "s1"));
    // A month whose files are missing is not an empty month.
    p = envio_contador::montar_pacote(pasta, CNPJ, 2024, 5, tmp.caminho / "s2", true, "Empresa", registrar);
    EXPECT_FALSE(p.zip);
    EXPECT_EQ(p.faltando, std::vector<std::string>{"/nao/ha.xml"});
    // The spreadsheet was asked for as well, so an empty folder shows that it is not left behind
    // when the ZIP cannot be made. is_empty throws on a path that does not exist, so the folder
    // itself must be there.
    EXPECT_TRUE(fs::is_empty(tmp.caminho / "s2"));
    EXPECT_EQ(log, (std::vector<std::string>{"[Pacote] nenhuma nota de 2024-04 para " + CNPJ + ".",
                                             "[Pacote] XML não encontrado: /nao/ha.xml (nota 1)",
                                             "[Pacote] 1 XML(s) de 2024-05 não localizado(s) em disco; pacote não "
                                             "criado."}));
    // The folder "outra" was never created. A missing database must raise an error that names the
    // path, or a wrong data folder would look like a month without documents.
    try {
        envio_contador::montar_pacote(tmp.caminho / "outra", CNPJ, 2024, 5, tmp.caminho / "s3");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Banco de dados não encontrado: " + (tmp.caminho / "outra" / "nfse.db").string());
    }
}

// A folder restored elsewhere: the rows still name the old folder, and the
// files are found where the store's own layout puts them.
TEST(Pacote, AchaOXmlPeloLayoutDaPasta) {
    PastaTemp tmp;
    const fs::path pasta = tmp.caminho / "nova";
    // The store's layout is xml/CNPJ/model/role for NF-e and CT-e, while NFS-e has no model level:
    // xml/CNPJ/role.
    gravar(pasta / "xml" / CNPJ / "nfe" / "recebida" / "k1.xml", "<nfe/>");
    gravar(pasta / "xml" / CNPJ / "cte" / "emitida" / "k2.xml", "<cte/>");
    gravar(pasta / "xml" / CNPJ / "recebida" / "k3.xml", "<nfse/>");
    // Row 1 holds a Windows path, whose backslashes are not separators to the file system library
    // on Linux, so the file name has to be cut out by hand. Row 3's old path shares nothing with
    // the layout but the file name.
    inserir(pasta, {{"1", CNPJ, "NFE", "1", "2024-05-02", "C:\\Users\\ana\\Dorvalen\\xml\\" + CNPJ +
                                                       "\\nfe\\recebida\\k1.xml", 1},
                    {"2", CNPJ, "CTE", "2", "2024-05-03", "/velha/xml/" + CNPJ + "/cte/emitida/k2.xml", 1},
                    {"3", CNPJ, "NFSE", "3", "2024-05-04", "/outro/lugar/k3.xml", 1}});
    // The last row's role decides its folder.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((pasta / "nfse.db").c_str(), &db), SQLITE_OK);
        // inserir writes RECEBIDA in each row, but k2.xml lies under cte/emitida, so row 2's role
        // is changed to agree with its folder. Row 3 keeps RECEBIDA, which matches
        // recebida/k3.xml.
        sqlite3_exec(db, "UPDATE notas SET papel='EMITIDA' WHERE id_doc='2'", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::vector<std::string> log;
    const auto p = envio_contador::montar_pacote(pasta, CNPJ, 2024, 5, tmp.caminho / "saida", false, "",
                                                 [&](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(p.zip);
    EXPECT_TRUE(p.faltando.empty());
    EXPECT_EQ(entradas(*p.zip), (std::vector<std::string>{"NF-e/k1.xml", "CT-e/k2.xml", "NFS-e/k3.xml"}));
}

// Fiscal events go in the package beside their documents but are counted
// apart, in the body too.
TEST(Pacote, EventosContadosAParte) {
    PastaTemp tmp;
    const fs::path pasta = tmp.caminho / "dados";
    // A 44-digit access key with the company's CNPJ inside it. The event's id below is this key
    // plus two suffixes.
    const std::string chave = "35240512345678000195550010000012341000012345";
    gravar(pasta / "xml" / "n1.xml", "<nfeProc/>");
    gravar(pasta / "xml" / "n2.xml", "<nfeProc/>");
    gravar(pasta / "xml" / "cce.xml", "<procEventoNFe/>");
    // The event row has the same model and number as a document, so counting by model alone would
    // give 3 NF-e instead of 2.
    inserir(pasta, {{"a", CNPJ, "NFE", "1", "2024-05-02", (pasta / "xml/n1.xml").string(), 100},
                    {"b", CNPJ, "NFE", "2", "2024-05-03", (pasta / "xml/n2.xml").string(), 50},
                    {chave + "_110110_1", CNPJ, "NFE", "1", "2024-05-04", (pasta / "xml/cce.xml").string(),
                     std::nullopt}});
    std::vector<std::string> log;
    const auto p = envio_contador::montar_pacote(pasta, CNPJ, 2024, 5, tmp.caminho / "saida", true, "",
                                                 [&](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(p.zip);
    EXPECT_TRUE(p.excel);
    EXPECT_EQ(entradas(*p.zip), (std::vector<std::string>{"NF-e/n1.xml", "NF-e/n2.xml", "NF-e/Eventos/cce.xml"}));
    EXPECT_EQ(p.qtd, (envio_contador::Quantidades{{"NFSE", 0}, {"NFE", 2}, {"CTE", 0}, {"EVENTO", 1}}));
    // The "eventos" part appears in the summary when there are events; the earlier test's summary,
    // without any, ends at CT-e.
    EXPECT_EQ(log.back(), "[Pacote] 2024-05: NFS-e 0, NF-e 2, CT-e 0, eventos 1.");
    const std::string corpo = envio_contador::corpo_padrao("E", "12.345.678/0001-95", 2024, 5, p.qtd).second;
    // The line breaks on both sides make this a whole-line match, so "NF-e: 20" would not pass for
    // 2.
    EXPECT_NE(corpo.find("\nNF-e: 2\n"), std::string::npos) << corpo;
    EXPECT_NE(corpo.find("\nEventos (cancelamentos, cartas de correção…): 1\n"), std::string::npos) << corpo;
}

// ---- the months already sent -------------------------------------------------

TEST(EstadoEnvio, LayoutOrdemEMesMaisRecente) {
    PastaTemp tmp;
    gravar(tmp.caminho / "envio_estado.json", "{\"111\": \"2024-03\", \"222\": \"2024-07\", \"333\": \"2024-01\"}");
    // Each company keeps its latest month: 111 moves from 03 to 05, 222 stays at 07 because 05 is
    // older, 333 is not mentioned and stays, and 444 is new. Months written as YYYY-MM sort by
    // date when compared as text.
    configuracao::registrar_envios(tmp.caminho, {{"111", "2024-05"}, {"444", "2024-05"}, {"222", "2024-05"}});
    std::ifstream f(tmp.caminho / "envio_estado.json");
    const std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The exact text is checked, with a one-space indent and no line break at the end, so a change
    // of layout shows up here.
    EXPECT_EQ(texto, "{\n \"111\": \"2024-05\",\n \"222\": \"2024-07\",\n \"333\": \"2024-01\",\n \"444\": \"2024-05\"\n}");
    // Damaged files read as empty.
    for (const std::string& ruim : {std::string("{\"111\": "), std::string("\xff\xfe"), std::string("[1]")}) {
        // The three texts fail in different ways: JSON cut short, bytes that are not UTF-8, and
        // valid JSON that is not an object.
        gravar(tmp.caminho / "envio_estado.json", ruim);
        EXPECT_TRUE(configuracao::ler_estado_envio(tmp.caminho).empty());
    }
    EXPECT_EQ(configuracao::texto_estado_envio(configuracao::Json::object()), "{}");
}

// Each call reads the file, adds a month and writes it back, so two unserialised writers could
// each write a state lacking the other's entry. Two threads and a process are used because a lock
// held in memory would stop the threads but not the other process.
TEST(EstadoEnvio, DoisEscritoresAoMesmoTempoNaoPerdemMes) {
    PastaTemp tmp;
    constexpr int N = 40;
    // A second process as well (the headless run beside the window). Forked
    // before the threads start: a child forked beside running threads may
    // inherit a lock one of them held (the allocator's) and never get it.
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    // The child leaves through _exit, which skips destructors and exit handlers. Otherwise it
    // would carry on into the rest of the test program and run tmp's destructor while the parent
    // is still using the folder.
    if (filho == 0) {
        for (int i = 0; i < N; ++i) configuracao::registrar_envios(tmp.caminho, {{"p_" + std::to_string(i), "2024-05"}});
        ::_exit(0);
    }
    std::vector<std::thread> escritores;
    for (int t = 0; t < 2; ++t)
        escritores.emplace_back([&, t] {
            // The prefixes 0_, 1_ and p_ keep all keys distinct, so an entry missing at the end
            // means a lost write. t is captured by value because the loop changes it while the
            // threads run.
            for (int i = 0; i < N; ++i)
                configuracao::registrar_envios(tmp.caminho, {{std::to_string(t) + "_" + std::to_string(i), "2024-05"}});
        });
    for (auto& e : escritores) e.join();
    int st = 0;
    ASSERT_EQ(::waitpid(filho, &st, 0), filho);
    // WEXITSTATUS has a meaning only after WIFEXITED is true, so a child killed by a signal is
    // caught by the first half.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    const auto estado = configuracao::ler_estado_envio(tmp.caminho);
    // 3 writers x 40 keys = 120 entries, with none overwritten.
    EXPECT_EQ(estado.size(), 3u * N);
}

// ---- the routine -------------------------------------------------------------

TEST(Enderecos, Tabela) {
    using namespace rotina_envio;
    EXPECT_EQ(configuracao::chave_documento("12.345.678/0001-95"), CNPJ);
    // The company's number in labels and mail: the store's one mask.
    EXPECT_EQ(nfse_core::fmt_doc(CNPJ), "12.345.678/0001-95");
    // A masked CPF comes out as it went in, and values of 4 or 13 digits, which fit neither mask,
    // come back untouched.
    EXPECT_EQ(nfse_core::fmt_doc("123.456.789-09"), "123.456.789-09");
    EXPECT_EQ(nfse_core::fmt_doc("12.34"), "12.34");
    EXPECT_EQ(nfse_core::fmt_doc("1234567890123"), "1234567890123");
    // No-break space and a line end separate too.
    EXPECT_EQ(lista_emails("a@x.com; b@x.com,c@x.com\n d@x.com\u00a0e@x.com"),
              (std::vector<std::string>{"a@x.com", "b@x.com", "c@x.com", "d@x.com", "e@x.com"}));
    // Separators alone must give an empty list, not a list of empty addresses.
    EXPECT_TRUE(lista_emails(" ;, ").empty());
    // The rejected ones have a one-letter ending, a domain without a dot, two @ signs and no @ at
    // all. The result keeps the input order.
    EXPECT_EQ(emails_invalidos("ok@a.b.com ruim@a.c sem@ponto dois@@x.com palavra"),
              (std::vector<std::string>{"ruim@a.c", "sem@ponto", "dois@@x.com", "palavra"}));
    configuracao::ConfigSmtp s;
    // A host made of spaces counts as empty.
    s.host = "  ";
    s.usuario = "u";
    EXPECT_FALSE(smtp_configurado(s));
    s.host = "h";
    EXPECT_TRUE(smtp_configurado(s));
    configuracao::ConfigEnvio e;
    // The two spellings differ in letter case alone, so they are one recipient, and the first
    // spelling wins. para_contador is left at its default, which has to be on for this address to
    // appear.
    e.contador = "Conta@X.com";
    e.backup = "conta@x.com; b@x.com";
    e.para_backup = true;
    EXPECT_EQ(destinatarios(e), (std::vector<std::string>{"Conta@X.com", "b@x.com"}));
    e.para_contador = false;
    e.para_backup = false;
    EXPECT_TRUE(destinatarios(e).empty());
}

// An active company due from day 5 of the month. ultimo is the last month already sent, as
// YYYY-MM, and empty means none.
configuracao::Empresa empresa(const std::string& nome, const std::string& cnpj, const std::string& para,
                              const std::string& ultimo = "") {
    configuracao::Empresa emp;
    emp.nome = nome;
    emp.cnpj = cnpj;
    emp.envio.ativo = true;
    emp.envio.dia = 5;
    emp.envio.contador = para;
    emp.envio.ultimo_envio = ultimo;
    return emp;
}

// A temporary folder of the test's own while it lives: other tests running
// at the same time leave their packages in the shared one while they send.
struct TemporariaPropria {
    std::string antes;
    bool tinha;
    explicit TemporariaPropria(const fs::path& pasta) {
        // The folder must exist before TMPDIR points to it, because temp_directory_path fails on a
        // path that is not a directory.
        fs::create_directories(pasta);
        const char* v = std::getenv("TMPDIR");
        tinha = v != nullptr;
        // The value is copied because the pointer from getenv may stop being valid once setenv
        // runs. tinha is kept apart so that the destructor can tell an unset variable from an
        // empty one.
        antes = v ? v : "";
        ::setenv("TMPDIR", pasta.c_str(), 1);
    }
    ~TemporariaPropria() { tinha ? ::setenv("TMPDIR", antes.c_str(), 1) : ::unsetenv("TMPDIR"); }
};

TEST_F(EnvioReal, RotinaMandaOMesDevidoEAvisoDeMesVazio) {
    // Declared before the server, so it is destroyed after it. TMPDIR belongs to the whole
    // process, not to this object.
    const TemporariaPropria temporaria(tmp.caminho / "tmp");
    ServidorSmtp srv(tmp.caminho / "caixa", {.recusar = {"ruim@x.com.br"}});
    preparar_ambiente(srv.porta_ssl);
    const fs::path pasta = tmp.caminho / "dados";
    gravar(pasta / "xml" / "n1.xml", "<nfe>um</nfe>");
    inserir(pasta, {{"1", CNPJ, "NFE", "1", "2024-12-10", (pasta / "xml/n1.xml").string(), 99.9}});
    const std::vector<configuracao::Empresa> empresas{
        empresa("Empresa A", "12.345.678/0001-95", "contador@x.com.br"),
        empresa("Empresa B", "11.111.111/0001-11", "ruim@x.com.br"),  // fails: the others go on
        empresa("", "22222222000122", "c2@x.com.br"),                  // empty month, no name
        empresa("Já enviada", "33333333000133", "c3@x.com.br", "2024-12"),
    };
    // The run is on 5 January 2025, the first due day, and the month sent is the previous one, so
    // both month and year roll back to 2024-12. Company A sends its package, B's only recipient is
    // refused, the third has no rows and gets a notice, and the fourth already has 2024-12
    // recorded.
    const auto feitos = rotina_envio::executar_rotinas(conta("ssl", srv.porta_ssl), empresas, pasta.string(),
                                                       envio_contador::Data{2025, 1, 5}, registrar());
    // B is left out because its send failed, so the caller does not record the month and a later
    // run can try again. An empty month counts as done once its notice is sent.
    EXPECT_EQ(feitos, (std::vector<std::pair<std::string, std::string>>{{CNPJ, "2024-12"}, {"22222222000122", "2024-12"}}));
    const auto msgs = srv.mensagens();
    ASSERT_EQ(msgs.size(), 2u);
    const auto m = ler_mensagem(msgs[0]);
    EXPECT_EQ(m["assunto"], "Documentos fiscais 12/2024 - Empresa A (12.345.678/0001-95)");
    EXPECT_NE(m["corpo"].get<std::string>().find("NF-e: 1\n"), std::string::npos);
    // The documents' ZIP and the month's spreadsheet.
    ASSERT_EQ(m["anexos"].size(), 2u);
    std::set<std::string> nomes;
    for (const auto& a : m["anexos"]) nomes.insert(a["nome"].get<std::string>());
    EXPECT_EQ(nomes, (std::set<std::string>{"Dorvalen_" + CNPJ + "_2024-12.zip", "Relatorio_" + CNPJ + "_2024-12.xlsx"}));
    const auto v = ler_mensagem(msgs[1]);
    // Without a name the bare CNPJ stands in for it, followed by the masked form.
    EXPECT_EQ(v["assunto"], "Documentos fiscais 12/2024 - 22222222000122 (22.222.222/0001-22) - sem documentos no mês");
    EXPECT_TRUE(v["anexos"].empty());
    bool falha_b = false, aviso = false;
    for (const std::string& l : log) {
        falha_b = falha_b || l.rfind("[E-mail] falha ao enviar para Empresa B: O servidor recusou", 0) == 0;
        aviso = aviso || l == "[E-mail] 22222222000122: sem documentos em 12/2024; aviso enviado.";
    }
    EXPECT_TRUE(falha_b);
    EXPECT_TRUE(aviso);
    // No temporary package folder is left behind.
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_EQ(e.path().filename().string().rfind("dorvalen_envio_", 0), std::string::npos) << e.path();
}

// A month whose documents' files cannot be found is neither sent as empty
// nor recorded: the next run tries it again.
TEST_F(EnvioReal, MesComXmlsAusentesNaoEEnviadoNemRegistrado) {
    const TemporariaPropria temporaria(tmp.caminho / "tmp");
    ServidorSmtp srv(tmp.caminho / "caixa", {});
    preparar_ambiente(srv.porta_ssl);
    const fs::path pasta = tmp.caminho / "dados";
    inserir(pasta, {{"1", CNPJ, "NFE", "1", "2024-12-10", "/pasta/antiga/xml/n1.xml", 99.9},
                    {"2", CNPJ, "NFE", "2", "2024-12-11", "/pasta/antiga/xml/n2.xml", 9.9}});
    // The same due date as above, but both rows point to files that do not exist and nothing lies
    // under the data folder to match them by name.
    const auto feitos = rotina_envio::executar_rotinas(conta("ssl", srv.porta_ssl),
                                                       {empresa("Empresa A", "12.345.678/0001-95", "c@x.com.br")},
                                                       pasta.string(), envio_contador::Data{2025, 1, 5}, registrar());
    EXPECT_TRUE(feitos.empty());
    EXPECT_TRUE(srv.mensagens().empty());
    const std::vector<std::string> esperado = {
        "[E-mail] Empresa A: enviando documentos de 12/2024...",
        "[Pacote] XML não encontrado: /pasta/antiga/xml/n1.xml (nota 1)",
        "[Pacote] XML não encontrado: /pasta/antiga/xml/n2.xml (nota 2)",
        "[Pacote] 2 XML(s) de 2024-12 não localizado(s) em disco; pacote não criado.",
        "[E-mail] falha ao enviar para Empresa A: 2 XML(s) de 2024-12 não localizado(s) na pasta de dados; nada foi "
        "enviado e o mês será tentado de novo na próxima execução."};
    // The whole log is compared: each missing file has its own line, and no line claims that a
    // notice was sent.
    EXPECT_EQ(log, esperado);
}

// ---- a company whose CNPJ has letters ------------------------------------------

const std::string CNPJ_LETRAS = "12ABC34501DE35";

// Its month is read under its CNPJ with the letters (however the record holds
// it), never under another CNPJ of the same digits, and the package's files
// are named after it.
TEST(Pacote, EmpresaComLetrasNoCnpj) {
    PastaTemp tmp;
    const fs::path pasta = tmp.caminho / "dados";
    gravar(pasta / "xml" / "a.xml", "<nfe>a</nfe>");
    gravar(pasta / "xml" / "b.xml", "<nfe>b</nfe>");
    // Row 2's CNPJ differs by one letter, D for C, and row 3's is what remains of 12ABC34501DE35
    // once the letters are removed: 123450135. A lookup that kept digits alone would confuse the
    // three companies.
    inserir(pasta, {{"1", CNPJ_LETRAS, "NFE", "1", "2024-05-02", (pasta / "xml/a.xml").string(), 1},
                    {"2", "12ABD34501DE35", "NFE", "2", "2024-05-03", (pasta / "xml/b.xml").string(), 1},
                    {"3", "123450135", "NFE", "3", "2024-05-04", (pasta / "xml/b.xml").string(), 1}});
    // The record holds the CNPJ in lower case with punctuation. Removing the mask and raising the
    // letters gives 12ABC34501DE35, the form stored in the rows.
    const auto p = envio_contador::montar_pacote(pasta, "12.abc.345/01de-35", 2024, 5, tmp.caminho / "saida", true);
    ASSERT_TRUE(p.zip);
    EXPECT_EQ(p.zip->filename(), "Dorvalen_" + CNPJ_LETRAS + "_2024-05.zip");
    ASSERT_TRUE(p.excel);
    EXPECT_EQ(p.excel->filename(), "Relatorio_" + CNPJ_LETRAS + "_2024-05.xlsx");
    EXPECT_EQ(entradas(*p.zip), std::vector<std::string>{"NF-e/a.xml"});
}

// The routine sends its month with the CNPJ masked with its letters, and
// gives the month back under the company's key, the one its state keeps.
TEST_F(EnvioReal, RotinaDeEmpresaComLetrasNoCnpj) {
    const TemporariaPropria temporaria(tmp.caminho / "tmp");
    ServidorSmtp srv(tmp.caminho / "caixa", {});
    preparar_ambiente(srv.porta_ssl);
    const fs::path pasta = tmp.caminho / "dados";
    gravar(pasta / "xml" / "n1.xml", "<nfe>um</nfe>");
    inserir(pasta, {{"1", CNPJ_LETRAS, "NFE", "1", "2024-12-10", (pasta / "xml/n1.xml").string(), 9.9}});
    const auto feitos = rotina_envio::executar_rotinas(conta("ssl", srv.porta_ssl),
                                                       {empresa("Letras", "12.abc.345/01de-35", "c@x.com.br")},
                                                       pasta.string(), envio_contador::Data{2025, 1, 5}, registrar());
    // The key is the normalised CNPJ, not the lower-case masked text of the record; otherwise the
    // sent month would be saved under a key that later runs do not look up.
    EXPECT_EQ(feitos, (std::vector<std::pair<std::string, std::string>>{{CNPJ_LETRAS, "2024-12"}}));
    const auto msgs = srv.mensagens();
    ASSERT_EQ(msgs.size(), 1u);
    const auto m = ler_mensagem(msgs[0]);
    EXPECT_EQ(m["assunto"], "Documentos fiscais 12/2024 - Letras (12.ABC.345/01DE-35)");
    std::set<std::string> nomes;
    for (const auto& a : m["anexos"]) nomes.insert(a["nome"].get<std::string>());
    EXPECT_EQ(nomes, (std::set<std::string>{"Dorvalen_" + CNPJ_LETRAS + "_2024-12.zip",
                                            "Relatorio_" + CNPJ_LETRAS + "_2024-12.xlsx"}));
}

TEST(Rotina, ContaNaoConfiguradaEDiaAindaNaoChegou) {
    std::vector<std::string> log;
    const auto registrar = [&](const std::string& l) { log.push_back(l); };
    configuracao::ConfigSmtp vazia;
    // /nada does not exist and day 9 is already past the due day, so the empty result with a
    // single log line shows that the account is checked before any company is handled.
    EXPECT_TRUE(rotina_envio::executar_rotinas(vazia, {empresa("A", CNPJ, "a@x.com")}, "/nada", envio_contador::Data{2025, 1, 9},
                                               registrar)
                    .empty());
    EXPECT_EQ(log, std::vector<std::string>{"[E-mail] conta de envio não configurada (servidor/usuário); rotina ignorada."});
    log.clear();
    auto sem = empresa("Sem", CNPJ, "");
    // sem has no recipient, yet nothing is logged about it on day 4: the due day is checked before
    // the recipients, so the warning does not repeat on the days before.
    EXPECT_TRUE(rotina_envio::executar_rotinas(conta("ssl", 1), {empresa("A", CNPJ, "a@x.com"), sem}, "/nada",
                                               envio_contador::Data{2025, 1, 4}, registrar)
                    .empty());
    EXPECT_TRUE(log.empty());  // day 4, due from day 5: nothing at all
    // Now due, sem is reported and skipped before any data is read or any connection is made;
    // neither /nada nor port 1 would work.
    rotina_envio::executar_rotinas(conta("ssl", 1), {sem}, "/nada", envio_contador::Data{2025, 1, 5}, registrar);
    EXPECT_EQ(log, std::vector<std::string>{"[E-mail] Sem: envio ativo mas sem destinatário marcado; ignorado."});
}

}  // namespace
