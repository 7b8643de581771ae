// The mailbox import against a real dovecot on 127.0.0.1: the account derived
// from the sending one, the read-only conversation (no flag ever changes),
// the MIME and ZIP walk with its bounds, the seen list and the summary line,
// and the worded failures.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>
#include <sstream>

#include <zip.h>

#include "email/apoio.hpp"
#include "email/imap.hpp"
#include "email/imap_costura.hpp"
#include "email/imap_interno.hpp"
#include "email/leitura_email.hpp"
#include "email/leitura_email_interno.hpp"
#include "fakes/servidor_imap.hpp"
#include "fakes/servidor_roteirizado.hpp"
#include "store/armazenamento.hpp"

namespace {

using namespace teste_email;
using dorvalen::fakes::ServidorImap;
using namespace leitor_email;

const std::string CNPJ = CNPJ_DESTINO;

std::string zip_de(const std::vector<std::pair<std::string, std::string>>& membros, const std::string& senha = "") {
    PastaTemp t;
    const fs::path p = t.caminho / "a.zip";
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    std::vector<std::string> guarda(membros.size());
    for (std::size_t i = 0; i < membros.size(); ++i) {
        guarda[i] = membros[i].second;
        zip_source_t* s = zip_source_buffer(z, guarda[i].data(), guarda[i].size(), 0);
        const zip_int64_t idx = zip_file_add(z, membros[i].first.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (!senha.empty()) zip_file_set_encryption(z, static_cast<zip_uint64_t>(idx), ZIP_EM_AES_256, senha.c_str());
    }
    zip_close(z);
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(ContaImap, DerivadaDaContaDeEnvio) {
    struct Caso {
        std::string preset, host, usuario, remetente, host_esperado, usuario_esperado;
    };
    const std::vector<Caso> casos{
        {"", "", "", "", "", ""},
        {"Gmail", "smtp.outro.com.br", "u", "", "imap.gmail.com", "u"},
        {"Outro", "  SMTP.GMAIL.COM ", "", "r@x", "imap.gmail.com", "r@x"},
        {"Outro", "smtp.office365.com", "u", "", "outlook.office365.com", "u"},
        {"", "email-ssl.com.br", "u", "", "email-ssl.com.br", "u"},
        {"Outro", "SMTP.smtp.Exemplo.com", "u", "", "imap.smtp.exemplo.com", "u"},
        {"", "smtps.exemplo.com", "u", "", "imaps.exemplo.com", "u"},
        {"", "Mail.Exemplo.com", "u", "", "mail.exemplo.com", "u"},
    };
    for (const Caso& c : casos) {
        configuracao::ConfigSmtp s;
        s.preset = c.preset;
        s.host = c.host;
        s.usuario = c.usuario;
        s.remetente = c.remetente;
        s.senha = " x ";
        s.porta = 587;
        const ConfigImap i = imap_de_smtp(s);
        EXPECT_EQ(i.host, c.host_esperado) << c.host;
        EXPECT_EQ(i.usuario, c.usuario_esperado) << c.host;
        EXPECT_EQ(i.porta, 993) << c.host;
        EXPECT_EQ(i.senha, " x ");
    }
    EXPECT_EQ(imap_de_smtp(std::nullopt).host, "");
}

TEST(ContaImap, ValidacaoEDatas) {
    const std::string falta_login = "Informe usuário e senha (no Gmail/Outlook, uma senha de app).";
    struct Caso {
        ConfigImap cfg;
        std::optional<std::string> esperado;
    };
    const std::vector<Caso> casos{
        {{"", 993, "", ""}, "Informe o servidor IMAP."},
        {{"  ", 993, "u", "s"}, "Informe o servidor IMAP."},
        {{"h", 993, "u", ""}, falta_login},
        {{"h", 993, "", "s"}, falta_login},
        {{"h", "abc", "u", "s"}, "Porta IMAP inválida."},
        {{"h", nullptr, "u", "s"}, std::nullopt},
        {{"h", "", "u", "s"}, std::nullopt},
        {{"h", 0, "u", "s"}, std::nullopt},
        {{"h", " 143 ", " ", " "}, std::nullopt},
    };
    for (const Caso& c : casos) EXPECT_EQ(_validar(c.cfg), c.esperado) << c.cfg.host << " " << c.cfg.porta.dump();
    EXPECT_EQ(_validar(std::nullopt), "Informe o servidor IMAP.");
    EXPECT_EQ(_data_imap(2026, 3, 5), "05-Mar-2026");
    EXPECT_EQ(_data_imap(2025, 1, 1), "01-Jan-2025");
    EXPECT_EQ(_data_imap(2025, 12, 31), "31-Dec-2025");
}

TEST(ContaImap, TraducaoDasFalhas) {
    using transporte_email::FalhaEmail;
    using transporte_email::TipoFalha;
    const ConfigImap cfg{" imap.x ", 993, "u", "s"};
    struct Caso {
        std::function<void()> lanca;
        std::string esperado;
    };
    const std::string senha = "Usuário ou senha recusados. No Gmail/Outlook use uma 'senha de app' (não a senha "
                              "normal) e confirme que o IMAP está ativado na conta.";
    const std::vector<Caso> casos{
        {[] { throw ErroImap("LOGIN NO [AUTHENTICATIONFAILED] Authentication failed.", TipoErroImap::login_recusado); },
         senha},
        {[] { throw ErroImap("LOGIN recusado: invalid", TipoErroImap::login_recusado); }, senha},
        // Decided by the kind, never by words in the text.
        {[] { throw ErroImap("conexão perdida durante o LOGIN: Connection reset", TipoErroImap::conexao_perdida); },
         "A conexão com  imap.x  caiu no meio da conversa (conexão perdida durante o LOGIN: Connection reset). "
         "Verifique a internet e tente de novo."},
        {[] { throw ErroImap("[AUTH] login credentials"); }, "O servidor IMAP recusou o comando: [AUTH] login credentials"},
        {[] { throw ErroImap("Mailbox doesn't exist"); }, "O servidor IMAP recusou o comando: Mailbox doesn't exist"},
        {[] { throw FalhaEmail(TipoFalha::nome_nao_encontrado, "x"); },
         "Servidor ' imap.x ' não encontrado. Confira o endereço e a internet."},
        {[] { throw FalhaEmail(TipoFalha::tempo_esgotado, "x"); },
         "Tempo esgotado ao falar com  imap.x . Verifique a internet e a porta."},
        {[] { throw FalhaEmail(TipoFalha::recusada, "x"); },
         "Conexão recusada pelo servidor. Confira a porta (normalmente 993)."},
        {[] { throw FalhaEmail(TipoFalha::tls, "x"); },
         "Falha na conexão segura (SSL/TLS). Confira o servidor e a porta 993."},
        {[] { throw ErroValorImap("Informe o servidor IMAP."); },
         "Erro de conexão com  imap.x : Informe o servidor IMAP."},
    };
    for (const Caso& c : casos) {
        try {
            c.lanca();
            ADD_FAILURE() << "o caso não lançou: " << c.esperado;
        } catch (const std::exception& e) {
            EXPECT_EQ(_traduz_erro(e, cfg), c.esperado);
        }
    }
    EXPECT_EQ(_traduz_erro(FalhaEmail(TipoFalha::nome_nao_encontrado, "x"), std::nullopt),
              "Servidor '' não encontrado. Confira o endereço e a internet.");
}

TEST(Anexos, ReconhecimentoENomes) {
    struct Caso {
        std::string dados;
        bool fiscal;
    };
    const std::string longo = "<a>" + std::string(200000, 'x') + "<nfeProc/>";
    std::string utf16;
    for (char ch : std::string("<nfeProc/>")) utf16 += std::string{ch, '\0'};
    const std::vector<Caso> casos{
        {"<NFEPROC>", true},          {"<x xmlns=\"http://www.sped.fazenda.gov.br/nfse\"/>", true},
        {"nfse sem tag", false},      {longo, false},
        {utf16, false},               {"<outra/>", false},
        {"<\xff\xfenfe>", true},     {"<CompNfse/>", true},
        {"<n\xc3\xa3o/><nfe>", true}, {"", false},
    };
    for (const Caso& c : casos) EXPECT_EQ(_e_xml_fiscal(c.dados), c.fiscal) << c.dados.substr(0, 40);
    const std::vector<std::pair<std::string, std::string>> nomes{
        {"lote/2024/NFe1.XML", "NFe1"},      {"anexo.xml", "anexo"},
        {"###.xml", "anexo"},                {"C:\\Users\\fulano\\Nota Fiscal nº 123.xml", "Nota_Fiscal_n_123"},
        {"..oculto", "oculto"},              {std::string(100, 'a') + ".xml", std::string(80, 'a')},
        {"semextensao", "semextensao"},      {"a.b.xml", "a.b"},
    };
    for (const auto& [nome, radical] : nomes) EXPECT_EQ(_radical_seguro(nome), radical) << nome;
    EXPECT_EQ(_nome_seguro(""), "");
}

TEST(Anexos, PartesEArquivosZip) {
    const std::string x = nfe(1);
    const std::string zip = zip_de({{"pasta/", ""}, {"lote/NOTA.XML", x}, {"leia.txt", "x"}, {"dentro.zip", "PK"}});
    const std::string encaminhada = "Content-Type: message/rfc822\r\n\r\nSubject: fw\r\nMIME-Version: 1.0\r\n"
                                    "Content-Type: multipart/mixed; boundary=\"B2\"\r\n\r\n--B2\r\nContent-Type: "
                                    "application/octet-stream; name=\"interna.xml\"\r\nContent-Transfer-Encoding: "
                                    "base64\r\n\r\n" + b64(x) + "--B2--\r\n";
    std::string m = mensagem("<m@x>", {
                                          {"application/octet-stream", "filename=\"notas.ZIP\"", zip},
                                          {"application/zip", "filename=\"z.xml\"", x},
                                          {"text/xml", "", x},
                                          {"text/xml", "filename=\"nota.txt\"", x},
                                          {"application/octet-stream", "filename=\"falso.zip\"", "nada"},
                                          {"application/octet-stream",
                                           "filename*=utf-8''Nota%20fiscal%20n%C2%BA%207.xml", x},
                                          {"application/octet-stream", "filename=\"=?utf-8?B?" +
                                           transporte_email::base64("Ação.xml") + "?=\"", x},
                                      });
    m.insert(m.rfind("--LIMITE--"), "--LIMITE\r\n" + encaminhada);
    const Mensagem msg(m);
    std::vector<std::string> vistos, logs;
    _anexos(msg, [&](const std::string& l) { logs.push_back(l); },
            [&](const std::string& n, const std::string& d) {
                vistos.push_back(n);
                EXPECT_EQ(d, x) << n;
            });
    EXPECT_EQ(vistos, (std::vector<std::string>{"lote/NOTA.XML", "z.xml", "anexo.xml", "Nota fiscal nº 7.xml",
                                                "Ação.xml", "interna.xml"}));
    EXPECT_TRUE(logs.empty());
}

TEST(Anexos, LimitesDoZip) {
    std::vector<std::pair<std::string, std::string>> muitos;
    for (int i = 0; i < 150; ++i) muitos.push_back({"d" + std::to_string(i) + "/", ""});
    for (int i = 0; i < 100; ++i) muitos.push_back({"n" + std::to_string(i) + ".xml", nfe(i)});
    int n = 0;
    std::vector<std::string> logs;
    const dorvalen::FuncaoLog log = [&](const std::string& l) { logs.push_back(l); };
    _xmls_do_zip(zip_de(muitos), log, [&](const std::string&, const std::string&) { ++n; });
    EXPECT_EQ(n, 50);
    // A bomb: a member that inflates past the limit is logged and skipped;
    // one of exactly the limit passes.
    n = 0;
    _xmls_do_zip(zip_de({{"bomba.xml", std::string(MAX_XML + 1, ' ')}, {"cheio.xml", std::string(MAX_XML, ' ')}}),
                 log, [&](const std::string& nome, const std::string& d) {
                     ++n;
                     EXPECT_EQ(nome, "cheio.xml");
                     EXPECT_EQ(d.size(), MAX_XML);
                 });
    EXPECT_EQ(n, 1);
    EXPECT_EQ(logs, (std::vector<std::string>{"[E-mail entrada] bomba.xml ignorado (maior que 20 MB descompactado)."}));
    // A member that cannot be read ends the walk with a failure, after the ones before it.
    const std::string cifrado = zip_de({{"a.xml", nfe(1)}, {"b.xml", nfe(2)}}, "segredo");
    EXPECT_THROW(_xmls_do_zip(cifrado, log, [](const std::string&, const std::string&) {}), std::exception);
    n = 0;
    _xmls_do_zip("PK nao e zip", log, [&](const std::string&, const std::string&) { ++n; });
    EXPECT_EQ(n, 0);
}

// A ZIP whose central directory lists `n` members that all point at one
// deflated blob of `tamanho` bytes (each member would inflate it again).
std::string zip_sobreposto(int n, std::size_t tamanho) {
    const std::string bruto(tamanho, '<');
    std::string comp(compressBound(static_cast<uLong>(tamanho)) + 16, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bruto.data()));
    z.avail_in = static_cast<uInt>(bruto.size());
    z.next_out = reinterpret_cast<Bytef*>(comp.data());
    z.avail_out = static_cast<uInt>(comp.size());
    deflate(&z, Z_FINISH);
    comp.resize(z.total_out);
    deflateEnd(&z);
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bruto.data()),
                                                      static_cast<uInt>(bruto.size())));
    std::string out;
    const auto u16 = [&](std::uint32_t v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8 & 0xFF); };
    const auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    const auto cabecalho = [&](std::uint32_t assinatura, bool central) {
        u32(assinatura);
        if (central) u16(20);
        for (std::uint32_t v : {20u, 0u, 8u, 0u, 0u}) u16(v);
        u32(crc);
        u32(static_cast<std::uint32_t>(comp.size()));
        u32(static_cast<std::uint32_t>(tamanho));
    };
    cabecalho(0x04034b50, false);
    u16(5);
    u16(0);
    out += "a.xml" + comp;
    const auto inicio_cd = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < n; ++i) {
        const std::string nome = "m" + std::to_string(1000 + i) + ".xml";
        cabecalho(0x02014b50, true);
        for (std::uint32_t v : {static_cast<std::uint32_t>(nome.size()), 0u, 0u, 0u, 0u}) u16(v);
        u32(0);
        u32(0);  // every member's data at offset 0
        out += nome;
    }
    const auto tam_cd = static_cast<std::uint32_t>(out.size()) - inicio_cd;
    u32(0x06054b50);
    for (std::uint32_t v : {0u, 0u, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n)}) u16(v);
    u32(tam_cd);
    u32(inicio_cd);
    u16(0);
    return out;
}

