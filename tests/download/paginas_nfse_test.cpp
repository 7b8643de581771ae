// Reading the pages of the NFS-e data environment and the decoding shared by
// both downloads.
#include <gtest/gtest.h>

#include "download/documentos_baixados.hpp"
#include "download/documentos_baixados_interno.hpp"
#include "download/paginas_nfse.hpp"
#include "download/paginas_nfse_interno.hpp"
#include "download/saude_download.hpp"
#include "download/saude_download_interno.hpp"
#include "fakes/servico_falso.hpp"
#include "base/texto.hpp"

using namespace nfse_core;
using dorvalen::fakes::base64;
using dorvalen::fakes::gzip_texto;

TEST(Pega, IgnoraCaixaELaterVariantWins) {
    auto um = Json::parse(R"({"NSU":5})");
    ASSERT_NE(_pega(um, {"nsu", "NSU"}), nullptr);
    EXPECT_EQ(*_pega(um, {"nsu", "NSU"}), 5);
    auto dois = Json::parse(R"({"NSU":1,"nsu":2})");
    EXPECT_EQ(*_pega(dois, {"nsu", "NSU"}), 2);
    auto nulo = Json::parse(R"({"LoteDFe":null})");
    ASSERT_NE(_pega(nulo, {"lotedfe"}), nullptr);
    EXPECT_TRUE(_pega(nulo, {"lotedfe"})->is_null());
    EXPECT_EQ(_pega(Json::parse("[1]"), {"x"}), nullptr);
    EXPECT_EQ(_pega(Json::parse(R"({"a":1})"), {"b"}), nullptr);
    // The first name asked for wins over a later one, whatever the object's order.
    EXPECT_EQ(*_pega(Json::parse(R"({"b":1,"a":2})"), {"a", "b"}), 2);
}

