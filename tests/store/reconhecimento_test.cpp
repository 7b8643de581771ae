/*
 * Runs parse_dfe_doc and parse_nfse over fixtures and inline XML and compares the MetaDocumento
 * they return with expected values. The first takes NF-e and CT-e, picks model and type from the
 * root element and gives RECEBIDA in the cases here; the second takes NFS-e and works out the role
 * by matching the holder against taker and issuer. Text that is not a sound document must give an
 * empty optional, not an exception. The tables rely on the sample keys below, because number and
 * month can be read out of an NF-e or CT-e key.
 */
#include "store/reconhecimento.hpp"

#include "letras_apoio.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace nfse_core;

namespace {

// Characters 3 to 6 hold year and month (2405) and 26 to 34 the number (000001234), which is why
// the tests expect 2024-05-01 and 1234 when the XML has only the key.
const std::string CHAVE_NFE = "35240512345678000195550010000012341000012345";
const std::string CHAVE_CTE = "35240598765432000110570010000007891000007893";
// Fifty characters, so "NFS" plus this key makes the 53-character Id that parse_nfse accepts as a
// source for the key.
const std::string CHAVE_NFSE = "35503082123456780001950000000000000123240500000123";

// A file that cannot be opened is reported by name, but the function goes on and returns an empty
// string, so the caller's own assertion fails next.
std::string fixture(const std::string& nome) {
    std::ifstream f(std::string(DORVALEN_FIXTURES) + "/store/" + nome, std::ios::binary);
    EXPECT_TRUE(f) << nome;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Most arguments are plain strings in a row, so a swapped pair compiles and shows only as a failed
// comparison. The role goes through papel_do_texto, which throws on an unknown text. The partes
// field keeps its default.
MetaDocumento meta(std::optional<std::string> modelo, std::string tipo, std::string chave, std::string numero,
                   std::string data, std::string valor, std::string prestador, std::string nome,
                   std::string tomador, std::string papel) {
    MetaDocumento m;
    m.modelo = std::move(modelo);
    m.tipo = std::move(tipo);
    m.chave = std::move(chave);
    m.numero = std::move(numero);
    m.data_emissao = std::move(data);
    m.valor = std::move(valor);
    m.cnpj_prestador = std::move(prestador);
    m.nome_prestador = std::move(nome);
    m.cnpj_tomador = std::move(tomador);
    m.papel = papel_do_texto(papel);
    return m;
}

// Root element `raiz` (optionally in a namespace) around `corpo`.
std::string doc(const std::string& raiz, const std::string& corpo, const std::string& ns = "") {
    // Nothing is escaped, so corpo must already be well-formed markup. With ns empty, doc("NFe",
    // "x") gives <NFe>x</NFe>.
    return "<" + raiz + (ns.empty() ? "" : " xmlns=\"" + ns + "\"") + ">" + corpo + "</" + raiz + ">";
}

// Each entity holds ten references to the one before it, so a12 stands for 10^12 copies of a0
// although the text itself is short. A parser that expanded it in full would run out of memory, so
// the tests need the recognisers to give up early.
std::string bomba_de_entidades(const std::string& raiz) {
    std::string d = "<?xml version=\"1.0\"?><!DOCTYPE " + raiz + " [<!ENTITY a0 \"lollollollollollollollollollol\">";
    for (int i = 1; i <= 12; ++i) {
        d += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) d += "&a" + std::to_string(i - 1) + ";";
        d += "\">";
    }
    return d + "]><" + raiz + "><xNome>&a12;</xNome></" + raiz + ">";
}

// A file outside the tree that no document may pull in.
class ArquivoSecreto {
public:
    // The name joins process id and test name, so tests running at the same time do not share a
    // file. It must be built inside a running test, since current_test_info() is null elsewhere.
    // The stream is a temporary, so the text is on disk before the constructor ends.
    ArquivoSecreto() {
        caminho_ = std::filesystem::temp_directory_path() /
                   ("dorvalen_segredo_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::ofstream(caminho_) << "SEGREDO-12345678000195";
    }
    ~ArquivoSecreto() { std::filesystem::remove(caminho_); }
    std::string url() const { return "file://" + caminho_.string(); }

private:
    std::filesystem::path caminho_;
};

}  // namespace

// ---- NF-e and CT-e ----

TEST(ParseDfeDoc, DocumentosCompletosEResumos) {
    struct Caso {
        const char* arquivo;
        MetaDocumento esperado;
    };
    const Caso casos[] = {
        {"nfe_proc.xml", meta("NFE", "NFe", CHAVE_NFE, "1234", "2024-05-17T10:22:33-03:00", "1234.56",
                              "12345678000195", "Distribuidora Exemplo Ltda", "11222333000181", "RECEBIDA")},
        {"cte_proc.xml", meta("CTE", "CTe", CHAVE_CTE, "789", "2024-05-18T08:00:00-03:00", "350.00",
                              "98765432000110", "Transportadora R\xC3\xA1pida Ltda", "11222333000181", "RECEBIDA")},
        {"res_nfe.xml", meta("NFE", "NFe (resumo)", CHAVE_NFE, "1234", "2024-05-17T10:22:33-03:00", "99.90",
                             "12345678909", "Produtor Rural", "11222333000181", "RECEBIDA")},
        {"res_cte.xml", meta("CTE", "CTe (resumo)", CHAVE_CTE, "789", "2024-05-18T08:01:00-03:00", "350.00",
                             "98765432000110", "Transportadora R\xC3\xA1pida Ltda", "11222333000181", "RECEBIDA")},
    };
    for (const auto& c : casos) {
        // The company is given with its mask and comes back as the taker, 11222333000181, without
        // it.
        const auto m = parse_dfe_doc(fixture(c.arquivo), "11.222.333/0001-81");
        ASSERT_TRUE(m) << c.arquivo;
        EXPECT_EQ(*m, c.esperado) << c.arquivo;
        EXPECT_TRUE(m->partes.empty());
    }
    // The same bytes through the byte reader (declared encoding honoured).
    const auto d = dorvalen::xml::Documento::ler_bytes(fixture("nfe_proc.xml"));
    ASSERT_TRUE(d);
    // Compares with casos[0], so nfe_proc.xml must stay the first row. The company is unmasked
    // here and must give the same record.
    EXPECT_EQ(parse_dfe_doc(*d, "11222333000181"), casos[0].esperado);
}

TEST(ParseDfeDoc, RaizesComESemNamespace) {
    // The same body goes under full and summary roots alike, which shows that the root's local
    // name alone decides model and type; the other fields are not checked here.
    const std::string corpo = "<infNFe Id=\"NFe" + CHAVE_NFE + "\"><dhEmi>2024-01-02</dhEmi></infNFe>";
    const std::string corpo_cte = "<infCte Id=\"CTe" + CHAVE_CTE + "\"/>";
    const std::pair<std::string, std::string> nfe[] = {
        {"nfeProc", "NFe"}, {"NFe", "NFe"}, {"procNFe", "NFe"}, {"resNFe", "NFe (resumo)"}};
    const std::pair<std::string, std::string> cte[] = {
        {"cteProc", "CTe"}, {"CTe", "CTe"}, {"procCTe", "CTe"}, {"resCTe", "CTe (resumo)"}};
    for (const std::string ns : {"", "http://www.portalfiscal.inf.br/nfe", "urn:outro"}) {
        for (const auto& [raiz, tipo] : nfe) {
            const auto m = parse_dfe_doc(doc(raiz, corpo, ns));
            ASSERT_TRUE(m) << raiz << ns;
            EXPECT_EQ(m->modelo, "NFE");
            EXPECT_EQ(m->tipo, tipo);
            EXPECT_EQ(texto_papel(m->papel), "RECEBIDA");
        }
        for (const auto& [raiz, tipo] : cte) {
            const auto m = parse_dfe_doc(doc(raiz, corpo_cte, ns));
            ASSERT_TRUE(m) << raiz << ns;
            EXPECT_EQ(m->modelo, "CTE");
            EXPECT_EQ(m->tipo, tipo);
        }
        // These roots are refused even around a valid infNFe. Lower-case "nfe" is among them, so
        // the root name is compared with its case.
        for (const std::string raiz : {"NFSe", "nfe", "procEventoNFe", "resEvento", "retDistDFeInt", "enviNFe"}) {
            EXPECT_FALSE(parse_dfe_doc(doc(raiz, corpo, ns))) << raiz;
        }
    }
    // A prefixed root is known by its local name.
    EXPECT_TRUE(parse_dfe_doc("<n:NFe xmlns:n=\"urn:n\"><n:infNFe Id=\"1\"/></n:NFe>"));
}

TEST(ParseDfeDoc, CasosDeBorda) {
    struct Caso {
        std::string nome;
        std::string xml;
        std::string empresa;
        // Fields checked: chave, numero, data_emissao, valor, cnpj_prestador, nome_prestador, cnpj_tomador.
        std::array<std::string, 7> esperado;
    };
    const std::string k = CHAVE_NFE;
    // The date is dhEmi, then dhRecbto, then the first day of the key's month. A short key such as
    // 35240 is kept but gives neither number nor date. The issuer's name comes from the first emit
    // only, while a CNPJ in a later emit is still used. In a summary with both documents the CNPJ
    // wins over the CPF, and a CT-e summary with only a CPF leaves the issuer empty. A blank
    // vTPrest counts as absent, so vRec is used. The taker is the company passed in, not the CNPJ
    // in dest.
    const Caso casos[] = {
        {"sem Id: sem chave nem numero, data do dhEmi",
         doc("NFe", "<infNFe><ide><dhEmi>2024-05-17</dhEmi></ide><total><vNF>1.00</vNF></total></infNFe>"), "",
         {"", "", "2024-05-17", "1.00", "", "", ""}},
        {"sem dhEmi: dhRecbto",
         doc("nfeProc", "<NFe><infNFe Id=\"NFe" + k + "\"/></NFe><protNFe><dhRecbto>2024-06-01T00:00:00</dhRecbto></protNFe>"), "",
         {k, "1234", "2024-06-01T00:00:00", "", "", "", ""}},
        {"sem datas: primeiro dia do mes da chave",
         doc("NFe", "<infNFe Id=\"NFe" + k + "\"/>"), "", {k, "1234", "2024-05-01", "", "", "", ""}},
        {"id minusculo e Id vazio",
         doc("NFe", "<infNFe Id=\"\" id=\"NFe" + k + "\"/>"), "", {k, "1234", "2024-05-01", "", "", "", ""}},
        {"chave curta: sem numero nem data",
         doc("NFe", "<infNFe Id=\"NFe35240\"/>"), "", {"35240", "", "", "", "", "", ""}},
        {"primeiro emit sem xNome nem documento",
         doc("NFe", "<infNFe Id=\"x\"><emit><enderEmit/></emit><emit><CNPJ>12345678000195</CNPJ><xNome>Segundo</xNome></emit></infNFe>"),
         "", {"", "", "", "", "12345678000195", "", ""}},
        {"emitente com CPF",
         doc("NFe", "<infNFe Id=\"x\"><emit><CPF>123.456.789-09</CPF><xNome> Fulano </xNome></emit></infNFe>"), "",
         {"", "", "", "", "12345678909", "Fulano", ""}},
        {"resumo NF-e com CNPJ e CPF: o CNPJ vale",
         doc("resNFe", "<CPF>12345678909</CPF><CNPJ>12345678000195</CNPJ><chNFe>" + k + "</chNFe>"), "",
         {k, "1234", "2024-05-01", "", "12345678000195", "", ""}},
        {"resumo CT-e so com CPF: emitente vazio",
         doc("resCTe", "<chCTe>" + CHAVE_CTE + "</chCTe><CPF>12345678909</CPF><vRec>5</vRec>"), "",
         {CHAVE_CTE, "789", "2024-05-01", "5", "", "", ""}},
        {"CT-e sem vTPrest usa vRec",
         doc("CTe", "<infCte Id=\"CTe" + CHAVE_CTE + "\"><vPrest><vTPrest> </vTPrest><vRec>42.10</vRec></vPrest></infCte>"), "",
         {CHAVE_CTE, "789", "2024-05-01", "42.10", "", "", ""}},
        {"empresa formatada vira digitos do tomador",
         doc("NFe", "<infNFe Id=\"x\"><dest><CNPJ>99999999000199</CNPJ></dest></infNFe>"), "12.345.678/0001-95",
         {"", "", "", "", "", "", "12345678000195"}},
        {"emitida pela propria empresa continua RECEBIDA",
         doc("NFe", "<infNFe Id=\"x\"><emit><CNPJ>12345678000195</CNPJ></emit></infNFe>"), "12345678000195",
         {"", "", "", "", "12345678000195", "", "12345678000195"}},
    };
    for (const auto& c : casos) {
        const auto m = parse_dfe_doc(c.xml, c.empresa);
        ASSERT_TRUE(m) << c.nome;
        const std::array<std::string, 7> obtido{m->chave, m->numero, m->data_emissao, m->valor,
                                                m->cnpj_prestador, m->nome_prestador, m->cnpj_tomador};
        EXPECT_EQ(obtido, c.esperado) << c.nome;
        // The role does not depend on who the company is: the last row, where it is also the
        // issuer, still gives RECEBIDA.
        EXPECT_EQ(texto_papel(m->papel), "RECEBIDA") << c.nome;
    }
}

// ---- NFS-e ----

TEST(ParseNfse, DocumentoNacional) {
    const std::string xml = fixture("nfse.xml");
    // Only the role varies with the holder; every other field must stay the same for all five
    // holders below.
    const auto esperado = [](std::string papel) {
        return meta(std::nullopt, "NFSe", CHAVE_NFSE, "123", "2024-05-17T10:22:33-03:00", "1500.00",
                    "12345678000195", "Prestadora Exemplo Ltda", "12345678909", std::move(papel));
    };
    // The holder is compared after its marks are removed, so 123.456.789-09 matches the taker
    // 12345678909. An empty or absent holder matches neither side.
    const std::pair<std::optional<std::string>, std::string> titulares[] = {
        {"123.456.789-09", "RECEBIDA"},     // the taker, written with marks
        {"12345678000195", "EMITIDA"},      // the issuer
        {"99999999000199", "OUTRO"},
        {"", "OUTRO"},
        {std::nullopt, "OUTRO"},
    };
    for (const auto& [titular, papel] : titulares) {
        const auto m = parse_nfse(xml, titular);
        ASSERT_TRUE(m);
        EXPECT_EQ(*m, esperado(papel)) << titular.value_or("(nada)");
        EXPECT_FALSE(m->modelo);
    }
}

TEST(ParseNfse, Raizes) {
    // The first three roots are reported as "NFSe"; CompNfse and nfse are accepted too, but keep
    // their own name as the type.
    const std::pair<std::string, std::string> casos[] = {
        {"NFSe", "NFSe"}, {"nfseProc", "NFSe"}, {"infNFSe", "NFSe"}, {"CompNfse", "CompNfse"}, {"nfse", "nfse"}};
    for (const std::string ns : {"", "http://www.sped.fazenda.gov.br/nfse"}) {
        for (const auto& [raiz, tipo] : casos) {
            // Numero stands first in the document, yet nNFSe wins: fields are chosen by element
            // name, not by position.
            const auto m = parse_nfse(doc(raiz, "<Numero>1</Numero><nNFSe>7</nNFSe>", ns));
            ASSERT_TRUE(m) << raiz;
            EXPECT_EQ(m->tipo, tipo);
            EXPECT_EQ(m->numero, "7");
        }
    }
}

TEST(ParseNfse, CasosDeBorda) {
    struct Caso {
        std::string nome;
        std::string corpo;
        std::string titular;
        // chave, numero, data_emissao, valor, cnpj_prestador, nome_prestador, cnpj_tomador, papel
        std::array<std::string, 8> esperado;
    };
    // The key is taken from chNFSe, then chaveAcesso, both trimmed, then from an Id of exactly 53
    // characters starting with NFS in any case. Dropping one digit of id50 gives 52 and adding one
    // gives 54, and both leave the key empty. Length is counted in characters: NFS, one accented
    // letter and 49 digits make 53, though they take 54 bytes.
    const std::string id50 = CHAVE_NFSE;
    // The key alone supplies no number or date here, unlike in parse_dfe_doc. Fallbacks are nDPS
    // for the number, dCompet for the date and vServPrest after vServ for the value, whose text is
    // kept as written ("10,50"). The issuer's document comes from prest, or from emit if prest has
    // none, and a nested CNPJ beats an earlier CPF. The name is the first xNome in the document,
    // even one inside toma. The taker is matched before the issuer, so a holder that is both gets
    // RECEBIDA, and two empty documents never match.
    const Caso casos[] = {
        {"chNFSe em branco, chaveAcesso presente",
         "<chNFSe>  </chNFSe><chaveAcesso> ABC </chaveAcesso><infNFSe Id=\"NFS" + id50 + "\"/>", "",
         {"ABC", "", "", "", "", "", "", "OUTRO"}},
        {"chave do Id", "<infNFSe Id=\"NFS" + id50 + "\"/>", "", {id50, "", "", "", "", "", "", "OUTRO"}},
        {"prefixo minusculo", "<infNFSe Id=\"nfs" + id50 + "\"/>", "", {id50, "", "", "", "", "", "", "OUTRO"}},
        {"id minusculo", "<infNFSe id=\"Nfs" + id50 + "\"/>", "", {id50, "", "", "", "", "", "", "OUTRO"}},
        {"Id de 52", "<infNFSe Id=\"NFS" + id50.substr(1) + "\"/>", "", {"", "", "", "", "", "", "", "OUTRO"}},
        {"Id de 54", "<infNFSe Id=\"NFS" + id50 + "9\"/>", "", {"", "", "", "", "", "", "", "OUTRO"}},
        {"Id com outras letras", "<infNFSe Id=\"DPS" + id50 + "\"/>", "", {"", "", "", "", "", "", "", "OUTRO"}},
        {"Id de 53 caracteres com acento (53 caracteres, 54 bytes)",
         "<infNFSe Id=\"NFS\xC3\xA9" + id50.substr(1) + "\"/>", "",
         {"\xC3\xA9" + id50.substr(1), "", "", "", "", "", "", "OUTRO"}},
        {"numero do nDPS, data do dCompet, valor do vServ",
         "<nDPS>45</nDPS><dCompet>2024-05-16</dCompet><vServ>10,50</vServ><vServPrest>99</vServPrest>", "",
         {"", "45", "2024-05-16", "10,50", "", "", "", "OUTRO"}},
        {"vNF e depois vServPrest", "<vServPrest>7</vServPrest>", "", {"", "", "", "7", "", "", "", "OUTRO"}},
        {"prest sem documento, emit com CNPJ",
         "<prest><xNome>P</xNome></prest><emit><CNPJ>12.345.678/0001-95</CNPJ></emit>", "",
         {"", "", "", "", "12345678000195", "P", "", "OUTRO"}},
        {"CPF antes de CNPJ aninhado",
         "<prest><CPF>12345678909</CPF><end><CNPJ>12345678000195</CNPJ></end></prest>", "",
         {"", "", "", "", "12345678000195", "", "", "OUTRO"}},
        {"tomador com CPF e primeiro xNome do tomador",
         "<toma><CPF>123.456.789-09</CPF><xNome>Tomador</xNome></toma><prest><CNPJ>12345678000195</CNPJ><xNome>Prest</xNome></prest>",
         "123.456.789-09", {"", "", "", "", "12345678000195", "Tomador", "12345678909", "RECEBIDA"}},
        {"bloco tomador", "<tomador><CNPJ>12345678000195</CNPJ></tomador>", "12345678000195",
         {"", "", "", "", "", "", "12345678000195", "RECEBIDA"}},
        {"titular prestador e tomador: RECEBIDA",
         "<prest><CNPJ>12345678000195</CNPJ></prest><toma><CNPJ>12345678000195</CNPJ></toma>", "12345678000195",
         {"", "", "", "", "12345678000195", "", "12345678000195", "RECEBIDA"}},
        {"titular vazio com partes vazias: OUTRO", "<prest><CNPJ>isento</CNPJ></prest>", "",
         {"", "", "", "", "", "", "", "OUTRO"}},
        {"titular sem digitos nao casa com documento sem digitos", "<prest><CNPJ>isento</CNPJ></prest>", "n/a",
         {"", "", "", "", "", "", "", "OUTRO"}},
        {"dhProc antes de dhEmi", "<dhEmi>2024-01-01</dhEmi><dhProc> 2024-01-02T03:04:05-03:00 </dhProc>", "",
         {"", "", "2024-01-02T03:04:05-03:00", "", "", "", "", "OUTRO"}},
    };
    for (const auto& c : casos) {
        const auto m = parse_nfse(doc("NFSe", c.corpo, "http://www.sped.fazenda.gov.br/nfse"), c.titular);
        ASSERT_TRUE(m) << c.nome;
        // The role is turned into text so that all eight fields fit one array and a failure prints
        // the whole row.
        const std::array<std::string, 8> obtido{m->chave, m->numero, m->data_emissao, m->valor,
                                                m->cnpj_prestador, m->nome_prestador, m->cnpj_tomador,
                                                std::string(texto_papel(m->papel))};
        EXPECT_EQ(obtido, c.esperado) << c.nome;
        EXPECT_EQ(m->tipo, "NFSe");
    }
}

// ---- CNPJs with letters ----

namespace {

using namespace teste;

std::string minusculas(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The key keeps the letters of the issuer's CNPJ, so the number read from it
// is the document's (1687, not the 168719221 that the letters-dropped key
// gives); issuer and company keep theirs, in any case and mask.
TEST(ParseDfeDoc, ChavesECnpjsComLetras) {
    struct Caso {
        const char* nome;
        std::string xml;
        // chave, numero, data_emissao, cnpj_prestador, cnpj_tomador
        std::array<std::string, 5> esperado;
    };
    // CHAVE_NFE and CHAVE_CTE contain the issuer's CNPJ, so replacing the CNPJ before the key
    // would leave the key pair nothing to match. The first row puts the key in lower case and
    // expects it back in upper case. In the last row the month still reads correctly because it
    // stands before the CNPJ in the key, while the number stands after it and would shift if
    // letters were dropped.
    const Caso casos[] = {
        {"NF-e completa",
         trocar(fixture("nfe_proc.xml"), {{CHAVE_NFE, minusculas(CHAVE_NFE_LETRAS)}, {"12345678000195", CNPJ_LETRAS}}),
         {CHAVE_NFE_LETRAS, "1687", "2024-05-17T10:22:33-03:00", CNPJ_LETRAS, CNPJ_LETRAS_2}},
        {"resumo de NF-e",
         trocar(fixture("res_nfe.xml"),
                {{CHAVE_NFE, CHAVE_NFE_LETRAS}, {"<CPF>123.456.789-09</CPF>", "<CNPJ>12.abc.345/01de-35</CNPJ>"}}),
         {CHAVE_NFE_LETRAS, "1687", "2024-05-17T10:22:33-03:00", CNPJ_LETRAS, CNPJ_LETRAS_2}},
        {"CT-e completo",
         trocar(fixture("cte_proc.xml"), {{CHAVE_CTE, CHAVE_CTE_LETRAS}, {"98765432000110", CNPJ_LETRAS}}),
         {CHAVE_CTE_LETRAS, "789", "2024-05-18T08:00:00-03:00", CNPJ_LETRAS, CNPJ_LETRAS_2}},
        {"resumo de CT-e",
         trocar(fixture("res_cte.xml"), {{CHAVE_CTE, CHAVE_CTE_LETRAS}, {"98765432000110", CNPJ_LETRAS}}),
         {CHAVE_CTE_LETRAS, "789", "2024-05-18T08:01:00-03:00", CNPJ_LETRAS, CNPJ_LETRAS_2}},
        {"sem data: o mes da chave",
         "<NFe><infNFe Id=\"NFe" + CHAVE_NFE_LETRAS + "\"><emit><CNPJ>" + CNPJ_LETRAS + "</CNPJ></emit></infNFe></NFe>",
         {CHAVE_NFE_LETRAS, "1687", "2018-08-01", CNPJ_LETRAS, CNPJ_LETRAS_2}},
    };
    for (const auto& c : casos) {
        // The lower-case, masked company must come back as CNPJ_LETRAS_2, without marks and in
        // upper case.
        const auto m = parse_dfe_doc(c.xml, "12.aaa.345/01fa-35");
        ASSERT_TRUE(m) << c.nome;
        const std::array<std::string, 5> obtido{m->chave, m->numero, m->data_emissao, m->cnpj_prestador,
                                                m->cnpj_tomador};
        EXPECT_EQ(obtido, c.esperado) << c.nome;
    }
}

TEST(ParseNfse, ChaveECnpjsComLetras) {
    // The key pair carries the NFS prefix and comes first, since CHAVE_NFSE also contains
    // 12345678000195. The issuer is replaced in both its masked and plain forms, and the taker's
    // CPF element becomes a CNPJ element.
    const std::string xml =
        trocar(fixture("nfse.xml"), {{"NFS" + CHAVE_NFSE, "NFS" + minusculas(CHAVE_NFSE_LETRAS)},
                                     {"12.345.678/0001-95", "12.abc.345/01de-35"},
                                     {"12345678000195", CNPJ_LETRAS},
                                     {"<CPF>123.456.789-09</CPF>", "<CNPJ>" + CNPJ_LETRAS_2 + "</CNPJ>"}});
    // 123450135 is what remains of 12ABC34501DE35 without its letters; matching it would mean that
    // letters are lost somewhere in the comparison.
    const std::pair<std::string, std::string> titulares[] = {
        {"12.aaa.345/01fa-35", "RECEBIDA"},
        {"12abc34501de35", "EMITIDA"},
        {"123450135", "OUTRO"},  // the letters-dropped form is no one's
    };
    for (const auto& [titular, papel] : titulares) {
        const auto m = parse_nfse(xml, titular);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->chave, CHAVE_NFSE_LETRAS);
        EXPECT_EQ(m->cnpj_prestador, CNPJ_LETRAS);
        EXPECT_EQ(m->cnpj_tomador, CNPJ_LETRAS_2);
        // The number stays 123 although the key changed, because parse_nfse does not read it from
        // the key.
        EXPECT_EQ(m->numero, "123");
        EXPECT_EQ(texto_papel(m->papel), papel) << titular;
    }
}

// ---- Bad input, for both recognisers ----

TEST(Reconhecimento, EntradaRuimNaoDaRegistro) {
    // Declared before the table, whose rows embed its URL, and alive until the end of the test, so
    // the file does exist while the parsers run.
    ArquivoSecreto segredo;
    const std::string ruins[] = {
        "",
        "não é XML",
        "<NFSe><nNFSe>1</nNFSe>",  // cut off
        "<NFSe><nNFSe>1</NFSe>",
        "<?xml version=\"1.0\"?>",
        "<NFSe/><NFe/>",  // two roots
        bomba_de_entidades("NFSe"),
        bomba_de_entidades("NFe"),
        // An external entity that would read a local file.
        "<?xml version=\"1.0\"?><!DOCTYPE NFSe [<!ENTITY e SYSTEM \"" + segredo.url() +
            "\">]><NFSe><xNome>&e;</xNome></NFSe>",
        "<?xml version=\"1.0\"?><!DOCTYPE NFe [<!ENTITY e SYSTEM \"" + segredo.url() +
            "\">]><NFe><infNFe Id=\"&e;\"/></NFe>",
        // An external parameter entity in the internal subset.
        "<?xml version=\"1.0\"?><!DOCTYPE NFSe [<!ENTITY % p SYSTEM \"" + segredo.url() + "\"> %p;]><NFSe/>",
        // An entity that is not declared.
        "<NFSe><xNome>&nada;</xNome></NFSe>",
    };
    // Both recognisers see each text, and a throw would fail the test as well. parse_dfe_doc
    // refuses an NFSe root in any case, so for it the rows with an NFe root are the ones that test
    // entity handling.
    for (const auto& xml : ruins) {
        EXPECT_FALSE(parse_nfse(xml, "12345678000195")) << xml.substr(0, 120);
        EXPECT_FALSE(parse_dfe_doc(xml, "12345678000195")) << xml.substr(0, 120);
    }
}

TEST(Reconhecimento, DtdExternoNuncaLido) {
    // An external DTD is never fetched, so the document reads without it.
    ArquivoSecreto segredo;
    const std::string xml = "<!DOCTYPE NFSe SYSTEM \"" + segredo.url() +
                            "\"><NFSe><nNFSe>5</nNFSe></NFSe>";
    const auto m = parse_nfse(xml);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->numero, "5");
    // Goes through the fields listed in CAMPOS_META, so the file's text would be noticed in
    // whichever of them it ended up.
    for (const auto& c : CAMPOS_META) EXPECT_EQ(c.texto(*m).find("SEGREDO"), std::string::npos);
    // The same rule for a DTD on the network: the document must read the same whether or not
    // anything answers there.
    const auto rede = parse_nfse("<!DOCTYPE NFSe SYSTEM \"http://127.0.0.1:9/x.dtd\"><NFSe><nNFSe>5</nNFSe></NFSe>");
    ASSERT_TRUE(rede);
    EXPECT_EQ(rede->numero, "5");
}

TEST(Reconhecimento, EntidadesInternasPequenasSaoExpandidas) {
    // The reference &#38; is resolved when the entity is declared, leaving "Empresa &#38; Cia" as
    // its text; that is parsed again where &emp; is used and gives a plain "&". A single escape
    // would leave a bare "&" there and break the document. In nNFSe, &#49; is the digit 1, so the
    // number reads 12.
    const auto m = parse_nfse(
        "<?xml version=\"1.0\"?><!DOCTYPE NFSe [<!ENTITY emp \"Empresa &#38;#38; Cia\">]>"
        "<NFSe><emit><xNome>&emp; Ltda</xNome></emit><nNFSe>&#49;2</nNFSe></NFSe>");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->nome_prestador, "Empresa & Cia Ltda");
    EXPECT_EQ(m->numero, "12");
}

TEST(Reconhecimento, TextoComDeclaracaoLatin1JaDecodificado) {
    // The text is already decoded: the declaration's encoding is not applied again.
    const auto m = parse_nfse(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><NFSe><xNome>Jo\xC3\xA3o</xNome></NFSe>");
    // Applying ISO-8859-1 to this UTF-8 text would turn the two bytes C3 A3 into two characters
    // instead of one, and the name would no longer match.
    ASSERT_TRUE(m);
    EXPECT_EQ(m->nome_prestador, "Jo\xC3\xA3o");
}