// Members whose data overlap another's are refused (a 50-entry ZIP over one
// blob inflates nothing), and inflating stops once the message's budget is
// spent, with a line naming where.
TEST(Anexos, ZipSobrepostoEOrcamentoDeDescompactacao) {
    std::vector<std::string> logs;
    const dorvalen::FuncaoLog log = [&](const std::string& l) { logs.push_back(l); };
    int n = 0;
    _xmls_do_zip(zip_sobreposto(50, 200000), log, [&](const std::string&, const std::string&) { ++n; });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(logs, (std::vector<std::string>{"[E-mail entrada] 50 arquivo(s) do ZIP ignorado(s): os dados se "
                                              "sobrepõem aos de outro arquivo do mesmo ZIP."}));
    EXPECT_EQ(_membros_sobrepostos(zip_de({{"a.xml", nfe(1)}, {"b.xml", nfe(2)}})), (std::vector<bool>{false, false}));

    logs.clear();
    std::vector<std::pair<std::string, std::string>> membros;
    for (int i = 0; i < 5; ++i) membros.push_back({"n" + std::to_string(i) + ".xml", std::string(40000, 'a' + i)});
    OrcamentoZip orcamento{100000, 1000000};
    n = 0;
    _xmls_do_zip(zip_de(membros), log, [&](const std::string&, const std::string&) { ++n; }, orcamento);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(logs, (std::vector<std::string>{"[E-mail entrada] n2.xml e o resto do ZIP não foram lidos: limite de "
                                              "descompactação atingido (64 MB por mensagem, 512 MB por execução)."}));
    EXPECT_LE(orcamento.mensagem, 100000u - 80000u);
    EXPECT_EQ(orcamento.execucao, 1000000u - (100000u - orcamento.mensagem));
}

