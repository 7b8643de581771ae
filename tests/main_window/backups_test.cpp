// The window's backups: manual backup, restore, the reminder and the clean-up.
#include "base/relogio_costura.hpp"
#include "janela_teste.hpp"

#include <zip.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "application/constantes.hpp"
#include "backup/arquivo_backup.hpp"
#include "base/relogio.hpp"
#include "config/arquivo_config.hpp"
#include "config/segredos.hpp"
#include "main_window/backups.hpp"
#include "store/trava_pasta.hpp"

namespace fs = std::filesystem;
using configuracao::Json;
using namespace teste_janela;

namespace {

// Checks the window's backup and restore, the periodic reminder and the background clean-up,
// against real archives and configuration files in a temporary tree. Each test saves a
// configuration or builds an archive, queues answers and chosen paths in `dialogos`, calls the
// action or advances the fake timer, and then compares the boxes shown, the window's state, the
// log pane and the files on disk. The queues are used in the order the dialogs open, so they have
// to be filled beforehand and match the path taken. The date comes from a replaceable clock, while
// timers follow `relogio`. The closing tests use the real Tk choosers and the backup part without
// its window.
std::string ler(const fs::path& p) { return teste::ler_arquivo(p); }

// The bytes of one entry of an archive, or none.
std::optional<std::string> entrada(const fs::path& zip, const std::string& nome) {
    int erro = 0;
    zip_t* z = zip_open(zip.c_str(), ZIP_RDONLY, &erro);
    if (!z) return std::nullopt;
    std::optional<std::string> r;
    if (zip_file_t* f = zip_fopen(z, nome.c_str(), 0)) {
        // Set before reading, so an entry that exists but is empty gives an empty string, while a
        // missing entry gives no value.
        r.emplace();
        char buf[4096];
        // zip_fread returns 0 at the end and a negative value on error; both end the loop, so it
        // needs a signed type.
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) r->append(buf, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    // Closes the archive without writing anything back, which is enough for one opened read-only.
    zip_discard(z);
    return r;
}

// Noon in local time on the given day. Years in std::tm count from 1900 and months from 0, so
// 2025, 3, 5 becomes 125, 2, 5; tm_isdst at -1 lets mktime work out daylight saving for that date.
std::chrono::system_clock::time_point meio_dia(int ano, int mes, int dia) {
    std::tm tm{};
    tm.tm_year = ano - 1900;
    tm.tm_mon = mes - 1;
    tm.tm_mday = dia;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

class Backups : public JanelaTeste {
protected:
    // A place for archives outside the data folder, since a destination inside that folder is
    // refused. The base class is built first, so `amb` is ready when this initialiser runs.
    fs::path fora = amb.raiz() / "fora";
    void SetUp() override {
        JanelaTeste::SetUp();
        fs::create_directories(fora);
    }
    // A configuration with one company whose password is kept, protected.
    Json config_base() {
        Json cfg = Json::parse(R"({"empresas":[{"nome":"Alfa Ltda","cnpj":"12.345.678/0001-95","pfx":"",
            "salvar_senha":true,"senha":""}]})");
        // Protected at run time, so the window under test can open it again. The CNPJ above is
        // written with punctuation, whereas the window keys its passwords by digits only:
        // 12345678000195.
        cfg["empresas"][0]["senha"] = segredos::proteger("segredo1");
        cfg["pasta_dados"] = dados.string();
        cfg["tutorial_visto"] = true;  // no first-run tour in the way
        return cfg;
    }
    // The recorder keeps questions, choosers and messages in one list. This returns copies of one
    // type, so boxes opened later do not change a result already taken.
    std::vector<DialogosTeste::Caixa> caixas_de(const std::string& tipo) {
        std::vector<DialogosTeste::Caixa> r;
        for (const auto& c : dialogos.caixas)
            if (c.tipo == tipo) r.push_back(c);
        return r;
    }
    // The text includes the final newline that Tk adds, so callers search in it instead of
    // comparing it whole.
    std::string log_da_janela(janela::App& a) { return tk_(a.widgets().txt_log, "get", "1.0", "end"); }
    // A ZIP that is no backup: one photo.
    static void zip_de_fotos(const fs::path& zip) {
        int erro = 0;
        zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
        ASSERT_NE(z, nullptr);
        // libzip does not copy this buffer and reads it only in zip_close, so the bytes must
        // outlive the call that adds them; static storage guarantees that. The length 4 leaves out
        // the terminating null.
        static const char foto[] = "jpeg";
        zip_file_add(z, "ferias/praia.jpg", zip_source_buffer(z, foto, 4, 0), 0);
        // The archive is written to disk only here, so a failure in adding or writing shows up at
        // this point.
        ASSERT_EQ(zip_close(z), 0);
    }
};

TEST_F(Backups, EntradasDoMenuArquivo) {
    auto& a = abrir();
    std::vector<std::string> rotulos;
    for (const auto& e : a.tabela_menu("Arquivo")) rotulos.push_back(e.rotulo);
    // The two entries after this one are read by position, so the test fixes their order and that
    // nothing stands between them.
    const auto pos = std::find(rotulos.begin(), rotulos.end(), "Fazer backup (.zip)…");
    ASSERT_NE(pos, rotulos.end());
    EXPECT_EQ(*(pos + 1), "Restaurar backup…");
    EXPECT_EQ(*(pos + 2), "Lembrete de backup");
    // The entries reach the real menu too.
    const std::string m = a.widgets().menus.at("Arquivo");
    // Tk raises an error when no entry matches the label, so not throwing is the proof that the
    // entry exists.
    EXPECT_NO_THROW(tk_(m, "index", "Fazer backup (.zip)…"));
    EXPECT_NO_THROW(tk_(m, "index", "Restaurar backup…"));
    const auto armados = a.temporizadores_armados();
    EXPECT_NE(std::find(armados.begin(), armados.end(), "_verificar_lembrete_backup"), armados.end());
    EXPECT_NE(std::find(armados.begin(), armados.end(), "_limpar_backups_gigantes"), armados.end());
}

