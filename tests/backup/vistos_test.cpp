// The mailbox's list of messages already read is data of its folder: it
// goes into a backup and comes back with its restore, and a restore of a
// backup that has none takes the current one away, so the documents that
// came by e-mail after that backup are read again (the store keeps each
// once), against a real IMAP server on 127.0.0.1.
#include "apoio_backup.hpp"

#include "email/apoio.hpp"
#include "email/leitura_email.hpp"
#include "fakes/pki_teste.hpp"
#include "fakes/servidor_imap.hpp"

namespace teste_backup {
namespace {

using dorvalen::fakes::ServidorImap;

// The test PKI is made once for the program in the machine's temporary
// folder, before any test points TMPDIR into a folder of its own that goes
// with the test.
class PkiDoPrograma : public ::testing::Environment {
public:
    void SetUp() override { (void)dorvalen::fakes::PkiTeste::padrao(); }
};
[[maybe_unused]] ::testing::Environment* const g_pki = ::testing::AddGlobalTestEnvironment(new PkiDoPrograma);

class VistosNoBackup : public BackupTeste {
protected:
    void SetUp() override {
        BackupTeste::SetUp();
        ::setenv("DORVALEN_CA_BUNDLE", dorvalen::fakes::PkiTeste::padrao().ca_pem.c_str(), 1);
    }

    // One run of the mailbox import into the folder: its summary line.
    std::string importar(const ServidorImap& srv) {
        std::vector<std::string> l;
        nfse_core::Armazenamento arm(dados);
        leitor_email::importar_do_email({"127.0.0.1", srv.porta, ServidorImap::USUARIO, ServidorImap::SENHA}, arm,
                                        {teste_email::CNPJ_DESTINO}, dados, 40,
                                        [&](const std::string& s) { l.push_back(s); });
        for (const std::string& s : l)
            if (s.rfind("[E-mail entrada] ", 0) == 0 && s.find(" e-mail(s) novo(s)") != std::string::npos) return s;
        return "sem resumo: " + ::testing::PrintToString(l);
    }

    std::int64_t notas() { return nfse_core::Armazenamento(dados).contar(); }
};

TEST_F(VistosNoBackup, RestauracaoSemListaLeACaixaDeNovo) {
    // A backup of the folder before the mailbox was set up.
    { nfse_core::Armazenamento arm(dados); }
    const std::string antes = (saida / "backup_nfse_antes.zip").string();
    nfse_core::fazer_backup(dados.string(), Json::object(), antes, {}, false, log);
    ASSERT_FALSE(achar(entradas(antes), "dados/email_vistos.json"));

    ServidorImap srv(amb.raiz() / "imap");
    for (int i = 1; i <= 5; ++i) {
        srv.entregar(teste_email::mensagem("<nota" + std::to_string(i) + "@teste>",
                                           {{"application/xml", "filename=\"nota" + std::to_string(i) + ".xml\"",
                                             teste_email::nfe(i)}}));
    }
    EXPECT_EQ(importar(srv), "[E-mail entrada] 5 e-mail(s) novo(s), 5 XML(s), 5 nota(s) importada(s).");
    EXPECT_EQ(notas(), 5);
    const std::string lista = ler(dados / "email_vistos.json");

    // A backup now carries the list, and its restore brings it back: nothing is new.
    const std::string depois = (saida / "backup_nfse_depois.zip").string();
    nfse_core::fazer_backup(dados.string(), Json::object(), depois, {}, false, log);
    ASSERT_TRUE(achar(entradas(depois), "dados/email_vistos.json"));
    EXPECT_EQ(achar(entradas(depois), "dados/email_vistos.json")->bytes, lista);

    // The older backup restored into the same folder: its documents, and no
    // list, though the files of the five lie in the folder still.
    nfse_core::restaurar_backup(antes, dados.string(), {}, log);
    EXPECT_FALSE(fs::exists(dados / "email_vistos.json"));
    EXPECT_EQ(notas(), 0);
    EXPECT_TRUE(fs::is_directory(dados / "email_anexos"));
    EXPECT_EQ(importar(srv), "[E-mail entrada] 5 e-mail(s) novo(s), 5 XML(s), 5 nota(s) importada(s).");
    EXPECT_EQ(notas(), 5);
    EXPECT_EQ(ler(dados / "email_vistos.json"), lista);

    nfse_core::restaurar_backup(depois, dados.string(), {}, log);
    EXPECT_EQ(ler(dados / "email_vistos.json"), lista);
    EXPECT_EQ(notas(), 5);
    EXPECT_EQ(importar(srv), "[E-mail entrada] 0 e-mail(s) novo(s), 0 XML(s), 0 nota(s) importada(s).");
    EXPECT_EQ(notas(), 5);
}

}  // namespace
}  // namespace teste_backup