// The bounds of one answer: bytes in all and literals, each closing the
// connection when passed (the rest is never taken for the next answer).
TEST(ContaImap, RespostaLimitadaEmBytesELiterais) {
    struct Fonte : FonteImap {
        std::string resto;
        bool fechada = false;
        std::string ler_linha(std::size_t) override {
            const std::size_t fim = resto.find("\r\n");
            if (fim == std::string::npos) throw transporte_email::FalhaEmail(transporte_email::TipoFalha::fim_de_dados, "fim");
            std::string l = resto.substr(0, fim);
            resto.erase(0, fim + 2);
            return l;
        }
        std::string ler_bytes(std::size_t n) override {
            std::string b = resto.substr(0, n);
            resto.erase(0, n);
            return b;
        }
        void fechar() override { fechada = true; }
    };
    const auto literais = [](int n, std::size_t tam) {
        std::string s;
        for (int i = 1; i <= n; ++i)
            s += "* " + std::to_string(i) + " FETCH (BODY[] {" + std::to_string(tam) + "}\r\n" + std::string(tam, 'x') + ")\r\n";
        return s + "A0001 OK feito\r\n";
    };
    struct Caso {
        std::string nome, resposta;
        bool passa;
    } casos[] = {
        {"dentro", literais(3, 20), true},
        {"literais demais", literais(4, 1), false},
        {"bytes demais", literais(3, 60), false},
        {"um literal grande demais", literais(1, 11 * 1024), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Fonte f;
        f.resto = c.resposta;
        if (c.passa) {
            const Resposta r = _ler_resposta(f, "A0001", {10 * 1024, 200, 3});
            EXPECT_EQ(r.status, "OK");
            EXPECT_EQ(r.dados.size(), 3u);
            EXPECT_FALSE(f.fechada);
            continue;
        }
        try {
            _ler_resposta(f, "A0001", {10 * 1024, 200, 3});
            ADD_FAILURE() << "aceitou";
        } catch (const ErroImap& e) {
            EXPECT_EQ(e.tipo, TipoErroImap::grande_demais);
            EXPECT_STREQ(e.what(), "o servidor mandou uma resposta grande demais (mais de 0 MB ou de 3 partes)");
        }
        EXPECT_TRUE(f.fechada);
    }
}

class CaixaReal : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& pki = dorvalen::fakes::PkiTeste::padrao();
        ::setenv("DORVALEN_CA_BUNDLE", pki.ca_pem.c_str(), 1);
        opcoes_imap().tempo = std::chrono::milliseconds(5000);
        dados = tmp.caminho / "dados";
        fs::create_directories(dados);
    }
    ConfigImap conta(int porta, const std::string& senha = ServidorImap::SENHA) const {
        return {"127.0.0.1", porta, ServidorImap::USUARIO, senha};
    }
    int importar(const ConfigImap& cfg) {
        logs.clear();
        nfse_core::Armazenamento arm(dados);
        return importar_do_email(cfg, arm, {CNPJ}, dados, 40, [&](const std::string& l) { logs.push_back(l); });
    }
    std::vector<std::string> linhas_com(const std::string& prefixo) const {
        std::vector<std::string> out;
        for (const std::string& l : logs)
            if (l.rfind(prefixo, 0) == 0) out.push_back(l);
        return out;
    }
    std::string vistos_texto() const {
        std::ifstream f(dados / "email_vistos.json", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    PastaTemp tmp;
    fs::path dados;
    std::vector<std::string> logs;
};

TEST_F(CaixaReal, ImportaSemMudarACaixaEUmaSegundaVezNadaENovo) {
    ServidorImap srv(tmp.caminho / "imap");
    const std::string x1 = nfe(1), x2 = nfe(2), x3 = nfe(3);
    const std::string pfx = "0\x82\x01\x00 nao e xml";
    srv.entregar(mensagem("<um@teste>", {{"application/xml", "filename=\"nota um.xml\"", x1},
                                         {"application/x-pkcs12", "filename=\"cert.pfx\"", pfx}}));
    srv.entregar(mensagem("<dois@teste>", {{"application/zip", "filename=\"lote.zip\"",
                                            zip_de({{"2024/n2.xml", x2}, {"bomba.xml", std::string(MAX_XML + 1, '<')}})}}));
    // Same bytes again and no Message-ID: written once, keyed by its SHA-1.
    const std::string sem_id = mensagem("", {{"text/xml", "filename=\"=?utf-8?Q?c=C3=B3pia?=.xml\"", x1}});
    srv.entregar(sem_id);
    // Poison: a fiscal-looking file the store does not take (counted as ignored).
    srv.entregar(mensagem("<veneno@teste>", {{"text/xml", "filename=\"ruim.xml\"", "<nfeProc><NFe>quebrado"}}));
    // Outside the window of 40 days.
    srv.entregar(mensagem("<velha@teste>", {{"text/xml", "filename=\"velha.xml\"", x3}}),
                 std::chrono::system_clock::now() - std::chrono::hours(24 * 60));
    const auto antes = srv.flags();

    EXPECT_EQ(importar(conta(srv.porta)), 2);
    EXPECT_EQ(linhas_com("[E-mail entrada] 4 e-mail(s) novo(s)"),
              (std::vector<std::string>{"[E-mail entrada] 4 e-mail(s) novo(s), 3 XML(s), 2 nota(s) importada(s)."}))
        << ::testing::PrintToString(logs);
    EXPECT_EQ(linhas_com("[E-mail entrada] bomba.xml").size(), 1u);
    EXPECT_EQ(vistos_texto(),
              "[\"<um@teste>\", \"<dois@teste>\", \"sem-id:" + sha1_hex(sem_id) + "\", \"<veneno@teste>\"]");
    EXPECT_EQ(srv.flags(), antes);
    for (const std::string& f : srv.flags()) EXPECT_EQ(f.find('S'), std::string::npos);
    nfse_core::Armazenamento arm(dados);
    EXPECT_EQ(arm.listar_notas().size(), 2u);
    {
        // A second session sees no \Seen either.
        ClienteImap c = _conectar(conta(srv.porta));
        c.comando("EXAMINE INBOX");
        const Resposta r = c.comando("FETCH 1:* (FLAGS)");
        ASSERT_EQ(r.dados.size(), 5u);
        for (const auto& u : r.dados) EXPECT_EQ(u.texto.find("\\Seen"), std::string::npos) << u.texto;
        _fechar(c);
    }

    const auto mtime = fs::last_write_time(dados / "email_vistos.json");
    EXPECT_EQ(importar(conta(srv.porta)), 0);
    EXPECT_EQ(logs, (std::vector<std::string>{"[E-mail entrada] 0 e-mail(s) novo(s), 0 XML(s), 0 nota(s) importada(s)."}));
    EXPECT_EQ(fs::last_write_time(dados / "email_vistos.json"), mtime);
    EXPECT_EQ(arm.listar_notas().size(), 2u);
    EXPECT_EQ(srv.flags(), antes);
}

TEST_F(CaixaReal, FalhasTraduzidas) {
    ServidorImap srv(tmp.caminho / "imap");
    srv.entregar(mensagem("<um@teste>", {{"text/xml", "filename=\"a.xml\"", nfe(1)}}));
    EXPECT_EQ(importar(conta(srv.porta, "errada")), 0);
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "[E-mail entrada] falhou: Usuário ou senha recusados. No Gmail/Outlook use uma 'senha de app' "
                        "(não a senha normal) e confirme que o IMAP está ativado na conta."}));
    EXPECT_FALSE(fs::exists(dados / "email_vistos.json"));
    EXPECT_EQ(importar(ConfigImap{"", 993, "", ""}), 0);
    EXPECT_EQ(logs, (std::vector<std::string>{"[E-mail entrada] falhou: Informe o servidor IMAP."}));
    EXPECT_EQ(testar_imap(conta(srv.porta)).mensagem, "Conexão IMAP com 127.0.0.1 OK. Caixa de entrada acessível.");

    ServidorImap estranho(tmp.caminho / "imap2", {.cert_estrangeiro = true});
    EXPECT_EQ(importar(conta(estranho.porta)), 0);
    // The cause the codes tell, in the words of every side.
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "[E-mail entrada] falhou: Falha na conexão segura (SSL/TLS) com 127.0.0.1: o certificado do "
                        "servidor foi emitido por uma autoridade desconhecida, em que este computador não confia."}));
    const int porta = srv.porta;
    srv.parar();
    EXPECT_EQ(importar(conta(porta)), 0);
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "[E-mail entrada] falhou: Conexão recusada pelo servidor. Confira a porta (normalmente 993)."}));
}