TEST_F(Backups, BackupManualSemSenhasNoArquivo) {
    gravar_config(config_base());
    fs::create_directories(amb.home() / "Downloads");
    // Holds the date at 2025-03-05 12:00 for the whole test; the suggested name (20250305_1200)
    // and the recorded backup time both derive from it.
    dorvalen::relogio::Substituto r({}, [] { return meio_dia(2025, 3, 5); });
    auto& a = abrir();
    const fs::path destino = fora / "meu backup.zip";
    // The only question on this path is whether to include the certificates; the file chooser
    // takes its answer from `arquivos`.
    dialogos.respostas = {false};
    dialogos.arquivos = {destino.string()};
    a.backups->_fazer_backup();

    ASSERT_EQ(dialogos.pedidos_salvar.size(), 1u);
    const auto& p = dialogos.pedidos_salvar[0];
    EXPECT_EQ(p.titulo, "Salvar backup");
    EXPECT_EQ(p.pasta_inicial, (amb.home() / "Downloads").string());
    EXPECT_EQ(p.nome_inicial, "backup_nfse_20250305_1200.zip");
    EXPECT_EQ(p.extensao, ".zip");
    ASSERT_EQ(p.tipos.size(), 1u);
    EXPECT_EQ(p.tipos[0].nome, "Backup ZIP");
    EXPECT_EQ(p.tipos[0].padrao, "*.zip");
    EXPECT_EQ(dialogos.caixas[0].mensagem.find("Incluir os arquivos dos CERTIFICADOS A1 (.pfx) no backup?"), 0u);
    EXPECT_EQ(dialogos.caixas.back().tipo, "info");
    EXPECT_EQ(dialogos.caixas.back().mensagem, "Backup criado com sucesso:\n" + destino.string());

    const Json no_zip = Json::parse(*entrada(destino, "config.json"));
    // The same password has three forms after a backup: blank in the archive, encrypted in the
    // configuration file and in clear in the window's memory. The checks below cover the other
    // two.
    EXPECT_EQ(no_zip["empresas"][0]["senha"], "");
    EXPECT_FALSE(Json::parse(*entrada(destino, "backup_nfse.json"))["incluir_certs"].get<bool>());
    // The archive carries the previous time; the file and the window the new one.
    EXPECT_EQ(no_zip["backup_ultimo"], "");
    // Both the window and the file must hold the new time, as the reminder counts its days from
    // it.
    EXPECT_EQ(a.estado.config.backup_ultimo, "2025-03-05T12:00:00");
    const Json disco = config_gravada();
    EXPECT_EQ(disco["backup_ultimo"], "2025-03-05T12:00:00");
    EXPECT_TRUE(segredos::cifrado(disco["empresas"][0]["senha"].get<std::string>()));
    EXPECT_EQ(a.estado.senha_mem.at("12345678000195"), "segredo1");
    const std::string log = log_da_janela(a);
    // Searching for the lines as one string checks their order and that no other line comes
    // between them.
    EXPECT_NE(log.find("Gerando backup…\n  1 arquivo(s) de dados incluídos.\nBackup criado: " + destino.string()),
              std::string::npos)
        << log;
}

TEST_F(Backups, DestinoDentroDaPastaDeDadosERecusado) {
    gravar_config(config_base());
    auto& a = abrir();
    struct Caso {
        fs::path destino;
        bool recusado;
    };
    // The folders are made first, so a refusal can come only from where the destination lies and
    // not from a missing folder.
    fs::create_directories(dados / "sub");
    fs::create_directories(amb.raiz() / "dados_irmaos");
    // The third path passes through the data folder but its \"..\" steps lead out to `fora`, so it
    // has to be resolved before it is judged. The fourth lies in a neighbouring folder whose name
    // merely begins alike, which a comparison of plain text could take for the data folder.
    const Caso casos[] = {
        {dados / "b.zip", true},
        {dados / "sub" / "b.zip", true},
        {dados / "sub" / ".." / ".." / "fora" / "b.zip", false},
        {amb.raiz() / "dados_irmaos" / "b.zip", false},
    };
    for (const Caso& c : casos) {
        // Emptied in each round so that the last box belongs to the current case.
        dialogos.caixas.clear();
        dialogos.respostas = {false};
        dialogos.arquivos = {c.destino.string()};
        a.backups->_fazer_backup();
        EXPECT_EQ(fs::exists(c.destino), !c.recusado) << c.destino;
        EXPECT_EQ(dialogos.caixas.back().tipo, c.recusado ? "aviso" : "info") << c.destino;
        if (c.recusado) {
            EXPECT_EQ(dialogos.caixas.back().mensagem,
                      "Escolha outra pasta para o backup (por exemplo Downloads, Documentos ou um pen drive).\n\n"
                      "O backup não pode ficar dentro da pasta de dados do Dorvalen, que é justamente o que ele "
                      "copia.");
        }
    }
}

TEST_F(Backups, CanceladoOuComFalhaNadaMuda) {
    gravar_config(config_base());
    auto& a = abrir();
    // The raw bytes are kept, so even a save that rewrote the same settings in another layout
    // would be noticed.
    const std::string antes = ler(configuracao::ARQ_CONFIG());
    dialogos.respostas = {true};
    // No value stands for a chooser closed without a choice. The second run below has no answer
    // queued either, and the recorder then answers "Não" to the certificates question.
    dialogos.arquivos = {std::nullopt};
    a.backups->_fazer_backup();
    EXPECT_EQ(dialogos.caixas.size(), 2u);  // the question and the chooser, no message
    EXPECT_EQ(a.estado.config.backup_ultimo, "");
    EXPECT_EQ(ler(configuracao::ARQ_CONFIG()), antes);

    dialogos.caixas.clear();
    // The parent folder does not exist: the backup must fail with a message and must not create
    // the folder on its own.
    dialogos.arquivos = {(fora / "não existe" / "b.zip").string()};
    a.backups->_fazer_backup();
    EXPECT_EQ(dialogos.caixas.back().tipo, "erro");
    EXPECT_EQ(dialogos.caixas.back().mensagem.rfind("Falha ao criar o backup:\n", 0), 0u);
    EXPECT_EQ(a.estado.config.backup_ultimo, "");
    EXPECT_FALSE(fs::exists(fora / "não existe"));
}