TEST(ExtrairDocumentos, FormasDaPagina) {
    struct Caso {
        const char* pagina;
        const char* esperado;
    } casos[] = {
        {R"([{"NSU":1}])", R"([{"NSU":1}])"},
        {"[]", "[]"},
        {R"({"LoteDFe":null})", "[]"},
        {"{}", "[]"},
        {R"("texto")", "[]"},
        {"42", "[]"},
        {R"({"loteDFe":{"NSU":3}})", R"([{"NSU":3}])"},
        {R"({"lote":[],"documentos":[{"NSU":1}]})", "[]"},
        {R"({"DOCUMENTOS":[{"NSU":7}]})", R"([{"NSU":7}])"},
        {R"({"StatusProcessamento":"X","dfe":[{"NSU":9}]})", R"([{"NSU":9}])"},
        {R"({"LoteDFe":"abc"})", R"("abc")"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(extrair_documentos(Json::parse(c.pagina)), Json::parse(c.esperado)) << c.pagina;
    }
}

TEST(ExtrairXml, Base64DeGzipOuDeTextoPuro) {
    const std::string abc = "abc";
    EXPECT_EQ(extrair_xml(Json{{"ArquivoXml", base64(gzip_texto(abc))}}), "abc");
    EXPECT_EQ(extrair_xml(Json{{"xml", base64(abc)}}), "abc");
    EXPECT_EQ(extrair_xml(Json{{"conteudo", base64(gzip_texto("a") + gzip_texto("b") + std::string(3, '\0'))}}), "ab");
    // Line breaks and blanks inside the Base64 text are skipped.
    std::string b64 = base64(gzip_texto("<x>quebrado</x>"));
    b64.insert(10, "\r\n ");
    EXPECT_EQ(extrair_xml(Json{{"arquivo", b64}}), "<x>quebrado</x>");
    // Invalid UTF-8 becomes U+FFFD.
    EXPECT_EQ(extrair_xml(Json{{"nsuXml", base64("a\xff" "b")}}), "a\xEF\xBF\xBD" "b");
}

// What looked compressed and does not decode, or cannot be XML text, is
// damage: never handed on as if it were the document.
TEST(ExtrairXml, ConteudoDanificado) {
    using dorvalen::fakes::Dano;
    for (Dano d : {Dano::gzip_cortado, Dano::crc_errado, Dano::base64_de_lixo, Dano::nao_base64}) {
        std::string xml = "nao mexe";
        EXPECT_EQ(_extrair_xml(Json{{"xml", dorvalen::fakes::conteudo_danificado("<NFSe/>", d)}}, xml),
                  XmlEntrada::danificado)
            << static_cast<int>(d);
        EXPECT_EQ(xml, "");
    }
    std::string xml;
    EXPECT_EQ(_extrair_xml(Json{{"xml", base64(std::string("<a>\0</a>", 8))}}, xml), XmlEntrada::danificado);
    // Tabs and line ends are text; the other control characters are not.
    EXPECT_EQ(_extrair_xml(Json{{"xml", base64("<a>\t\r\n</a>")}}, xml), XmlEntrada::ok);
    EXPECT_EQ(_extrair_xml(Json{{"xml", base64("<a>\x0c</a>")}}, xml), XmlEntrada::danificado);
}

TEST(ExtrairXml, SemXmlUtilizavel) {
    const char* casos[] = {
        R"({"arquivoXml":""})",      R"({"xml":null})",        R"({"xml":0})",
        R"({"xml":12})",             R"({"xml":{"a":1}})",     R"({"xml":[1]})",
        R"({"xml":"YWJj"})",          // fine: "abc" (control case below)
        R"({"xml":"YWI"})",           // last group incomplete and unpadded
        R"({"xml":"Y"})",             // one character more than a multiple of four
        R"({"xml":"YWJjé"})",    // a character beyond ASCII
        R"({"outro":"YWJj"})",        R"([1,2])",
    };
    for (const char* c : casos) {
        auto r = extrair_xml(Json::parse(c));
        if (std::string(c) == R"({"xml":"YWJj"})") {
            EXPECT_EQ(r, "abc");
        } else {
            EXPECT_EQ(r, std::nullopt) << c;
        }
    }
    // Empty decoded bytes give the empty text (the loop treats it as missing).
    EXPECT_EQ(extrair_xml(Json{{"xml", "===="}}), "");
}

TEST(Base64, RegrasDoDecodificador) {
    EXPECT_EQ(_b64_decodificar("YWI="), "ab");
    EXPECT_EQ(_b64_decodificar("YQ=="), "a");
    EXPECT_EQ(_b64_decodificar("YQ==YWJj"), "a");  // a complete padding ends the data
    EXPECT_EQ(_b64_decodificar("Y=Q=="), "a");     // a padding too early is skipped
    EXPECT_EQ(_b64_decodificar("YQ="), std::nullopt);
    EXPECT_EQ(_b64_decodificar("!Y*Q#=%="), "a");
    EXPECT_EQ(_b64_decodificar(""), "");
}

TEST(Gunzip, MembrosLimiteEDanos) {
    std::string saida;
    EXPECT_EQ(_gunzip(gzip_texto("um") + gzip_texto("dois"), saida), Gunzip::ok);
    EXPECT_EQ(saida, "umdois");
    EXPECT_EQ(_gunzip("", saida), Gunzip::ok);
    EXPECT_EQ(saida, "");
    EXPECT_EQ(_gunzip("<xml/>", saida), Gunzip::invalido);
    std::string gz = gzip_texto("um texto qualquer");
    EXPECT_EQ(_gunzip(gz.substr(0, gz.size() - 1), saida), Gunzip::invalido);  // cut short
    std::string crc = gz;
    crc[crc.size() - 6] ^= 0x55;  // checksum
    EXPECT_EQ(_gunzip(crc, saida), Gunzip::invalido);
    EXPECT_EQ(_gunzip(gz + "lixo", saida), Gunzip::invalido);
    // A small stream that would grow past the cap stops at the cap.
    std::string bomba = gzip_texto(std::string(LIMITE_DOCUMENTO + 1, '\0'));
    EXPECT_LT(bomba.size(), 100000u);
    EXPECT_EQ(_gunzip(bomba, saida), Gunzip::grande_demais);
    EXPECT_EQ(_gunzip(gzip_texto(std::string(1000, 'x')), saida, 1000), Gunzip::ok);
    EXPECT_EQ(_gunzip(gzip_texto(std::string(1001, 'x')), saida, 1000), Gunzip::grande_demais);
    // The too-large outcome reaches the entry reader, not the plain fallback.
    std::string xml;
    EXPECT_EQ(_extrair_xml(Json{{"xml", base64(bomba)}}, xml), XmlEntrada::grande_demais);
}

TEST(NsuDaEntrada, Conversoes) {
    struct Caso {
        const char* entrada;
        std::optional<long long> nsu;
    } casos[] = {
        {R"({"NSU":15})", 15},           {R"({"nsu":15.9})", 15},       {R"({"Nsu":true})", 1},
        {R"({"nsu":false})", 0},         {R"({"nsu":" 42 "})", 42},     {R"({"nsu":"1_000"})", 1000},
        {R"({"nsu":"-3"})", -3},         {R"({"nsu":"4.0"})", std::nullopt}, {R"({"nsu":null})", std::nullopt},
        {R"({"nsu":"abc"})", std::nullopt}, {R"({"x":1})", std::nullopt}, {R"({"nsu":[1]})", std::nullopt},
        {R"({"nsu":18446744073709551615})", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(_nsu_da_entrada(Json::parse(c.entrada)), c.nsu) << c.entrada;
}

// How the loop judges an entry's NSU: within 15 digits, outside them (also
// past 64 bits, which must not pass for a missing NSU), or missing.
TEST(NsuDaEntrada, FaixaDeQuinzeDigitos) {
    using E = NsuEntrada::Estado;
    struct Caso {
        const char* entrada;
        E estado;
        std::int64_t valor;
        const char* texto;
    } casos[] = {
        {R"({"NSU":999999999999999})", E::ok, 999999999999999, ""},
        {R"({"NSU":"0"})", E::ok, 0, ""},
        {R"({"NSU":1000000000000000})", E::fora, 0, "1000000000000000"},
        {R"({"NSU":9223372036854775807})", E::fora, 0, "9223372036854775807"},
        {R"({"NSU":18446744073709551615})", E::fora, 0, "18446744073709551615"},
        {R"({"NSU":"99999999999999999999"})", E::fora, 0, "99999999999999999999"},
        {R"({"NSU":-1})", E::fora, 0, "-1"},
        {R"({"NSU":1e300})", E::fora, 0, "1e+300"},
        {R"({"NSU":"abc"})", E::ausente, 0, ""},
        {R"({"outro":1})", E::ausente, 0, ""},
    };
    for (const auto& c : casos) {
        NsuEntrada n = _ler_nsu_entrada(Json::parse(c.entrada));
        EXPECT_EQ(n.estado, c.estado) << c.entrada;
        EXPECT_EQ(n.valor, c.valor) << c.entrada;
        EXPECT_EQ(n.texto, c.texto) << c.entrada;
    }
}

TEST(ParaLog, CaracteresDeControleNaoQuebramALinha) {
    EXPECT_EQ(_para_log("a\r\nb\tc\x1b[31m\x7f"), "a  b c [31m ");
    EXPECT_EQ(_para_log("Jo\xc3\xa3o\xe2\x80\xa8x\xc2\x85y"), "Jo\xc3\xa3o x y");
    EXPECT_EQ(_para_log("\xff"), "\xEF\xBF\xBD");
    EXPECT_EQ(_primeiros("ação", 2), "aç");
}

// Failures that lie in the company's certificate are told by their cause,
// whatever their text says.
TEST(FalhaDoCertificado, DoCertificadoOuDaRede) {
    using certificado::Causa;
    struct Caso {
        Causa causa;
        const char* texto;
        bool do_certificado;
    } casos[] = {
        {Causa::certificado_recusado, "O servidor pediu o certificado e ele não foi aceito (12044).", true},
        {Causa::certificado_empresa, "Falha de segurança na conexão (12175) — PIN cancelado.", true},
        {Causa::certificado_recusado, "O servidor h:443 recusou o certificado da empresa na conexão segura", true},
        // A generic TLS failure, even one that reads like a refusal, is not the certificate.
        {Causa::tls, "Falha TLS: error:0A000410:SSL routines::sslv3 alert handshake failure", false},
        {Causa::tls, "recusou o certificado da empresa", false},
        {Causa::conexao_recusada, "Não foi possível conectar a adn.nfse.gov.br:443 (NewConnectionError)", false},
        {Causa::certificado_servidor, "([SSL: CERTIFICATE_VERIFY_FAILED] x)", false},
        {Causa::tempo_leitura, "(12175) não respondeu em 60 s (ReadTimeout)", false},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(_falha_do_certificado(certificado::ErroConexao(c.texto, certificado::tipo_erro::SSL, c.causa)),
                  c.do_certificado)
            << c.texto;
    }
}