TEST_F(CaixaReal, ServidorSomeNoMeioDaBusca) {
    ServidorImap srv(tmp.caminho / "imap");
    srv.entregar(mensagem("<um@teste>", {{"application/zip", "filename=\"l.zip\"",
                                          zip_de({{"bomba.xml", std::string(MAX_XML + 1, ' ')}, {"n1.xml", nfe(1)}})}}));
    srv.entregar(mensagem("<dois@teste>", {{"text/xml", "filename=\"b.xml\"", nfe(2)}}));
    nfse_core::Armazenamento arm(dados);
    // The bomb's log line comes in the middle of the first message: stop the server there.
    const int n = importar_do_email(conta(srv.porta), arm, {CNPJ}, dados, 40, [&](const std::string& l) {
        logs.push_back(l);
        if (l.find("bomba.xml") != std::string::npos) srv.parar();
    });
    EXPECT_EQ(n, 1);
    EXPECT_EQ(linhas_com("[E-mail entrada] mensagem 2 ignorada: ").size(), 1u) << ::testing::PrintToString(logs);
    EXPECT_EQ(linhas_com("[E-mail entrada] 1 e-mail(s) novo(s), 1 XML(s), 1 nota(s) importada(s).").size(), 1u);
    EXPECT_EQ(vistos_texto(), "[\"<um@teste>\"]");
}