TEST_F(Backups, RecusadosDuranteUmaOperacao) {
    auto& a = abrir();
    std::atomic<bool> soltar{false};
    // The worker spins until released, which keeps an operation in progress while both actions are
    // tried.
    ASSERT_TRUE(a.operacao.iniciar("Baixando…", [&](std::stop_token, const auto&) {
        while (!soltar) std::this_thread::yield();
    }));
    a.backups->_fazer_backup();
    a.backups->_restaurar_backup();
    // Let go before any assertion can leave the test, because the worker reads this local by
    // reference.
    soltar = true;
    ASSERT_EQ(dialogos.caixas.size(), 2u);
    for (const auto& c : dialogos.caixas) {
        EXPECT_EQ(c.tipo, "info");
        EXPECT_EQ(c.mensagem, "Aguarde a operação atual terminar.");
    }
}

// A backup of a window whose every saved value differs from the defaults,
// restored into another folder of a fresh window: each value comes back.
TEST_F(Backups, RestauraTodosOsValoresEmOutraPasta) {
    // Each field set below is later compared with the restored window, so a new setting that must
    // survive a backup belongs both here and in those comparisons.
    Json cfg = config_base();
    cfg["apenas_recebidas"] = false;
    // A non-zero interval also means automatic mode is on, which is why auto_ligado and a
    // scheduled job are expected after the restore.
    cfg["auto_min"] = 45;
    cfg["dicas"] = false;
    cfg["tutorial_visto"] = true;
    cfg["tutorial_empresa_visto"] = true;
    cfg["agendas_versao"] = "1.0.9";
    cfg["smtp"] = Json::parse(R"({"host":"smtp.exemplo","porta":587,"usuario":"u@x","senha":""})");
    cfg["smtp"]["senha"] = segredos::proteger("senha smtp");
    cfg["email_entrada"] = true;
    cfg["recorrentes_vistos"] = Json::array({"12345678000195|2025-01"});
    cfg["backup_ultimo"] = "2025-01-02T03:04:05";
    cfg["backup_lembrete_dias"] = 30;
    cfg["backup_adiado_em"] = "2025-02-01";
    gravar_config(cfg);
    fs::create_directories(dados);
    {
        // A marker inside the database: reading 9 back from the new folder proves that the
        // database itself was restored, not only the settings. The inner block closes the store
        // before the folder is backed up.
        nfse_core::Armazenamento arm(dados);
        arm.set_ultimo_nsu("12345678000195", "producao", 9);
    }
    const fs::path zip = fora / "b.zip";
    // As a pre-update backup embeds it: the file's record, passwords protected.
    nfse_core::fazer_backup(dados.string(), *configuracao::_ler(configuracao::ARQ_CONFIG()), zip.string(), {}, false,
                            {});

    // Start over with defaults and restore into a new folder ("Não", then the chooser).
    gravar_config(Json::parse(R"({"empresas":[]})"));
    auto& a = abrir();
    const fs::path nova = amb.raiz() / "Nova Pasta";
    dialogos.arquivos = {zip.string()};
    // The first answer declines the current data folder, which opens the folder chooser; the
    // second confirms the restore.
    dialogos.respostas = {false, true};
    dialogos.pastas = {nova.string()};
    a.backups->_restaurar_backup();
    ASSERT_EQ(dialogos.caixas.back().tipo, "info") << dialogos.caixas.back().mensagem;
    EXPECT_EQ(dialogos.caixas.back().mensagem,
              "Backup restaurado.\nPasta de dados: " + nova.string() + "\n0 nota(s) na base.");
    ASSERT_EQ(dialogos.pedidos_abrir.size(), 1u);
    EXPECT_EQ(dialogos.pedidos_abrir[0].titulo, "Selecione o arquivo de backup");
    EXPECT_EQ(dialogos.pedidos_abrir[0].tipos.size(), 2u);
    // The folder chooser starts in the current data folder.
    EXPECT_EQ(dialogos.pastas_iniciais, (std::vector<std::string>{(amb.home() / "Dorvalen_Dados").string()}));

    // A reference to the live state. Most settings are checked twice, here and in their widget
    // variable, because a value restored in only one of the two would leave the window disagreeing
    // with itself.
    const auto& e = a.estado;
    EXPECT_EQ(e.config.pasta_dados, nova.string());
    EXPECT_EQ(a.var_pasta->valor(), nova.string());
    EXPECT_FALSE(e.config.apenas_recebidas);
    EXPECT_EQ(a.var_recebidas->valor(), "0");
    EXPECT_TRUE(e.auto_ligado);
    EXPECT_EQ(a.var_auto->valor(), "1");
    EXPECT_EQ(e.auto_min_valido, 45);
    EXPECT_EQ(a.var_auto_min->valor(), "45");
    EXPECT_FALSE(e.config.dicas);
    EXPECT_EQ(a.var_dicas->valor(), "0");
    EXPECT_TRUE(e.config.tutorial_visto);
    EXPECT_TRUE(e.config.tutorial_empresa_visto);
    EXPECT_EQ(e.config.agendas_versao, "1.0.9");
    EXPECT_EQ(e.config.smtp.host, "smtp.exemplo");
    EXPECT_EQ(e.config.smtp.senha, "senha smtp");
    EXPECT_TRUE(e.config.email_entrada);
    EXPECT_EQ(a.var_email_entrada->valor(), "1");
    EXPECT_EQ(e.config.recorrentes_vistos, (std::vector<std::string>{"12345678000195|2025-01"}));
    EXPECT_EQ(e.config.backup_ultimo, "2025-01-02T03:04:05");
    EXPECT_EQ(e.config.backup_adiado_em, "2025-02-01");
    EXPECT_EQ(e.config.backup_lembrete_dias, 30);
    EXPECT_EQ(a.var_backup_dias->valor(), "30");
    ASSERT_EQ(e.config.empresas.size(), 1u);
    // The rows of the company list are identified by the digits of the CNPJ, the same key that
    // senha_mem uses.
    EXPECT_EQ(tk_.lista(a.widgets().tree_emp, "children", ""), (visual::Lista{"12345678000195"}));
    EXPECT_EQ(e.senha_mem.at("12345678000195"), "segredo1");
    // The store and the configuration file follow the new folder.
    ASSERT_TRUE(a.arm);
    EXPECT_EQ(a.arm->pasta_dados(), nova);
    EXPECT_EQ(a.arm->get_ultimo_nsu("12345678000195", "producao"), 9);
    EXPECT_EQ(config_gravada()["pasta_dados"], nova.string());
    // Automatic mode runs after the restored interval.
    ASSERT_TRUE(e.auto_job);
    // Closing writes the restored values back unchanged.
    a._persistir_config();
    const Json depois = config_gravada();
    // The data folder is left out because it changed by choice. The mail password is compared
    // apart, after decryption, since its protected text need not be the same after a new save.
    for (const char* k : {"apenas_recebidas", "auto_min", "dicas", "tutorial_visto", "tutorial_empresa_visto",
                          "agendas_versao", "email_entrada", "recorrentes_vistos", "backup_ultimo",
                          "backup_lembrete_dias", "backup_adiado_em"})
        EXPECT_EQ(depois[k], cfg[k]) << k;
    EXPECT_EQ(segredos::desproteger(depois["smtp"]["senha"].get<std::string>()), "senha smtp");
}

