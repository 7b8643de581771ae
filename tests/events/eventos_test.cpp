// The event documents as text: the NF-e recipient event, the CT-e
// disagreement event, the NFS-e request, their tables and text rules.
#include <gtest/gtest.h>

#include "events/apoio_eventos.hpp"
#include "events/evento_cte.hpp"
#include "events/evento_nfe.hpp"
#include "events/evento_nfe_interno.hpp"
#include "events/evento_nfse.hpp"
#include "events/evento_nfse_interno.hpp"
#include "events/texto_evento.hpp"
#include "events/texto_evento_interno.hpp"

using namespace nfse_core;
using Json = nlohmann::ordered_json;

namespace {

// The key has 44 digits. The log label expected further down is made from its first eight,
// 35260311, and its last four, 0019.
const std::string CHAVE_NFE = "35260311222333000181550010000001231000000019";

// The tests rely on what the base class sets up: a clock stopped at teste::DH_FIXO, and a local
// server, srv, whose address stands in for the public ones of the event services.
class TextoEvento : public teste::BaseEventos {};

// The ampersand has to be replaced first. If "<" became "&lt;" before that, its own ampersand
// would be escaped once more, to "&amp;lt;". The apostrophe is left as it is.
TEST_F(TextoEvento, EscapaQuatroCaracteresEmOrdem) {
    EXPECT_EQ(_xml_esc(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e'f");
    EXPECT_EQ(_xml_esc("&amp;"), "&amp;amp;");  // entities already there are escaped again
    EXPECT_EQ(_xml_esc(""), "");
}

// _limpa_just turns each run of white space into one blank, trims the ends and then cuts to 255
// characters, in that order. So 254 letters, two blanks and a "b" shrink to 256 characters, and
// the cut drops the "b" but keeps the blank. An absent text and a blank one both give the empty
// string.
TEST_F(TextoEvento, LimpaJustificativa) {
    const std::string tres_cem(300, 'x');
    struct Caso {
        std::optional<std::string> entrada;
        // For the row with "çã" the input has 300 characters in 302 bytes. The expected 255
        // characters take 257 bytes, so a cut by bytes would lose two letters too many.
        std::string saida;
    } casos[] = {
        {std::nullopt, ""},
        {"", ""},
        {"   ", ""},
        {"  mercadoria   devolvida\n\tpelo  cliente  ", "mercadoria devolvida pelo cliente"},
        {"a\u00a0b\u3000c\u2028d", "a b c d"},  // Unicode white space
        {tres_cem, std::string(255, 'x')},
        {std::string(254, 'a') + "  b", std::string(254, 'a') + " "},  // the cut may end on the blank
        {std::string(300, 'a').replace(0, 2, "çã"), "çã" + std::string(253, 'a')},  // code points, not bytes
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada.value_or("<ausente>"));
        EXPECT_EQ(_limpa_just(c.entrada), c.saida);
    }
}

TEST_F(TextoEvento, HoraDeBrasiliaDoRelogio) { EXPECT_EQ(_agora_iso_brasilia(), teste::DH_FIXO); }

// The key arrives with blanks, the author's number with punctuation, and a justification is passed
// that this event does not carry. The expected element holds the bare digits and no xJust.
TEST_F(TextoEvento, InfEventoDaCiencia) {
    const auto [id, xml] = montar_infevento_nfe("3526 0311 2223 3300 0181 5500 1000 0001 2310 0000 0019",
                                                "12.345.678/0001-95", "1", "210210", "ignorada nesta");
    // The sequence number closes the Id as two digits, "01", while nSeqEvento in the element
    // carries the same number as "1".
    EXPECT_EQ(id, "ID210210" + CHAVE_NFE + "01");
    // Two letters, six digits of event code, 44 of key and two of sequence make 54.
    EXPECT_EQ(id.size(), 54u);
    // The whole element is compared, not a fragment, because it is text to be signed: a different
    // order of elements or one extra blank would be a different text under the signature.
    EXPECT_EQ(xml, "<infEvento Id=\"ID210210" + CHAVE_NFE +
                       "01\"><cOrgao>91</cOrgao><tpAmb>1</tpAmb><CNPJ>12345678000195</CNPJ><chNFe>" + CHAVE_NFE +
                       "</chNFe><dhEvento>2026-03-10T12:04:05-03:00</dhEvento><tpEvento>210210</tpEvento>"
                       "<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\">"
                       "<descEvento>Ciencia da Operacao</descEvento></detEvento></infEvento>");
}

// A document number of 14 characters goes into CNPJ, and another length goes into CPF as it is,
// even 13 digits or none. The justification is cleaned first, then measured, then escaped. That is
// why "  menos de 15 \n " is refused: it has 16 characters as typed but 11 once cleaned.
TEST_F(TextoEvento, DocumentoEJustificativaDaOperacaoNaoRealizada) {
    struct Caso {
        std::string doc, evento;
        std::optional<std::string> just;
        std::string esperado;  // a fragment of the element, or the error message
        bool erro = false;
    } casos[] = {
        {"123.456.789-09", "210200", "texto qualquer longo", "<CPF>12345678909</CPF>"},
        {"", "210220", std::nullopt, "<CPF></CPF>"},
        {"1234567800019", "210200", std::nullopt, "<CPF>1234567800019</CPF>"},
        {"12345678000195", "210200", "justificativa que sobra", "<descEvento>Confirmacao da Operacao</descEvento></detEvento>"},
        {"12345678000195", "210220", std::nullopt, "<descEvento>Desconhecimento da Operacao</descEvento></detEvento>"},
        {"12345678000195", "210240", "exatamente 15 c", "<xJust>exatamente 15 c</xJust>"},
        {"12345678000195", "210240", "  menos de 15 \n ", "A justificativa precisa ter de 15 a 255 caracteres.", true},
        {"12345678000195", "210240", "14 caracteres.", "A justificativa precisa ter de 15 a 255 caracteres.", true},
        {"12345678000195", "210240", std::nullopt, "A justificativa precisa ter de 15 a 255 caracteres.", true},
        // "&" and "<" count one character each, and are escaped after the test.
        {"12345678000195", "210240", "a&b<c \"x\" 12345", "<xJust>a&amp;b&lt;c &quot;x&quot; 12345</xJust>"},
        {"12345678000195", "210240", std::string(300, '&'), "<xJust>" + [] {
             // 300 ampersands are cut to 255 before escaping, and each then becomes five
             // characters, 1275 in all. Cutting after the escape would leave 51 of them.
             std::string r;
             for (int i = 0; i < 255; ++i) r += "&amp;";
             return r;
         }() + "</xJust>"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.evento + " " + c.just.value_or("<ausente>"));
        if (c.erro) {
            // A row marked as an error has to throw. ADD_FAILURE catches the case where the call
            // returns normally, which the handler alone would let pass unseen.
            try {
                montar_infevento_nfe(CHAVE_NFE, c.doc, "2", c.evento, c.just);
                ADD_FAILURE() << "sem erro";
            } catch (const ErroEventoValor& e) {
                EXPECT_EQ(std::string(e.what()), c.esperado);
            }
            continue;
        }
        const auto [id, xml] = montar_infevento_nfe(CHAVE_NFE, c.doc, "2", c.evento, c.just);
        EXPECT_NE(xml.find(c.esperado), std::string::npos) << xml;
        // This runs for every accepted row, so a justification handed to 210200 or 210220 has to
        // vanish from the element, whatever fragment the row itself looks for.
        EXPECT_EQ(xml.find("<xJust>") != std::string::npos, c.evento == "210240");
    }
    // A code outside the event table has its own error type, separate from the one for a refused
    // justification.
    EXPECT_THROW(montar_infevento_nfe(CHAVE_NFE, "1", "1", "110111"), ErroCodigoDesconhecido);
}

// A key of the right shape keeps its letters; any other text gives its
// digits, as it always did: nothing but letters and digits reach the signed
// text.
TEST_F(TextoEvento, ChaveEAutorSoComLetrasEDigitos) {
    // Blanks and the "NFe" prefix are dropped and letters raised to capitals when 44 characters of
    // the right shape remain. The "<x>" in the second row spoils the shape, so the five letters of
    // the key go too and 39 digits are left. The function does not refuse a short key: 20 digits
    // come back as 20 digits.
    const std::pair<std::string, std::string> chaves[] = {
        {"NFe 2618 0812 abc3 4501 de35 5500 1000 0016 8719 2213 3317", "26180812ABC34501DE35550010000016871922133317"},
        {"26180812ABC34501DE35550010000016871922133<x>317", "261808123450135550010000016871922133317"},
        {"3526<x>03&\"11", "35260311"},
        {"35260311222333000181", "35260311222333000181"},
    };
    for (const auto& [entrada, chave] : chaves) EXPECT_EQ(_chave_do_evento(entrada), chave) << entrada;
    // Dots, slash and hyphen are accepted as punctuation of the number, but angle brackets are
    // not. The third row therefore loses its letters and comes back as nine digits.
    const std::pair<std::string, std::string> docs[] = {
        {"12.abc.345/01de-35", "12ABC34501DE35"},
        {"12.345.678/0001-95", "12345678000195"},
        {"<12ABC34501DE35>", "123450135"},
    };
    for (const auto& [entrada, doc] : docs) EXPECT_EQ(_doc_do_autor(entrada), doc) << entrada;
    // The same two rules seen from outside: the normalised key reaches both the Id and chNFe, and
    // an author's number with letters still goes into CNPJ because it has 14 characters.
    const auto [id, inf] = montar_infevento_nfe("26180812abc34501de35550010000016871922133317", "12.abc.345/01de-35",
                                                "1", "210210", std::nullopt);
    EXPECT_EQ(id, "ID21021026180812ABC34501DE3555001000001687192213331701");
    EXPECT_NE(inf.find("<CNPJ>12ABC34501DE35</CNPJ><chNFe>26180812ABC34501DE35550010000016871922133317</chNFe>"),
              std::string::npos)
        << inf;
}

TEST_F(TextoEvento, IdadeDoDocumento) {
    // Today (local) is 2026-03-10.
    struct Caso {
        std::string data;
        // No value means the text is not a date, which keeps it apart from 0, a document of today.
        // A future date gives a negative count. Calendar days are counted, not elapsed hours:
        // 2026-03-01T23:59:59 is 9 days old, though barely eight and a half have passed. A month
        // or day without its leading zero is read when it stands alone, but not with a time after
        // it.
        std::optional<long> dias;
    } casos[] = {
        {"2026-03-10", 0},         {"2026-02-28", 10},       {"2026-02-27", 11},
        {"2026-3-1", 9},           {"2026-03-12", -2},       {"2026-03-01T23:59:59", 9},
        {"", std::nullopt},        {"10/03/2026", std::nullopt}, {"2026-13-01", std::nullopt},
        {"2026-02-30", std::nullopt}, {"2026-3-1T1", std::nullopt}, {"0000-01-01", std::nullopt},
        {"abcd-ef-gh", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(_dias_desde(c.data), c.dias);
    }
}

// The label shows the first eight characters of the key, an ellipsis and the last four. With six
// characters the two parts overlap, and with three the tail is left out. A missing number is shown
// as "?".
TEST_F(TextoEvento, RotuloDoDocumentoNoLog) {
    struct Caso {
        std::string chave, numero, rotulo;
    } casos[] = {
        {CHAVE_NFE, "123", "nº 123 (35260311…0019)"},
        {CHAVE_NFE, "", "nº ? (35260311…0019)"},
        {"123", "7", "nº 7 (123…)"},
        {"123456", "7", "nº 7 (123456…3456)"},
        {"", "", "nº ? (…)"},
    };
    for (const auto& c : casos) EXPECT_EQ(_rotulo_documento(c.chave, c.numero), c.rotulo);
}

// The first two digits of the key choose the authorizer, and states without an entry of their own
// fall to SVRS. Characters that are not digits are skipped, so "a3-5" reads as 35. The environment
// is production for "producao" alone in these rows; "producao_restrita" and an unknown word both
// lead to the test address.
TEST_F(TextoEvento, AutorizadoraDoCtePelaUf) {
    struct Caso {
        std::string chave, ambiente, autorizadora, caminho;
    } casos[] = {
        {"35", "producao", "SP", "/SP/prod/CTeWS/WS/CTeRecepcaoEventoV4.asmx"},
        {"16", "producao", "SP", "/SP/prod/CTeWS/WS/CTeRecepcaoEventoV4.asmx"},
        {"26", "producao", "SP", "/SP/prod/CTeWS/WS/CTeRecepcaoEventoV4.asmx"},
        {"14", "producao_restrita", "SP", "/SP/hom/CTeWS/WS/CTeRecepcaoEventoV4.asmx"},
        {"31", "producao", "MG", "/MG/prod/cte/services/CTeRecepcaoEventoV4"},
        {"50", "producao", "MS", "/MS/prod/ws/CTeRecepcaoEventoV4"},
        {"51", "producao", "MT", "/MT/prod/ctews2/services/CTeRecepcaoEventoV4"},
        {"41", "qualquer", "PR", "/PR/hom/cte4/CTeRecepcaoEventoV4"},
        {"43", "producao", "SVRS", "/SVRS/prod/ws/CTeRecepcaoEventoV4/CTeRecepcaoEventoV4.asmx"},
        {"29", "producao", "SVRS", "/SVRS/prod/ws/CTeRecepcaoEventoV4/CTeRecepcaoEventoV4.asmx"},
        {"3", "producao", "SVRS", "/SVRS/prod/ws/CTeRecepcaoEventoV4/CTeRecepcaoEventoV4.asmx"},
        {"a3-5", "producao", "SP", "/SP/prod/CTeWS/WS/CTeRecepcaoEventoV4.asmx"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.chave);
        configuracao::Empresa emp;
        emp.ambiente = c.ambiente;
        // The 42 zeros fill a two-digit prefix up to 44. They also decide the row with "3", which
        // is read as 30 and goes to SVRS.
        const auto [url, aut] = url_evento_cte(c.chave + std::string(42, '0'), ambiente_evento_cte(emp));
        EXPECT_EQ(aut, c.autorizadora);
        EXPECT_EQ(url, srv.base() + c.caminho);
    }
}

TEST_F(TextoEvento, EnderecosPadraoSaoOsDosServicosPublicos) {
    // These variables override the built-in addresses, so they are removed before the tables are
    // asked for. The list covers just the six entries checked below; a new check needs its
    // variable added here.
    for (const char* v : {"DORVALEN_EVENTO_NFE_PRODUCAO", "DORVALEN_EVENTO_NFE_HOMOLOGACAO", "DORVALEN_SEFIN_PRODUCAO",
                          "DORVALEN_SEFIN_PRODUCAO_RESTRITA", "DORVALEN_EVENTO_CTE_MG_PRODUCAO",
                          "DORVALEN_EVENTO_CTE_SVRS_HOMOLOGACAO"}) {
        ::unsetenv(v);
    }
    const auto bases = BASES_EVENTO();
    EXPECT_EQ(bases.producao, "https://www.nfe.fazenda.gov.br/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx");
    EXPECT_EQ(bases.homologacao, "https://hom1.nfe.fazenda.gov.br/NFeRecepcaoEvento4/NFeRecepcaoEvento4.asmx");
    EXPECT_EQ(SEFIN().producao, "https://sefin.nfse.gov.br/SefinNacional");
    // For this service the restricted production environment fills the test slot.
    EXPECT_EQ(SEFIN().homologacao, "https://sefin.producaorestrita.nfse.gov.br/API/SefinNacional");
    EXPECT_EQ(WS_CTE_EVENTO()["MG"].producao, "https://cte.fazenda.mg.gov.br/cte/services/CTeRecepcaoEventoV4");
    EXPECT_EQ(WS_CTE_EVENTO()["SVRS"].homologacao,
              "https://cte-homologacao.svrs.rs.gov.br/ws/CTeRecepcaoEventoV4/CTeRecepcaoEventoV4.asmx");
}

// The key is trimmed, the author's number loses its punctuation, and the reason and text given
// with a confirmation leave no trace in the request.
TEST_F(TextoEvento, PedidoDeRegistroNfse) {
    const std::string chave = "3550308" + std::string(43, '1');
    const auto [id, xml] = montar_pedreg_nfse("  " + chave + " ", "12.345.678/0001-95", "1", "203202", "9", "ignorado");
    EXPECT_EQ(id, "PRE" + chave + "203202");
    // Three letters, 50 positions of key and six digits of event code make 59.
    EXPECT_EQ(id.size(), 59u);
    EXPECT_EQ(xml, "<pedRegEvento xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.01\"><infPedReg Id=\"PRE" +
                       chave + "203202\"><tpAmb>1</tpAmb><verAplic>Dorvalen</verAplic><dhEvento>" + teste::DH_FIXO +
                       "</dhEvento><CNPJAutor>12345678000195</CNPJAutor><chNFSe>" + chave +
                       "</chNFSe><e203202><xDesc>Manifestação de NFS-e - Confirmação do Tomador</xDesc></e203202>"
                       "</infPedReg></pedRegEvento>");
    // The last argument switches xDesc to the short wording, without the "Manifestação de NFS-e -
    // " in front.
    EXPECT_NE(montar_pedreg_nfse(chave, "1", "2", "203202", {}, {}, true).second.find("<xDesc>Confirmação do Tomador</xDesc>"),
              std::string::npos);

    struct Caso {
        std::string doc, codigo;
        // For a rejection the reason is compulsory and has to be on the list; 6 is not. The text
        // is compulsory only with reason 9. With reason 1 a text of 12 characters is dropped
        // without an error and no xMotivo is written, while reason 9 refuses one of 14. As before,
        // the length is taken after cleaning and before escaping.
        std::optional<std::string> motivo, texto;
        std::string esperado;
        bool erro = false;
    } casos[] = {
        {"123.456.789-09", "203202", {}, {}, "<CPFAutor>12345678909</CPFAutor>"},
        {"123456789012", "203202", {}, {}, "<CPFAutor>123456789012</CPFAutor>"},
        {"12.abc.678/0001-9z", "203202", {}, {}, "<CNPJAutor>12ABC67800019Z</CNPJAutor>"},
        {"12abc678/0001-9zw", "203202", {}, {}, "<CPFAutor>12ABC67800019ZW</CPFAutor>"},
        {"", "203202", {}, {}, "<CPFAutor></CPFAutor>"},
        {"1", "203206", "2", "", "<e203206><xDesc>Manifestação de NFS-e - Rejeição do Tomador</xDesc><cMotivo>2</cMotivo></e203206>"},
        {"1", "203206", "1", "curto demais", "<cMotivo>1</cMotivo></e203206>"},
        {"1", "203206", "9", "quatorze chars", "Para 'Outros', descreva o motivo (15 a 255 caracteres).", true},
        {"1", "203206", "9", "  quinze    chars  ok\n", "<cMotivo>9</cMotivo><xMotivo>quinze chars ok</xMotivo>"},
        {"1", "203206", "3", "a & b < c > d \"e\"", "<xMotivo>a &amp; b &lt; c &gt; d &quot;e&quot;</xMotivo>"},
        {"1", "203206", std::nullopt, "qualquer texto longo", "Escolha o motivo da rejeição.", true},
        {"1", "203206", "6", "qualquer texto longo", "Escolha o motivo da rejeição.", true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.doc + " " + c.codigo + " " + c.motivo.value_or("-"));
        if (c.erro) {
            try {
                montar_pedreg_nfse(chave, c.doc, "1", c.codigo, c.motivo, c.texto);
                ADD_FAILURE() << "sem erro";
            } catch (const ErroEventoValor& e) {
                EXPECT_EQ(std::string(e.what()), c.esperado);
            }
            continue;
        }
        const std::string x = montar_pedreg_nfse(chave, c.doc, "1", c.codigo, c.motivo, c.texto).second;
        EXPECT_NE(x.find(c.esperado), std::string::npos) << x;
    }
    EXPECT_THROW(montar_pedreg_nfse(chave, "1", "1", "101101"), ErroCodigoDesconhecido);
}

// The reader takes several shapes of answer. A single object counts as a list of one, entries that
// are not objects are skipped, and "erro" wins over "erros" even when it is an empty list. Code,
// description and complement are joined by blanks; null, 0 and false add nothing as a complement,
// but an object without fields still yields one empty string.
TEST_F(TextoEvento, ErrosDaSefin) {
    struct Caso {
        std::string json;
        std::vector<std::string> erros;
    } casos[] = {
        {R"({"erros": [{"Codigo": "E0845", "Descricao": "abc", "Complemento": null}]})", {"E0845 abc"}},
        {R"({"erro": {"codigo": "E1", "descricao": "d", "complemento": "c"}})", {"E1 d c"}},
        {R"({"erro": null, "erros": []})", {}},
        {R"([{"codigo": "E1"}])", {}},
        {R"("texto")", {}},
        {R"({"erros": [{}]})", {""}},
        {R"({"erros": [1, "x", {"codigo": "E2"}]})", {"E2"}},
        {R"({"erro": [{"codigo": "A"}], "erros": [{"codigo": "B"}]})", {"A"}},
        {R"({"erro": [], "erros": [{"codigo": "B"}]})", {}},
        {R"({"erros": [{"CODIGO": "X", "codigo": "Y", "descricao": "d"}]})", {"Y d"}},
        {R"({"erros": [{"codigo": "E3", "descricao": "d", "complemento": 0}]})", {"E3 d"}},
        {R"({"erros": [{"codigo": "E3", "descricao": "d", "complemento": false}]})", {"E3 d"}},
        {R"({"erros": [{"codigo": 7, "descricao": null}]})", {"7"}},
        {R"({"erros": "um texto"})", {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.json);
        // Json is the ordered variant, so fields keep the order of the text. In the row with both
        // spellings "CODIGO" really comes first, and "codigo" still wins.
        EXPECT_EQ(_erros_sefin(Json::parse(c.json)), c.erros);
    }
}

TEST_F(TextoEvento, ChaveNacionalSoComDigitosELetrasMaiusculas) {
    const std::string boa = "3550308" + std::string(43, 'A');
    EXPECT_TRUE(_chave_nfse_valida(boa));
    // The first three fail on length: 49, 51 and 0 characters. The other four are exactly 50 long,
    // so they can fail only on their characters: slashes and dots, a small letter, an angle
    // bracket, a leading blank.
    for (const std::string& ruim : {boa.substr(1), boa + "1", std::string(), "3550308/../" + std::string(39, '1'),
                                    "3550308" + std::string(42, '1') + "a", "3550308" + std::string(42, '1') + "<",
                                    " " + boa.substr(1)}) {
        EXPECT_FALSE(_chave_nfse_valida(ruim)) << ruim;
    }
}

}  // namespace