// A hostile server: the answers a test scripts, over TLS on loopback.
namespace roteiro {

using dorvalen::fakes::Canal;

// Answers every command the mailbox reader sends; `fetch_corpo` answers the
// FETCH of one message's body (the tag given), else a plain message.
void sessao(Canal& c, const std::function<void(Canal&, const std::string& n, const std::string& tag)>& fetch_corpo) {
    c.escrever("* OK pronto\r\n");
    for (;;) {
        const std::string linha = c.ler_linha();
        if (c.fechado) return;
        const std::string tag = Canal::tag(linha);
        std::istringstream in(linha);
        std::string t, cmd, n;
        in >> t >> cmd >> n;
        if (cmd == "SEARCH") {
            c.escrever("* SEARCH 1 2\r\n" + tag + " OK SEARCH\r\n");
        } else if (cmd == "FETCH" && linha.find("RFC822.SIZE") != std::string::npos) {
            c.escrever("* " + n + " FETCH (RFC822.SIZE 900)\r\n" + tag + " OK FETCH\r\n");
        } else if (cmd == "FETCH") {
            fetch_corpo(c, n, tag);
        } else if (cmd == "LOGOUT") {
            c.escrever("* BYE\r\n" + tag + " OK LOGOUT\r\n");
            return;
        } else {
            c.escrever(tag + " OK " + cmd + "\r\n");
        }
    }
}

}  // namespace roteiro