TEST_F(Backups, SenhasDeOutroComputadorSaoNomeadasNoLog) {
    fs::create_directories(fora);
    const fs::path zip = fora / "b.zip";
    // Three companies, three cases: one whose saved password cannot be opened here, one like it
    // but without a name, so that its CNPJ is shown instead, and one that never had a password
    // saved. The closing message names all three, while the log check looks for the first two.
    nfse_core::fazer_backup(
        (amb.raiz() / "vazia").string(),
        Json::parse(R"({"empresas":[{"nome":"Beta","cnpj":"1","senha":"dpapi:AAAAAAAAAAAA"},
            {"nome":"","cnpj":"22.222.222/0001-22","senha":"dpapi:AAAAAAAAAAAA"},{"nome":"Sem","cnpj":"3","senha":""}]})"),
        zip.string(), {}, false, {});
    auto& a = abrir();
    dialogos.arquivos = {zip.string()};
    // Accepts the current data folder, so no folder chooser opens, and then confirms the restore.
    dialogos.respostas = {true, true};
    a.backups->_restaurar_backup();
    EXPECT_EQ(dialogos.caixas.back().tipo, "info");
    // The closing message says which passwords must be typed again.
    EXPECT_NE(dialogos.caixas.back().mensagem.find(
                  "\n\nO backup não guarda as senhas dos certificados: digite de novo a senha do certificado de cada "
                  "empresa (Empresas → Editar): Beta, 22.222.222/0001-22, Sem."),
              std::string::npos)
        << dialogos.caixas.back().mensagem;
    const std::string log = log_da_janela(a);
    EXPECT_NE(log.find("[Backup] Por segurança a senha do certificado não vem no backup (ou foi salva em outro "
                       "computador). Edite e digite a senha de: Beta, 22.222.222/0001-22"),
              std::string::npos)
        << log;
    // A password that cannot be opened is left out of memory altogether instead of being kept as
    // unreadable text.
    EXPECT_TRUE(a.estado.senha_mem.empty());
    // No configuration was saved before the window opened, so the folder kept is the default one
    // under the home folder.
    EXPECT_EQ(a.estado.config.pasta_dados, (amb.home() / "Dorvalen_Dados").string());
}

// A name that ends in its own full stop ends the closing sentence: no second one.
TEST_F(Backups, NomeComPontoFinalNaoGanhaOutro) {
    const fs::path zip = fora / "b.zip";
    nfse_core::fazer_backup((amb.raiz() / "vazia").string(),
                            Json::parse(R"({"empresas":[{"nome":"Exemplo S.A.","cnpj":"1","senha":""}]})"),
                            zip.string(), {}, false, {});
    auto& a = abrir();
    dialogos.arquivos = {zip.string()};
    dialogos.respostas = {true, true};
    a.backups->_restaurar_backup();
    ASSERT_EQ(dialogos.caixas.back().tipo, "info");
    const std::string& m = dialogos.caixas.back().mensagem;
    // Takes exactly as many characters from the end as the expected text has, so an extra full
    // stop would shift the slice and fail the comparison.
    EXPECT_EQ(m.substr(m.size() - std::string("(Empresas → Editar): Exemplo S.A.").size()),
              "(Empresas → Editar): Exemplo S.A.")
        << m;
}

