// A1 files and the holder's identity, against the test PKI.
#include <gtest/gtest.h>

#include <fstream>

#include "base/relogio_costura.hpp"
#include "certificates/certificado.hpp"
#include "certificates/certificado_interno.hpp"
#include "fakes/pki_teste.hpp"
#include "base/relogio.hpp"

using namespace certificado;
using dorvalen::fakes::Autoridade;
using dorvalen::fakes::OutroNome;
using dorvalen::fakes::PedidoCertificado;
using dorvalen::fakes::PkiTeste;
namespace fs = std::filesystem;

namespace {

const PkiTeste& pki() { return PkiTeste::padrao(); }

// Issues a certificate with the given subject for the client key and hands back only the
// certificate. The private key of the issued identity is dropped, because the identity tests read
// names and never sign.
X509Ptr emitir(std::vector<std::pair<std::string, std::string>> sujeito, std::vector<OutroNome> outros = {}) {
    PedidoCertificado p;
    p.sujeito = std::move(sujeito);
    p.outros_nomes = std::move(outros);
    return pki().ca().emitir(p, pki().chave_cliente()).cert;
}

// Turns the outcome of ler_a1 into one string, so a refusal can be compared with EXPECT_EQ. Only
// ErroValor is caught here; an exception of an unrelated type goes on to the test framework and
// fails the test.
std::string erro_valor(const fs::path& arq, const std::string& senha) {
    try {
        ler_a1(arq, senha);
    } catch (const ErroValor& e) {
        // The kind callers decide by; the text must say the same.
        using M = ErroValor::Motivo;
        // A reason outside the two known kinds maps to "outro", so the comparison with what()
        // below and the caller's expected value both show it.
        const std::string motivo = e.motivo() == M::senha             ? "senha"
                                   : e.motivo() == M::sem_certificado ? "sem_certificado"
                                                                      : "outro";
        EXPECT_EQ(motivo, e.what());
        return motivo;
    }
    // Reached only when ler_a1 accepted the file. No test expects this text, so a refusal that did
    // not happen shows up as a mismatch instead of passing unseen.
    return "<nenhum>";
}

}  // namespace

TEST(LerA1, EmpresaECpf) {
    auto d = ler_a1(pki().pfx_empresa, pki().senha);
    // The common name carries name and number joined by a colon, "EMPRESA TESTE
    // LTDA:12345678000195". titular keeps the part before the colon, doc the part after it.
    EXPECT_EQ(d.titular, "EMPRESA TESTE LTDA");
    EXPECT_EQ(d.doc, "12345678000195");
    EXPECT_FALSE(d.vencido);
    EXPECT_TRUE(d.tem_chave);
    const auto agora = std::chrono::system_clock::now();
    // The end date is checked as a window, more than 300 and less than 366 days ahead, instead of
    // as an exact instant. A start date read by mistake, or a wrong time unit, would fall outside
    // it.
    EXPECT_GT(d.validade, agora + std::chrono::hours(24 * 300));
    EXPECT_LT(d.validade, agora + std::chrono::hours(24 * 366));

    auto p = ler_a1(pki().pfx_cpf, pki().senha);
    EXPECT_EQ(p.titular, "FULANO DE TAL");
    EXPECT_EQ(p.doc, "12345678909");

    // A company whose CNPJ has letters: the holder's CNPJ keeps them.
    auto l = ler_a1(pki().pfx_empresa_letras, pki().senha);
    EXPECT_EQ(l.titular, "EMPRESA LETRAS LTDA");
    EXPECT_EQ(l.doc, "12ABC34501DE35");

    // Expiry is a flag and not a refusal: the file still opens, and the holder's number is read as
    // for a valid certificate.
    auto v = ler_a1(pki().pfx_vencido, pki().senha);
    EXPECT_TRUE(v.vencido);
    EXPECT_EQ(v.doc, "12345678000195");
}

TEST(LerA1, FormatosESenhas) {
    // Old RC2/3DES encryption (needs the legacy provider), no password at all,
    // and a password with accented letters given as UTF-8.
    EXPECT_EQ(ler_a1(pki().pfx_legado, pki().senha).doc, "12345678000195");
    EXPECT_EQ(ler_a1(pki().pfx_sem_senha, "").doc, "12345678000195");
    EXPECT_EQ(ler_a1(pki().pfx_acentos, "ção123").doc, "12345678000195");
    // The same word without its accents is a different password. Nothing is folded or stripped on
    // the way to the decryption.
    EXPECT_EQ(erro_valor(pki().pfx_acentos, "cao123"), "senha");
}