// A FETCH answered with more literals than any mailbox sends fails that
// message with its line, on a connection then closed; the next message is
// read over a new connection and imported.
TEST_F(CaixaReal, FetchComLiteraisDemaisFalhaSoAquelaMensagem) {
    const std::string dois = mensagem("<dois@teste>", {{"text/xml", "filename=\"b.xml\"", nfe(2)}});
    dorvalen::fakes::ServidorRoteirizado srv([&](dorvalen::fakes::Canal& canal) {
        roteiro::sessao(canal, [&](dorvalen::fakes::Canal& c, const std::string& n, const std::string& tag) {
            if (n == "1") {
                std::string muitos;
                for (int i = 0; i < 70; ++i) muitos += "* 1 FETCH (BODY[HEADER] {3}\r\nabc)\r\n";
                c.escrever(muitos + tag + " OK FETCH\r\n");
                return;
            }
            c.escrever("* " + n + " FETCH (BODY[] {" + std::to_string(dois.size()) + "}\r\n" + dois + ")\r\n" + tag +
                       " OK FETCH\r\n");
        });
    });
    EXPECT_EQ(importar(conta(srv.porta)), 1);
    EXPECT_EQ(linhas_com("[E-mail entrada] mensagem 1"),
              (std::vector<std::string>{"[E-mail entrada] mensagem 1 ignorada: o servidor mandou uma resposta "
                                        "grande demais (mais de 128 MB ou de 64 partes)"}))
        << ::testing::PrintToString(logs);
    EXPECT_EQ(linhas_com("[E-mail entrada] 1 e-mail(s) novo(s), 1 XML(s), 1 nota(s) importada(s).").size(), 1u);
    EXPECT_EQ(srv.conexoes.load(), 2);
}