// A ZIP that is not one of our backups is refused with nothing written; the
// window stays on its folder and its companies.
TEST_F(Backups, ZipQueNaoEBackupERecusado) {
    gravar_config(config_base());
    fs::create_directories(fora);
    const fs::path zip = fora / "fotos.zip";
    zip_de_fotos(zip);
    auto& a = abrir();
    const fs::path nova = amb.raiz() / "Nova";
    dialogos.arquivos = {zip.string()};
    // Answers are queued although none should be used: if the restore went on to its questions, it
    // would run through them and the box count below would exceed two.
    dialogos.respostas = {false, true};
    dialogos.pastas = {nova.string()};
    a.backups->_restaurar_backup();
    // Refused before the questions: the file chooser and the error only.
    EXPECT_EQ(dialogos.caixas.size(), 2u);
    ASSERT_EQ(dialogos.caixas.back().tipo, "erro");
    EXPECT_EQ(dialogos.caixas.back().mensagem,
              "Falha ao restaurar:\nO arquivo " + zip.string() +
                  " não é um backup do Dorvalen: faltam o manifesto backup_nfse.json e o banco dados/nfse.db. Nada "
                  "foi restaurado.");
    // The chosen folder must not even be created, as the refusal comes before anything is written.
    EXPECT_FALSE(fs::exists(nova));
    EXPECT_EQ(a.estado.config.pasta_dados, dados.string());
    ASSERT_TRUE(a.arm);
    EXPECT_EQ(a.arm->pasta_dados(), dados);
    EXPECT_EQ(a.estado.config.empresas.size(), 1u);
}

// The archive is checked before any question: a file that is no ZIP, a
// backup cut short and a ZIP that is no backup are refused at once, with
// the reason in the log pane too, and nothing is asked or written.
TEST_F(Backups, ArquivoVerificadoAntesDasPerguntas) {
    gravar_config(config_base());
    const fs::path bom = fora / "bom.zip";
    // A real backup, used only as the source of the truncated file.
    nfse_core::fazer_backup((amb.raiz() / "vazia").string(), config_base(), bom.string(), {}, false, {});
    const std::string inteiro = ler(bom);
    const fs::path texto = fora / "texto.zip", cortado = fora / "cortado.zip", fotos = fora / "fotos.zip";
    std::ofstream(texto, std::ios::binary) << "texto qualquer";
    // A ZIP keeps its index at the end, so the first half still starts like an archive but has
    // lost the index; that gives a different reason from a file that was never a ZIP.
    std::ofstream(cortado, std::ios::binary) << inteiro.substr(0, inteiro.size() / 2);
    zip_de_fotos(fotos);
    struct Caso {
        fs::path zip;
        std::string motivo;
    } casos[] = {
        {texto, "Não foi possível abrir o backup " + texto.string() + ": o arquivo não é um ZIP."},
        {cortado, "Não foi possível abrir o backup " + cortado.string() +
                      ": o arquivo ZIP está danificado (incompleto, sem o índice do fim)."},
        {fotos, "O arquivo " + fotos.string() +
                    " não é um backup do Dorvalen: faltam o manifesto backup_nfse.json e o banco dados/nfse.db. Nada "
                    "foi restaurado."},
    };
    auto& a = abrir();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.zip.string());
        dialogos.caixas.clear();
        dialogos.arquivos = {c.zip.string()};
        dialogos.respostas = {true, true};
        a.backups->_restaurar_backup();
        // The file chooser and the error, no question between them.
        ASSERT_EQ(dialogos.caixas.size(), 2u) << dialogos.caixas.back().mensagem;
        EXPECT_EQ(dialogos.caixas[0].tipo, "abrir");
        EXPECT_EQ(dialogos.caixas[1].tipo, "erro");
        EXPECT_EQ(dialogos.caixas[1].mensagem, "Falha ao restaurar:\n" + c.motivo);
        // The pane gathers the lines of every case, but each reason contains the path of its own
        // file, so an earlier case cannot satisfy this search. The start line must be missing for
        // all of them.
        const std::string log = log_da_janela(a);
        EXPECT_NE(log.find("[Backup] Falha ao restaurar: " + c.motivo + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("Restaurando backup…"), std::string::npos) << log;
        EXPECT_EQ(a.estado.config.pasta_dados, dados.string());
        EXPECT_TRUE(a.arm);
    }
}

// Escape on "include the certificates?" gives up the backup: no chooser opens.
TEST_F(Backups, EscapeNaPerguntaDosCertificadosCancela) {
    gravar_config(config_base());
    auto& a = abrir();
    // Cancelling is a third outcome beside "Sim" and "Não": "Não" goes on to make a backup without
    // certificates, while this stops it.
    dialogos.cancelar_pergunta = {true};
    // A destination is ready, so if the chooser did open, the archive would be written and the
    // last checks would notice.
    dialogos.arquivos = {(fora / "b.zip").string()};
    a.backups->_fazer_backup();
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].mensagem.find("Incluir os arquivos dos CERTIFICADOS A1 (.pfx) no backup?"), 0u);
    EXPECT_TRUE(dialogos.pedidos_salvar.empty());
    EXPECT_FALSE(fs::exists(fora / "b.zip"));
    EXPECT_EQ(a.estado.config.backup_ultimo, "");
}

// Restoring an older backup keeps the later last-backup date (in the window
// and in the file), so the reminder does not forget the newer backup; a
// newer one brings its own.
TEST_F(Backups, RestaurarBackupAntigoGuardaADataMaisRecente) {
    struct Caso {
        // The date in the archive, the date the window holds and the one that must remain, which
        // is the later of the two. January in the archive against June in the window leaves June;
        // an empty date loses to any real one.
        std::string no_zip, na_janela, fica;
    } casos[] = {
        {"2025-01-02T03:04:05", "2025-06-01T10:00:00", "2025-06-01T10:00:00"},
        {"", "2025-06-01T10:00:00", "2025-06-01T10:00:00"},
        {"2025-07-01T08:00:00", "2025-06-01T10:00:00", "2025-07-01T08:00:00"},
        {"2025-01-02T03:04:05", "", "2025-01-02T03:04:05"},
    };
    gravar_config(config_base());
    auto& a = abrir();
    for (const auto& c : casos) {
        SCOPED_TRACE(c.no_zip + " / " + c.na_janela);
        Json antigo = config_base();
        antigo["backup_ultimo"] = c.no_zip;
        const fs::path zip = fora / "antigo.zip";
        // All cases use the same archive name, so the one from the previous round is removed
        // before a new one is made.
        fs::remove(zip);
        nfse_core::fazer_backup((amb.raiz() / "vazia").string(), antigo, zip.string(), {}, false, {});
        // Saved as well as set, so the window and its file start from the same date and both can
        // be checked after the restore.
        a.estado.config.backup_ultimo = c.na_janela;
        a._persistir_config();
        dialogos.caixas.clear();
        dialogos.arquivos = {zip.string()};
        dialogos.respostas = {true, true};
        a.backups->_restaurar_backup();
        ASSERT_EQ(dialogos.caixas.back().tipo, "info") << dialogos.caixas.back().mensagem;
        EXPECT_EQ(a.estado.config.backup_ultimo, c.fica);
        EXPECT_EQ(config_gravada()["backup_ultimo"], c.fica);
    }
}