TEST(LerA1, RecusasComCodigos) {
    EXPECT_EQ(erro_valor(pki().pfx_empresa, "errada"), "senha");
    EXPECT_EQ(erro_valor(pki().pfx_empresa, ""), "senha");  // empty password for a protected file
    EXPECT_EQ(erro_valor(pki().pfx_legado, "errada"), "senha");
    // Content that is no PFX at all gives the same reason as a wrong password, so a caller that
    // receives "senha" cannot conclude that the file itself is well formed.
    EXPECT_EQ(erro_valor(pki().nao_pfx, ""), "senha");
    // The password is right and the file opens, but it holds only a key. This is the one refusal
    // in this test with a reason other than "senha".
    EXPECT_EQ(erro_valor(pki().pfx_so_chave, pki().senha), "sem_certificado");

    // A truncated file and an empty one.
    std::ifstream in(pki().pfx_empresa, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const fs::path cortado = pki().pasta / "cortado.pfx", vazio = pki().pasta / "vazio.pfx";
    // The stream is a temporary, destroyed at the end of the statement. The half file is therefore
    // flushed and closed before ler_a1 opens it below.
    std::ofstream(cortado, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(vazio, std::ios::binary).flush();
    EXPECT_EQ(erro_valor(cortado, pki().senha), "senha");
    EXPECT_EQ(erro_valor(vazio, pki().senha), "senha");
    const fs::path enorme = pki().pasta / "enorme.pfx";  // far larger than any certificate
    std::ofstream(enorme, std::ios::binary).flush();
    // 17u << 20 is 17 × 1,048,576 = 17,825,792 bytes. resize_file extends the empty file to that
    // size without the test having to build the content in memory.
    fs::resize_file(enorme, 17u << 20);
    EXPECT_EQ(erro_valor(enorme, pki().senha), "senha");
    fs::remove(enorme);

    // A certificate without its key opens, and says so.
    auto sem = ler_a1(pki().pfx_sem_chave, pki().senha);
    // A missing key is reported in tem_chave while the holder is still read; a missing
    // certificate, as above, is an error. Code that wants to sign has to look at tem_chave first.
    EXPECT_EQ(sem.titular, "EMPRESA TESTE LTDA");
    EXPECT_FALSE(sem.tem_chave);
}

TEST(LerA1, ErrosDoArquivo) {
    struct Caso {
        fs::path caminho;
        std::errc codigo;
        const char* inicio;
    };
    const Caso casos[] = {
        {pki().pasta / "nao-existe.pfx", std::errc::no_such_file_or_directory, "Arquivo do certificado não encontrado: "},
        {pki().pasta, std::errc::is_a_directory, "O caminho do certificado é uma pasta"},
    };
    // Each case must throw ErroSistema. ADD_FAILURE records a case that returned normally and lets
    // the loop go on, where FAIL would leave the test and skip the remaining path.
    for (const auto& c : casos) {
        try {
            ler_a1(c.caminho, "x");
            ADD_FAILURE() << c.caminho;
        } catch (const ErroSistema& e) {
            EXPECT_EQ(e.codigo(), c.codigo);
            // rfind with position 0 can match only at the very start, so this is a prefix test: 0
            // when the text begins with inicio, npos otherwise. What follows the prefix is left
            // free.
            EXPECT_EQ(std::string(e.what()).rfind(c.inicio, 0), 0u) << e.what();
        }
    }
    // The message is left blank here, so the answer can come only from the error code.
    EXPECT_TRUE(ErroSistema(std::make_error_code(std::errc::no_such_file_or_directory), "").nao_encontrado());
}

TEST(LerA1, VencimentoPeloRelogio) {
    // Read once under the real clock to learn the exact not-after, from which both replaced clocks
    // below are set.
    auto d = ler_a1(pki().pfx_empresa, pki().senha);
    // One second after not-after: expired; at not-after exactly: not yet.
    {
        // Each replaced clock lives in its own block, so the two never overlap and the rest of the
        // test runs after both are gone. If validade were 12:00:00, a clock at 12:00:01 gives
        // expired and one at 12:00:00 does not, which makes the comparison strict.
        dorvalen::relogio::Substituto s({}, [&] { return d.validade + std::chrono::seconds(1); });
        EXPECT_TRUE(ler_a1(pki().pfx_empresa, pki().senha).vencido);
    }
    {
        dorvalen::relogio::Substituto s({}, [&] { return d.validade; });
        EXPECT_FALSE(ler_a1(pki().pfx_empresa, pki().senha).vencido);
    }
    // A certificate not valid yet is not reported.
    PedidoCertificado futuro = pki().pedido_empresa();
    // The start lies ten days ahead. vencido speaks only of the end date, so it stays false
    // although the certificate cannot be used yet.
    futuro.inicio = std::chrono::system_clock::now() + std::chrono::hours(24 * 10);
    auto id = pki().ca().emitir(futuro, pki().chave_cliente());
    auto arq = pki().gravar_pfx("futuro.pfx", id.cert.get(), id.chave.get(), "x");
    EXPECT_FALSE(ler_a1(arq, "x").vencido);
}

TEST(Identidade, DocumentoPeloNomeComum) {
    // This number appears in none of the common names below, so the result tells which source was
    // used: the name or the extension.
    const std::string cnpj_ext = "11222333000181";
    const std::vector<OutroNome> ext = {{dorvalen::fakes::OID_CNPJ, cnpj_ext}};
    struct Caso {
        std::string cn;
        std::string doc;
    };
    // The text after the last colon counts when, without trailing blanks, it is exactly 11 digits
    // or a 14-character CNPJ; otherwise the extension decides. "A:B:12345678000195" shows that an
    // earlier colon does no harm, and "12abc34501de35" comes back in capitals.
    const Caso casos[] = {
        {"EMPRESA X LTDA:12345678000195", "12345678000195"},
        {"JOSÉ DA SILVA:12345678909  ", "12345678909"},     // a CPF, trailing blanks
        {"X:123456789012", cnpj_ext},                       // 12 digits: no match, extension
        {"X:1234567890123", cnpj_ext},                      // 13
        {"X:123456789012345", cnpj_ext},                    // 15
        {"SEM DOIS PONTOS 12345678000195", cnpj_ext},       // no colon
        {"A:B:12345678000195", "12345678000195"},
        // A CNPJ with letters, in the case it was written; its check digits
        // are not the certificate's to judge.
        {"EMPRESA LETRAS LTDA:12ABC34501DE35", "12ABC34501DE35"},
        {"empresa letras ltda:12abc34501de35 ", "12ABC34501DE35"},
        {"X:12ABC34501DE99", "12ABC34501DE99"},
        {"X:12ABC34501DEF5", cnpj_ext},                     // a letter among the check digits
        {"X:12ABC34501DE3", cnpj_ext},                      // 13 characters
        {"X:ABCDEFGHIJK", cnpj_ext},                        // 11 letters are no CPF
        {"X:12.ABC.345/01DE-35", cnpj_ext},                 // masked: no match, as for a numeric one
    };
    for (const auto& c : casos) {
        auto cert = emitir({{"C", "BR"}, {"CN", c.cn}}, ext);
        EXPECT_EQ(doc_do_certificado(cert.get()), c.doc) << c.cn;
        // _cn returns the name whole, with its trailing blanks and the part after the colon.
        // Trimming and cutting belong to the functions that use it.
        EXPECT_EQ(_cn(cert.get()), c.cn);
    }
    // No common name: no document at all, even with the extension; the name is
    // the RFC 4514 subject with its accents.
    auto sem_cn = emitir({{"C", "BR"}, {"O", "Associação: Ação"}, {"OU", "a,b"}}, ext);
    EXPECT_EQ(doc_do_certificado(sem_cn.get()), "");
    // RFC 4514 text runs from the last component to the first, so C, O, OU as issued reads OU, O,
    // C. The comma inside the OU value gets a backslash, so it cannot be taken for a separator.
    EXPECT_EQ(_cn(sem_cn.get()), "OU=a\\,b,O=Associação: Ação,C=BR");
    // The extension is present and readable, so the empty document above comes from the missing
    // common name and not from missing data.
    EXPECT_EQ(_doc_da_extensao(sem_cn.get()), cnpj_ext);

    // ler_a1 cuts the RFC 4514 text like a common name.
    PedidoCertificado so_o;
    so_o.sujeito = {{"C", "BR"}, {"O", "Associação: Ação"}};
    auto id = pki().ca().emitir(so_o, pki().chave_cliente());
    auto arq = pki().gravar_pfx("sem_cn.pfx", id.cert.get(), id.chave.get(), "x");
    // The whole text is "O=Associação: Ação,C=BR". The cut falls at the colon inside the
    // organization's name, so the rest of the name and the country are lost from titular.
    EXPECT_EQ(ler_a1(arq, "x").titular, "O=Associação");
}

TEST(Identidade, OutrosNomesIcpBrasil) {
    using dorvalen::fakes::OID_CNPJ;
    using dorvalen::fakes::OID_PESSOA_FISICA;
    // The adjacent literals join into 30 digits: 8 of birth date, 11 of CPF, 11 of NIS. The CPF is
    // the 11 digits after the first 8.
    const std::string pf = "01021990" "98765432100" "12345678901";  // birth, CPF, NIS
    struct Caso {
        const char* nome;
        std::vector<OutroNome> outros;
        std::string doc;
    };
    // A CNPJ wins over a CPF in either order, and the last of two equal OIDs wins. A CPF needs 8 +
    // 11 = 19 digits: 18 give nothing. Punctuation and other text around the digits are skipped.
    // Check digits matter here, unlike in the common name: "X 12ABC34501DE99" is passed over in
    // favour of the CPF.
    const Caso casos[] = {
        {"cnpj", {{OID_CNPJ, "11222333000181"}}, "11222333000181"},
        {"cpf antes do cnpj", {{OID_PESSOA_FISICA, pf}, {OID_CNPJ, "11222333000181"}}, "11222333000181"},
        {"cnpj sem 14 digitos cai no cpf", {{OID_CNPJ, "1122233"}, {OID_PESSOA_FISICA, pf}}, "98765432100"},
        {"cpf com 18 digitos", {{OID_PESSOA_FISICA, "010219909876543210"}}, ""},
        {"cpf com 19 digitos", {{OID_PESSOA_FISICA, "0102199098765432100"}}, "98765432100"},
        {"digitos entre outros bytes", {{OID_CNPJ, "CNPJ 11.222.333/0001-81", V_ASN1_UTF8STRING}}, "11222333000181"},
        {"cnpj com letras", {{OID_CNPJ, "12ABC34501DE35"}}, "12ABC34501DE35"},
        {"cnpj com letras imprimivel", {{OID_CNPJ, "12ABC34501DE35", V_ASN1_PRINTABLESTRING}}, "12ABC34501DE35"},
        {"cnpj com letras minusculas e mascara", {{OID_CNPJ, "12.abc.345/01de-35", V_ASN1_UTF8STRING}},
         "12ABC34501DE35"},
        {"cnpj com letras entre outros bytes", {{OID_CNPJ, "CNPJ: 12ABC34501DE35", V_ASN1_UTF8STRING}},
         "12ABC34501DE35"},
        {"cnpj com letras antes do cpf", {{OID_CNPJ, "12ABC34501DE35"}, {OID_PESSOA_FISICA, pf}}, "12ABC34501DE35"},
        {"letras sem cnpj valido cai no cpf", {{OID_CNPJ, "X 12ABC34501DE99"}, {OID_PESSOA_FISICA, pf}},
         "98765432100"},
        {"texto imprimivel", {{OID_PESSOA_FISICA, pf, V_ASN1_PRINTABLESTRING}}, "98765432100"},
        {"o ultimo de dois iguais vale", {{OID_CNPJ, "11111111111111"}, {OID_CNPJ, "22222222222222"}}, "22222222222222"},
        {"outro oid", {{"2.16.76.1.3.4", "11222333000181"}}, ""},
        {"sem extensao", {}, ""},
    };
    for (const auto& c : casos) {
        // The name has no colon, so doc_do_certificado has to fall back to the extension, and both
        // functions must give the same answer.
        auto cert = emitir({{"CN", "SEM DOCUMENTO NO NOME"}}, c.outros);
        EXPECT_EQ(_doc_da_extensao(cert.get()), c.doc) << c.nome;
        EXPECT_EQ(doc_do_certificado(cert.get()), c.doc) << c.nome;
    }
    // The 55-byte 2.16.76.1.3.1 value: its DER length byte 0x37 is '7' and must not count.
    auto data = ler_a1(pki().pfx_cpf, pki().senha);
    // Counting that '7' would move the 11-digit window back by one, so the result would begin with
    // the last digit of the birth date.
    EXPECT_EQ(data.doc, "12345678909");
}

TEST(Identidade, CarregarPfx) {
    auto c = _carregar_pfx(configuracao::Empresa::carregar({{"pfx", pki().pfx_empresa.string()}, {"senha", pki().senha}}));
    ASSERT_TRUE(c.chave && c.cert);
    // Returns 1 only when the private key belongs to the certificate's public key, so both came
    // out of the file as a pair.
    EXPECT_EQ(X509_check_private_key(c.cert.get(), c.chave.get()), 1);
    EXPECT_EQ(c.cadeia.size(), 1u);  // the root travels in the file
    EXPECT_NO_THROW(_carregar_pfx(configuracao::Empresa::carregar({{"pfx", pki().pfx_sem_senha.string()}})));
    EXPECT_THROW(_carregar_pfx(configuracao::Empresa::carregar({{"pfx", pki().pfx_empresa.string()}, {"senha", "x"}})), ErroValor);
    // A company with no file configured is a wrong value, ErroValor. A configured path that leads
    // nowhere is a failure of the system, ErroSistema. Callers can tell the two apart by type.
    EXPECT_THROW(_carregar_pfx(configuracao::Empresa{}), ErroValor);
    EXPECT_THROW(_carregar_pfx(configuracao::Empresa::carregar({{"pfx", (pki().pasta / "nada.pfx").string()}})), ErroSistema);
    // A key-only file does not throw here: the result simply has a null cert. ler_a1 refuses the
    // same file with sem_certificado, so whoever calls _carregar_pfx directly must check cert
    // before using it.
    EXPECT_FALSE(_carregar_pfx(configuracao::Empresa::carregar({{"pfx", pki().pfx_so_chave.string()}, {"senha", pki().senha}})).cert);
}