// A connection lost while logging in is a lost connection, never a refused
// password, whatever words its text holds.
TEST_F(CaixaReal, ConexaoPerdidaNoLoginNaoEhSenhaRecusada) {
    dorvalen::fakes::ServidorRoteirizado srv([](dorvalen::fakes::Canal& c) {
        c.escrever("* OK pronto\r\n");
        (void)c.ler_linha();  // the LOGIN, announcing the password as a literal: hang up
    });
    EXPECT_EQ(importar(conta(srv.porta, "senha com acentuação")), 0);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].rfind("[E-mail entrada] falhou: A conexão com 127.0.0.1 caiu no meio da conversa (", 0), 0u)
        << logs[0];
    EXPECT_EQ(logs[0].find("senha"), std::string::npos) << logs[0];
}

// An answer out of its place (another command's tag, a continuation nobody
// asked for, a line with no tag) fails that command as the server's fault
// and closes the connection; the next command fails as a lost connection. A
// BAD ends its exchange and keeps the connection: the next command goes,
// with the next tag.
TEST_F(CaixaReal, RespostaForaDoLugarFechaAConexao) {
    struct Caso {
        const char* nome;
        std::string resposta;  // to the EXAMINE; "%" stands for its tag
        std::string erro;
        bool segue;  // the connection stays for the next command
    };
    const std::vector<Caso> casos{
        {"marca de outro comando", "A0009 OK EXAMINE", "resposta inesperada do servidor: A0009 OK EXAMINE", false},
        {"continuação sem pedido", "+ mande", "pedido de continuação inesperado: + mande", false},
        {"linha sem marca", "OK feito", "resposta inesperada do servidor: OK feito", false},
        {"BAD", "% BAD sintaxe", "sintaxe", true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::vector<std::string> marcas;
        {
            dorvalen::fakes::ServidorRoteirizado srv([&](dorvalen::fakes::Canal& k) {
                k.escrever("* OK pronto\r\n");
                for (;;) {
                    const std::string l = k.ler_linha();
                    if (k.fechado) return;
                    const std::string tag = dorvalen::fakes::Canal::tag(l);
                    marcas.push_back(tag);
                    std::string r = tag + " OK feito";
                    if (l.find(" EXAMINE ") != std::string::npos) {
                        r = c.resposta;
                        if (const auto p = r.find('%'); p != std::string::npos) r.replace(p, 1, tag);
                    }
                    k.escrever(r + "\r\n");
                }
            });
            ClienteImap cli = _conectar(conta(srv.porta));
            try {
                cli.comando("EXAMINE INBOX");
                ADD_FAILURE() << "aceitou";
            } catch (const ErroImap& e) {
                EXPECT_EQ(e.tipo, TipoErroImap::protocolo);
                EXPECT_STREQ(e.what(), c.erro.c_str());
            }
            EXPECT_EQ(cli.estado(), c.segue ? ClienteImap::Estado::autenticado : ClienteImap::Estado::encerrado);
            try {
                EXPECT_EQ(cli.comando("SEARCH ALL").status, "OK");
                EXPECT_TRUE(c.segue);
            } catch (const ErroImap& e) {
                EXPECT_FALSE(c.segue) << e.what();
                EXPECT_EQ(e.tipo, TipoErroImap::conexao_perdida);
            }
            _fechar(cli);
            EXPECT_EQ(cli.estado(), ClienteImap::Estado::encerrado);
        }
        // LOGIN, EXAMINE, then SEARCH and LOGOUT when the connection stayed.
        const std::vector<std::string> esperadas =
            c.segue ? std::vector<std::string>{"A0001", "A0002", "A0003", "A0004"} : std::vector<std::string>{"A0001", "A0002"};
        EXPECT_EQ(marcas, esperadas);
    }
}

// A slow, silent or cut mailbox: every step ends within its bound with its
// line (never a piece of another message taken for an answer), the message
// not read stays out of the seen list, and the next run, over a server that
// answers, imports both messages. The test's clock measures the bounds; the
// wait for a silent server is the program's own 30 s.
TEST_F(CaixaReal, ServidorLentoMudoOuCortadoNaoPrendeNemPerde) {
    using namespace std::chrono_literals;
    using dorvalen::fakes::Canal;
    opcoes_imap().tempo = std::chrono::seconds(TIMEOUT);
    const std::string um = mensagem("<um@teste>", {{"text/xml", "filename=\"a.xml\"", nfe(1)}});
    const std::string dois = mensagem("<dois@teste>", {{"text/xml", "filename=\"b.xml\"", nfe(2)}});
    const auto literal = [](const std::string& n, const std::string& m) {
        return "* " + n + " FETCH (BODY[] {" + std::to_string(m.size()) + "}\r\n" + m + ")\r\n";
    };
    const std::string depois = " As demais mensagens ficam para a próxima execução.";
    struct Caso {
        const char* nome;
        // The first connection's answer to the FETCH of message 1's body.
        std::function<void(Canal&, RelogioVirtual&)> fetch;
        std::string linha;  // the run's line about it
        std::chrono::milliseconds minimo, maximo;
        bool saudacao_lenta = false;
    };
    const std::vector<Caso> casos{
        {"saudação a conta-gotas", {},
         "[E-mail entrada] falhou: " + sem_resposta("a saudação do servidor não terminou em 60 s"), 60s, 68s, true},
        {"para no meio do FETCH",
         [&](Canal& c, RelogioVirtual& r) {
             c.escrever(literal("1", um).substr(0, 400));
             r.silenciar();
             c.esperar_fim();
         },
         "[E-mail entrada] mensagem 1 ignorada: " +
             sem_resposta("nada chegou por 30 s durante a resposta ao FETCH") + depois,
         30s, 31s},
        {"cai no meio do FETCH",
         [&](Canal& c, RelogioVirtual&) {
             c.escrever(literal("1", um).substr(0, 400));
             c.fechado = true;  // hangs up
         },
         "[E-mail entrada] mensagem 1 ignorada: A conexão com 127.0.0.1 caiu no meio da conversa (conexão "
         "perdida durante a conversa: o servidor fechou a conexão). Verifique a internet e tente de novo." + depois,
         0s, 1s},
        {"FETCH a conta-gotas",
         [&](Canal& c, RelogioVirtual& r) {
             c.escrever("* 1 FETCH (BODY[] {65536}\r\n");
             gotejar(c, r, "x");
         },
         "[E-mail entrada] mensagem 1 ignorada: " + sem_resposta("a resposta ao FETCH não terminou em 64 s") + depois,
         64s, 72s},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fs::remove_all(dados);
        fs::create_directories(dados);
        RelogioVirtual relogio;
        dorvalen::fakes::ServidorRoteirizado srv([&](Canal& canal) {
            const bool primeira = srv.conexoes.load() == 1;
            if (primeira && c.saudacao_lenta) {
                canal.escrever("* OK ");
                return gotejar(canal, relogio, "x");
            }
            roteiro::sessao(canal, [&](Canal& k, const std::string& n, const std::string& tag) {
                if (primeira && n == "1") return c.fetch(k, relogio);
                k.escrever(literal(n, n == "1" ? um : dois) + tag + " OK FETCH\r\n");
            });
        });
        EXPECT_EQ(importar(conta(srv.porta)), 0);
        EXPECT_EQ(linhas_com("[E-mail entrada] falhou").size() + linhas_com("[E-mail entrada] mensagem").size(), 1u)
            << ::testing::PrintToString(logs);
        EXPECT_NE(std::find(logs.begin(), logs.end(), c.linha), logs.end()) << ::testing::PrintToString(logs);
        for (const std::string& l : logs) EXPECT_EQ(l.find("resposta inesperada"), std::string::npos) << l;
        EXPECT_GE(relogio.decorrido(), c.minimo);
        EXPECT_LE(relogio.decorrido(), c.maximo);
        EXPECT_FALSE(fs::exists(dados / "email_vistos.json"));

        relogio.falar();
        EXPECT_EQ(importar(conta(srv.porta)), 2);
        EXPECT_EQ(linhas_com("[E-mail entrada] 2 e-mail(s) novo(s), 2 XML(s), 2 nota(s) importada(s).").size(), 1u)
            << ::testing::PrintToString(logs);
        EXPECT_EQ(vistos_texto(), "[\"<um@teste>\", \"<dois@teste>\"]");
    }
}

TEST(ListaVistos, LeituraTolerantesECorte) {
    PastaTemp t;
    struct Caso {
        std::string conteudo;
        std::vector<std::string> lido;
    };
    const std::vector<Caso> casos{
        {"{\"a\": 1}", {}}, {"abc", {}}, {"[1, \"x\"]", {"1", "x"}}, {"[\"\xff\"]", {}},
    };
    for (const Caso& c : casos) {
        gravar(t.caminho / "email_vistos.json", c.conteudo);
        EXPECT_EQ(ler_vistos(t.caminho), c.lido) << c.conteudo;
    }
    std::vector<std::string> antigos, novos;
    for (int i = 0; i < 4990; ++i) antigos.push_back("a" + std::to_string(i));
    for (int i = 0; i < 20; ++i) novos.push_back("n" + std::to_string(i));
    fs::remove(t.caminho / "email_vistos.json");
    registrar_vistos(t.caminho, antigos);
    registrar_vistos(t.caminho, novos);
    const auto lista = ler_vistos(t.caminho);
    ASSERT_EQ(lista.size(), 5000u);
    EXPECT_EQ(lista.front(), "a10");
    EXPECT_EQ(lista.back(), "n19");
    registrar_vistos(t.caminho, {"ção"});
    std::ifstream f(t.caminho / "email_vistos.json");
    std::string texto((std::istreambuf_iterator<char>(f)), {});
    EXPECT_NE(texto.find("\"\\u00e7\\u00e3o\"]"), std::string::npos);
    EXPECT_EQ(texto.back(), ']');
}

}  // namespace