TEST_F(Backups, RestauracaoRecusadaComAPastaEmUsoReabreALoja) {
    gravar_config(config_base());
    const fs::path zip = fora / "b.zip";
    nfse_core::fazer_backup((amb.raiz() / "vazia").string(), config_base(), zip.string(), {}, false, {});
    auto& a = abrir();
    // The store is open before the restore, which makes the later check meaningful: the refused
    // restore must leave the window with an open store again.
    ASSERT_TRUE(a.arm);
    // Another process (a headless run) shares the folder.
    auto outra = nfse_core::TravaPasta::tentar(dados, nfse_core::TravaPasta::Modo::compartilhada);
    dialogos.arquivos = {zip.string()};
    dialogos.respostas = {true, true};
    a.backups->_restaurar_backup();
    EXPECT_EQ(dialogos.caixas.back().tipo, "erro");
    EXPECT_EQ(dialogos.caixas.back().mensagem,
              "Falha ao restaurar:\nA pasta de dados " + dados.string() +
                  " está em uso agora (uma busca automática ou outra janela do Dorvalen). Espere terminar e tente "
                  "restaurar de novo.");
    // The log pane says why, after its "Restaurando backup…".
    const std::string log = log_da_janela(a);
    EXPECT_NE(log.find("Restaurando backup…\n[Backup] Falha ao restaurar: A pasta de dados " + dados.string() +
                       " está em uso agora"),
              std::string::npos)
        << log;
    EXPECT_TRUE(a.arm);
    EXPECT_EQ(a.estado.config.empresas.size(), 1u);
    // Cancelled along the way: nothing changes, the store stays open.
    dialogos.caixas.clear();
    dialogos.arquivos = {zip.string()};
    // The first answer keeps the current folder and the second declines the final confirmation.
    dialogos.respostas = {true, false};
    a.backups->_restaurar_backup();
    // The file chooser and the two questions; a cancelled restore adds no message.
    EXPECT_EQ(dialogos.caixas.size(), 3u);
    EXPECT_TRUE(a.arm);
}

TEST_F(Backups, LembreteNoTempoCertoEAdiado) {
    struct Caso {
        const char* nome;
        // The reminder interval in days; 0 turns the reminder off.
        long long dias;
        bool com_empresa;
        std::string ultimo, adiado;
        std::optional<std::string> pergunta;  // the question's first sentence
    };
    // Today is 2025-03-05 in every case. Calendar days count, not elapsed hours: 18/02 at 23:59:59
    // is 15 days ago although only fourteen and a half have gone by, while 19/02 is 14 and stays
    // below the limit. A date in the future asks nothing, and one that cannot be read counts as no
    // backup at all.
    const std::vector<Caso> casos = {
        {"desligado", 0, true, "", "", std::nullopt},
        {"sem empresas", 15, false, "", "", std::nullopt},
        {"14 dias", 15, true, "2025-02-19T08:00:00", "", std::nullopt},
        {"15 dias", 15, true, "2025-02-18T23:59:59", "", "Seu último backup foi em 18/02/2025 (há 15 dias)."},
        {"no futuro", 7, true, "2025-04-01T00:00:00", "", std::nullopt},
        {"texto inválido", 7, true, "ontem", "", "Você ainda não fez nenhum backup."},
        {"nunca", 30, true, "", "", "Você ainda não fez nenhum backup."},
        {"adiado hoje", 30, true, "", "2025-03-05", std::nullopt},
        {"adiado ontem", 30, true, "", "2025-03-04", "Você ainda não fez nenhum backup."},
    };
    // Fixes only the calendar date; the waiting time is moved separately through `relogio`.
    dorvalen::relogio::Substituto r({}, [] { return meio_dia(2025, 3, 5); });
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Json cfg = c.com_empresa ? config_base() : Json::parse(R"({"empresas":[]})");
        cfg["backup_lembrete_dias"] = c.dias;
        cfg["backup_ultimo"] = c.ultimo;
        cfg["backup_adiado_em"] = c.adiado;
        gravar_config(cfg);
        // The previous window is closed so that the next one reads the configuration just saved
        // and arms its timers anew.
        desmontar();
        dialogos.caixas.clear();
        auto& a = abrir();
        // Stops one millisecond short of the 20 seconds and then completes them, which pins the
        // exact moment of the question.
        relogio.avancar(19999);
        EXPECT_TRUE(caixas_de("sim_nao").empty());
        relogio.avancar(1);
        const auto perguntas = caixas_de("sim_nao");
        ASSERT_EQ(perguntas.size(), c.pergunta ? 1u : 0u);
        if (c.pergunta) {
            EXPECT_EQ(perguntas[0].mensagem,
                      *c.pergunta +
                          "\n\nFazer um backup agora? (as notas e as configurações vão para um arquivo .zip — guarde "
                          "em um pen drive ou na nuvem)");
            // "Não" (the recorder's answer when none is queued) puts it off until tomorrow.
            EXPECT_EQ(a.estado.config.backup_adiado_em, "2025-03-05");
            EXPECT_EQ(config_gravada()["backup_adiado_em"], "2025-03-05");
            EXPECT_NE(log_da_janela(a).find("[Backup] Lembrete adiado — vou avisar de novo amanhã."),
                      std::string::npos);
        }
        // It never asks again in the same run.
        relogio.avancar(10 * 60 * 1000);
        // Holds for the cases without a question too: ten more minutes must not bring one up.
        EXPECT_EQ(caixas_de("sim_nao").size(), perguntas.size());
    }
}

TEST_F(Backups, LembreteEsperaOTourEmPassosDeUmMinuto) {
    gravar_config(config_base());
    auto& a = abrir();
    // Set before the first 20 seconds are over, so the reminder finds the tour running when it
    // fires.
    a.estado.tour_em_curso = true;
    relogio.avancar(20000);
    EXPECT_TRUE(caixas_de("sim_nao").empty());
    relogio.avancar(30000);  // the tour ends 50 s after start
    a.estado.tour_em_curso = false;
    // The end of the tour does not trigger the question. The check made at 20 s set the next one a
    // minute later, at 80 s, and this stops at 79.999 s.
    relogio.avancar(29999);
    EXPECT_TRUE(caixas_de("sim_nao").empty());
    relogio.avancar(1);  // 80 s
    EXPECT_EQ(caixas_de("sim_nao").size(), 1u);
}

TEST_F(Backups, LembreteComSimFazOBackup) {
    gravar_config(config_base());
    auto& a = abrir();
    // "Sim" to the reminder, then "Não" to including the certificates in the backup it starts.
    dialogos.respostas = {true, false};
    dialogos.arquivos = {(fora / "lembrete.zip").string()};
    relogio.avancar(20000);
    EXPECT_TRUE(fs::exists(fora / "lembrete.zip"));
    // Accepting must not also mark the reminder as postponed; only the backup time changes.
    EXPECT_EQ(a.estado.config.backup_adiado_em, "");
    EXPECT_NE(a.estado.config.backup_ultimo, "");
}

TEST_F(Backups, LimpezaEmSegundoPlanoAvisaQuandoLiberaMaisDe1GB) {
    gravar_config(config_base());
    const fs::path pasta = dados / "backups";
    fs::create_directories(pasta);
    for (const char* n : {"antes_atualizacao_v1_20240101_000000.zip", "antes_atualizacao_v1_20240102_000000.zip"}) {
        // resize_file needs a file that exists, so an empty one is created and closed first.
        std::ofstream(pasta / n).close();
        // Extends the file to 25 times 2^30 bytes, which the messages report as 25 GB. On a file
        // system with sparse files the size takes up almost no disk. The ull suffix matters, as
        // the shift would overflow an int.
        fs::resize_file(pasta / n, 25ull << 30);
    }
    auto& a = abrir();
    relogio.avancar(8000);
    // Advancing the fake clock only starts the clean-up; the work ends on its own time, so the
    // event loop is pumped until the message arrives.
    tk_.processar_ate([&] { return !caixas_de("info").empty(); }, 500);
    ASSERT_EQ(caixas_de("info").size(), 1u);
    EXPECT_EQ(caixas_de("info")[0].mensagem,
              "O Dorvalen apagou um backup automático com defeito e liberou 25 GB no disco.\n\nSuas notas e o banco "
              "de dados não foram alterados.");
    relogio.avancar(150);  // the queue drain shows the clean-up's line
    EXPECT_NE(log_da_janela(a).find("[Backup] Removido backup automático antigo/defeituoso: "
                                    "antes_atualizacao_v1_20240101_000000.zip (25.0 GB)"),
              std::string::npos);
    // Both archives have the same size, so size alone does not decide: the newer one stays and
    // only the older is deleted.
    EXPECT_TRUE(fs::exists(pasta / "antes_atualizacao_v1_20240102_000000.zip"));
}

TEST_F(Backups, TelaDepoisDeBackupERestauracao) {
    gravar_config(config_base());
    auto& a = abrir();
    mostrar();
    // In order: no certificates in the backup, then keep the current folder and confirm the
    // restore.
    dialogos.respostas = {false, true, true};
    // The same path twice, first as the destination to save and then as the archive to open.
    dialogos.arquivos = {(fora / "tela.zip").string(), (fora / "tela.zip").string()};
    a.backups->_fazer_backup();
    a.backups->_restaurar_backup();
    EXPECT_EQ(dialogos.caixas.back().tipo, "info");
    EXPECT_TRUE(capturar("janela-backups.png"));
    const std::string m = a.widgets().menus.at("Arquivo");
    tk_(m, "post", 10, 30);
    // Lets Tk draw the posted menu before the picture is taken.
    tk_.atualizar();
    EXPECT_TRUE(capturar("janela-backups-menu.png"));
    // What the picture shows: the menu open, with both backup commands.
    EXPECT_TRUE(tk_.booleano("winfo", "ismapped", m));
    const auto rotulos = rotulos_do_menu(m);
    for (const char* r : {"Fazer backup (.zip)…", "Restaurar backup…", "Lembrete de backup"})
        EXPECT_NE(std::find(rotulos.begin(), rotulos.end(), r), rotulos.end()) << r;
    // Takes the menu down again so that it does not stay open over the window after the test.
    tk_(m, "unpost");
}

}  // namespace

namespace {

// The real choosers hand Tk their options as words, never as a script.
TEST_F(Backups, EscolhedoresDoTkRecebemAsOpcoes) {
    // Replaces the three Tk commands by procedures that store the words they receive in a global
    // variable, one for each command, and answer at once with a path containing a space. No real
    // chooser opens, and the space shows that the result is not split on its way back.
    for (const char* cmd : {"tk_getSaveFile", "tk_getOpenFile", "tk_chooseDirectory"})
        tk_("proc", cmd, "args", std::string("set ::pedido_") + cmd + " $args; return {/x/a b.zip}");
    janela::DialogosTk d(tk_);
    EXPECT_EQ(d.salvar_arquivo({"Salvar backup", "/início", "backup_nfse_1.zip", ".zip", {{"Backup ZIP", "*.zip"}}}),
              "/x/a b.zip");
    // Splitting the stored list gives back the separate words. The file types stay a single word,
    // itself a nested list, which is why they appear with their braces.
    EXPECT_EQ(tk_.dividir(tk_("set", "::pedido_tk_getSaveFile")),
              (visual::Lista{"-parent", ".", "-title", "Salvar backup", "-initialdir", "/início", "-initialfile",
                             "backup_nfse_1.zip", "-defaultextension", ".zip", "-filetypes", "{{Backup ZIP} *.zip}"}));
    // With the initial folder, name and extension left empty, the matching options are omitted
    // altogether instead of being passed with an empty value.
    d.abrir_arquivo({"Selecione o arquivo de backup", "", {{"Backup ZIP", "*.zip"}, {"Todos", "*.*"}}, ""});
    EXPECT_EQ(tk_.dividir(tk_("set", "::pedido_tk_getOpenFile")),
              (visual::Lista{"-parent", ".", "-title", "Selecione o arquivo de backup", "-filetypes",
                             "{{Backup ZIP} *.zip} {Todos *.*}"}));
    // Brackets start a command substitution in a Tcl script and the space would split the word;
    // the path arrives unchanged only because it is passed as one argument.
    d.escolher_pasta_em("Pasta de dados onde restaurar", "/a [b]");
    EXPECT_EQ(tk_.dividir(tk_("set", "::pedido_tk_chooseDirectory")),
              (visual::Lista{"-parent", ".", "-title", "Pasta de dados onde restaurar", "-initialdir", "/a [b]"}));
    // Tk's choosers return an empty string when the user cancels, and this must come out as no
    // value, not as an empty path.
    tk_("proc", "tk_getOpenFile", "args", "return {}");
    EXPECT_FALSE(d.abrir_arquivo({"x", "", {}, ""}));
}

}  // namespace

namespace {

// The part on its own, over a window whose store does not open in the
// restored folder: the restore says so, and the window tries its folder
// again and reloads, in that order, after the restored settings are taken.
TEST_F(Backups, PastaRestauradaQueNaoAbreEAvisada) {
    // A store is opened and closed in the folder once, so that the archive made from it holds a
    // real database.
    fs::create_directories(dados);
    { nfse_core::Armazenamento arm(dados); }
    const fs::path zip = fora / "b.zip";
    Json cfg = config_base();
    cfg["dicas"] = false;
    nfse_core::fazer_backup(dados.string(), cfg, zip.string(), {}, false, {});

    aplicacao::EstadoApp estado = aplicacao::estado_inicial(configuracao::Configuracao{});
    aplicacao::OperacaoRastreada operacao;
    // Stays empty for the whole test, because the opening callback below only records its call.
    // That is how a restored folder that cannot be opened is simulated.
    std::unique_ptr<nfse_core::Armazenamento> arm;
    std::optional<nfse_core::TravaPasta> trava;
    std::vector<std::unique_ptr<visual::Variavel>> vars;
    // Held by pointer so that each variable keeps its address while the vector grows; the part
    // below receives references to them.
    for (int i = 0; i < 7; ++i) vars.push_back(std::make_unique<visual::Variavel>(tk_, ""));
    std::vector<std::string> feito, log;
    aplicacao::AcoesNomeadas<std::function<void()>> acoes{janela::App::NOMES_ACOES()};
    // Built after everything it refers to and therefore destroyed before it. The callbacks that
    // matter write to `feito`, so the order of the window's reactions can be compared in one go.
    janela::Backups parte(janela::JanelaBackups{
        .comum = {tk_, estado, dialogos, relogio, [&](const std::string& l) { log.push_back(l); }},
        .acoes = acoes,
        .operacao = operacao,
        .arm = arm,
        .trava_pasta = trava,
        .variaveis = {*vars[0], *vars[1], *vars[2], *vars[3], *vars[4], *vars[5], *vars[6]},
        .config = [&] { return aplicacao::config_dict(estado); },
        .persistir_config = [] {},
        .abrir_armazenamento = [&] { feito.push_back("abrir:" + estado.config.pasta_dados); },
        .recarregar = [&] { feito.push_back("recarregar"); },
        .agendar_auto = [&] { feito.push_back("agendar_auto"); },
        .refresh_empresas = [&] { feito.push_back("empresas:" + std::to_string(estado.config.empresas.size())); },
        .tour_aberto = [] { return false; },
        .janela = "."});

    const fs::path nova = amb.raiz() / "Nova";
    dialogos.arquivos = {zip.string()};
    dialogos.respostas = {false, true};
    dialogos.pastas = {nova.string()};
    parte._restaurar_backup();

    ASSERT_FALSE(dialogos.caixas.empty());
    EXPECT_EQ(dialogos.caixas.back().tipo, "erro");
    EXPECT_EQ(dialogos.caixas.back().mensagem, "Falha ao restaurar:\nA pasta de dados restaurada não pôde ser aberta.");
    const std::string abrir = "abrir:" + nova.string();
    // The companies are refreshed and the first attempt opens and reloads. As there is still no
    // store the restore fails, and the error path opens and reloads once more. The missing
    // \"agendar_auto\" shows that automatic mode is not scheduled after a failure.
    EXPECT_EQ(feito, (std::vector<std::string>{"empresas:1", abrir, "recarregar", abrir, "recarregar"}));
    // The restored settings stand, the widget variables first among them.
    EXPECT_EQ(estado.config.pasta_dados, nova.string());
    EXPECT_EQ(vars[0]->valor(), nova.string());
    // This variable mirrors the hints setting, switched off in the archive; a variable starts out
    // empty, so the \"0\" can only come from the restore.
    EXPECT_EQ(vars[4]->valor(), "0");
    EXPECT_EQ(estado.senha_mem.at("12345678000195"), "segredo1");
    EXPECT_EQ(log.front(), "Restaurando backup…");
}

}  // namespace
