// The document browser's decisions without a window: the date mask and
// conversion, the filter record, the company choices, row identifiers and
// cells, sort keys, the rows an action takes, reading XML and writing pages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "application/filtros.hpp"
#include "application/filtros_interno.hpp"
#include "application/impressao.hpp"
#include "application/tabela_notas.hpp"
#include "apoio/apoio_testes.hpp"

using namespace aplicacao;
using nfse_core::Nota;
namespace fs = std::filesystem;

namespace {

// Keeps the CNPJ exactly as given, masked or bare, so a test can store either spelling and check
// that the code under test normalises it.
Empresa empresa(std::string nome, std::string cnpj) {
    Empresa e;
    e.nome = std::move(nome);
    e.cnpj = std::move(cnpj);
    return e;
}

// The default of no arquivo differs from an empty string: both mean the row has no path, and the
// tests below cover the two forms separately. Fields not set here stay absent, which several cases
// depend on.
Nota nota(std::string id, std::optional<std::string> arquivo = std::nullopt) {
    Nota n;
    n.id_doc = std::move(id);
    n.arquivo = std::move(arquivo);
    return n;
}

// The state after a redraw of `notas`.
EstadoApp listado(std::vector<Nota> notas) {
    // The rows must be in e.notas before indexar_linhas runs, because nota_por_iid has to return
    // addresses inside that very vector. Indexing first would leave the state with no identifiers
    // for these rows.
    EstadoApp e;
    e.notas = std::move(notas);
    indexar_linhas(e);
    return e;
}

// Keeps the order of the rows, so comparing the result checks both which rows are present and how
// they are sorted.
std::vector<std::string> ids_de(const std::vector<Nota>& v) {
    std::vector<std::string> r;
    for (const Nota& n : v) r.push_back(nfse_core::texto_de(n.id_doc));
    return r;
}

std::string ler(const fs::path& p) { return teste::ler_arquivo(p); }

}  // namespace

// ---- filter bar ----

TEST(MascaraData, DigitandoTeclaATecla) {
    // Each key is typed at the end, then the mask runs, as on key release.
    struct Caso {
        std::string teclas;
        // One screen per key, including keys that change nothing: in "1a2" the letter is dropped,
        // so "1" appears twice before "12".
        std::vector<std::string> telas;
    } casos[] = {
        {"12032024", {"1", "12", "12/0", "12/03", "12/03/2", "12/03/20", "12/03/202", "12/03/2024"}},
        {"12/03/2024", {"1", "12", "12/", "12/0", "12/03", "12/03/", "12/03/2", "12/03/20", "12/03/202", "12/03/2024"}},
        {"120320245", {"1", "12", "12/0", "12/03", "12/03/2", "12/03/20", "12/03/202", "12/03/2024", "12/03/2024"}},
        {"1a2", {"1", "1", "12"}},
    };
    for (const auto& c : casos) {
        std::string campo;
        std::vector<std::string> vistos;
        for (char t : c.teclas) {
            // The masked text is fed back with the next key added, so the mask must cope with its
            // own output. "12" plus "0" gives "120" and comes back as "12/0"; a ninth digit after
            // "12/03/2024" leaves the field unchanged.
            campo = mascara_data(campo + t);
            vistos.push_back(campo);
        }
        // A slash typed right after two digits is already there, so the
        // field reads the same before and after it.
        if (c.teclas.find('/') != std::string::npos) {
            // The mask never leaves a slash at the end, so typing "/" after "12" gives "12" again.
            // Dropping neighbouring repeats from what was seen, and the screens ending in a slash
            // from what was expected, leaves eight entries on both sides for "12/03/2024".
            std::vector<std::string> sem_repeticao;
            for (const auto& v : vistos)
                if (sem_repeticao.empty() || sem_repeticao.back() != v) sem_repeticao.push_back(v);
            vistos = sem_repeticao;
            std::vector<std::string> esperado;
            for (const auto& v : c.telas)
                if (v.back() != '/') esperado.push_back(v);
            EXPECT_EQ(vistos, esperado) << c.teclas;
        } else {
            EXPECT_EQ(vistos, c.telas) << c.teclas;
        }
    }
}

// The mask keeps up to eight digits and puts slashes before the third and the fifth, wherever the
// original separators were. "2024-03-12" is therefore read as 20240312 and becomes "20/24/0312".
// With no slash left at the end, Backspace does not get stuck on a separator.
TEST(MascaraData, EdicoesEColagens) {
    struct Caso {
        std::string texto, mascarado;
    } casos[] = {
        {"12/03/", "12/03"},          // Backspace at the end of 12/03/2
        {"1203", "12/03"},            // the slash of 12/03 deleted
        {"2024-03-12", "20/24/0312"}, // pasted ISO date: rejected at the reload
        {"", ""},
        {"ab", ""},
        {"١٢", ""},  // only ASCII digits count
    };
    for (const auto& c : casos) EXPECT_EQ(mascara_data(c.texto), c.mascarado) << c.texto;
    // Keys that only move the caret or the focus, or are modifiers, must not run the mask. The
    // names are matched exactly: "Tab" skips it, while "ISO_Left_Tab" does not.
    for (const char* k : {"Left", "Right", "Up", "Down", "Home", "End", "Tab", "Shift_L", "Shift_R", "Control_L", "Control_R"})
        EXPECT_TRUE(tecla_sem_mascara(k)) << k;
    for (const char* k : {"BackSpace", "Delete", "1", "slash", "a", "ISO_Left_Tab"}) EXPECT_FALSE(tecla_sem_mascara(k)) << k;
}

// The result has three outcomes that callers must keep apart: an ISO date, an empty string when
// the field is blank, and nullopt when the text is not a real date. Treating nullopt as blank
// would drop a limit the user believes is active.
TEST(DataUiParaIso, Conversoes) {
    struct Caso {
        std::optional<std::string> entrada;
        // Leap years follow the Gregorian rule, so 29/02 is accepted in 2000 and 2024 but refused
        // in 1900 and 2023. Day and month may have one digit and are padded, as in 1/3/2024 to
        // 2024-03-01; the year needs exactly four digits and cannot be 0000.
        std::optional<std::string> iso;
    } casos[] = {
        {std::nullopt, ""},
        {"", ""},
        {"   ", ""},
        {"12/03/2024", "2024-03-12"},
        {" 1/3/2024 ", "2024-03-01"},
        {"29/02/2024", "2024-02-29"},
        {"29/02/2000", "2000-02-29"},
        {"29/02/1900", std::nullopt},
        {"29/02/2023", std::nullopt},
        {"31/04/2024", std::nullopt},
        {"00/01/2024", std::nullopt},
        {"12/13/2024", std::nullopt},
        {"12/00/2024", std::nullopt},
        {"12/03/202", std::nullopt},
        {"12/03/20245", std::nullopt},
        {"12/03/0000", std::nullopt},
        {"01/01/0001", "0001-01-01"},
        {"123/03/2024", std::nullopt},
        {"12-03-2024", std::nullopt},
        {"12/03/2024x", std::nullopt},
        {"20/24/0312", std::nullopt},
        {"12/03", std::nullopt},
    };
    for (const auto& c : casos) {
        std::optional<std::string_view> e;
        // The view points into the string held by the case, which outlives the call. An absent
        // entry stays absent instead of becoming an empty view, so both inputs are tested.
        if (c.entrada) e = *c.entrada;
        EXPECT_EQ(_data_ui_para_iso(e), c.iso) << c.entrada.value_or("<nada>");
    }
}

TEST(FiltrosAtuais, RegistroParaCadaEstadoDaBarra) {
    EstadoApp base;
    // The companies cover a masked CNPJ, one with no name, and two sharing a name, whose choices
    // need the document number to tell them apart.
    base.config.empresas = {empresa("Alfa", "11.111.111/0001-11"), empresa("", "22222222000122"),
                            empresa("Beta", "33333333000133"), empresa("Beta", "444.444.444-44")};
    struct Caso {
        const char* nome;
        std::function<void(EstadoApp&)> mudar;
        // No value means the filter is refused because a date is invalid, which is not the same as
        // a filter whose fields are empty and so restrict nothing.
        std::optional<nfse_core::FiltroNotas> esperado;
    };
    using F = nfse_core::FiltroNotas;
    // The fields are listed as papel, data_ini, data_fim, texto, empresa, modelo. The first case
    // fixes what an untouched state asks for: received documents with no other limit.
    const std::vector<Caso> casos{
        {"inicial", [](EstadoApp&) {}, F{"RECEBIDA", "", "", "", "", ""}},
        {"só fim", [](EstadoApp& e) { e.f_fim = "31/12/2024"; }, F{"RECEBIDA", "", "2024-12-31", "", "", ""}},
        {"início depois do fim",
         [](EstadoApp& e) {
             // A start after the end is passed on unchanged. The dates are converted one by one
             // and their order is not compared, so a reversed range is not treated as an invalid
             // date.
             e.f_ini = "31/12/2024";
             e.f_fim = "01/01/2024";
         },
         F{"RECEBIDA", "2024-12-31", "2024-01-01", "", "", ""}},
        {"data inválida", [](EstadoApp& e) { e.f_ini = "31/04/2024"; }, std::nullopt},
        {"as duas inválidas",
         [](EstadoApp& e) {
             e.f_ini = "1";
             e.f_fim = "2";
         },
         std::nullopt},
        {"busca aparada", [](EstadoApp& e) { e.f_busca = "  123 \t"; }, F{"RECEBIDA", "", "", "123", "", ""}},
        {"busca só de espaços", [](EstadoApp& e) { e.f_busca = "   "; }, F{"RECEBIDA", "", "", "", "", ""}},
        {"busca com caracteres de SQL", [](EstadoApp& e) { e.f_busca = "x' OR 1=1 --"; },
         F{"RECEBIDA", "", "", "x' OR 1=1 --", "", ""}},
        {"todos os papéis e modelos",
         [](EstadoApp& e) {
             // "Todas" gives an empty role, meaning no restriction, while "CT-e" is translated to
             // the stored code "CTE". The screen label and the stored value differ, so a new model
             // needs its entry in the translation.
             e.f_papel = "Todas";
             e.f_modelo = "CT-e";
         },
         F{"", "", "", "", "", "CTE"}},
        {"rótulos desconhecidos",
         [](EstadoApp& e) {
             // A label that is not in the table falls back to an empty field, which widens the
             // search instead of refusing it.
             e.f_papel = "???";
             e.f_modelo = "XYZ";
         },
         F{"", "", "", "", "", ""}},
        {"emitidas NF-e", [](EstadoApp& e) {
             e.f_papel = "Emitidas";
             e.f_modelo = "NFe";
         }, F{"EMITIDA", "", "", "", "", "NFE"}},
        {"outros NFS-e", [](EstadoApp& e) {
             e.f_papel = "Outros";
             e.f_modelo = "NFS-e";
         }, F{"OUTRO", "", "", "", "", "NFSE"}},
        {"empresa pelo nome", [](EstadoApp& e) { e.f_empresa = "Alfa"; }, F{"RECEBIDA", "", "", "", "11111111000111", ""}},
        {"empresa sem nome, pelo CNPJ", [](EstadoApp& e) { e.f_empresa = "22222222000122"; },
         F{"RECEBIDA", "", "", "", "22222222000122", ""}},
        {"segunda empresa de nome repetido", [](EstadoApp& e) { e.f_empresa = "Beta — 444.444.444-44"; },
         F{"RECEBIDA", "", "", "", "44444444444", ""}},
        {"nome repetido sozinho não escolhe ninguém", [](EstadoApp& e) { e.f_empresa = "Beta"; },
         F{"RECEBIDA", "", "", "", "", ""}},
        {"empresa que não existe mais", [](EstadoApp& e) { e.f_empresa = "Gama"; }, F{"RECEBIDA", "", "", "", "", ""}},
        {"empresa vazia", [](EstadoApp& e) { e.f_empresa = ""; }, F{"RECEBIDA", "", "", "", "", ""}},
    };
    for (const auto& c : casos) {
        // A fresh copy for each case, so a date or company set by one change does not leak into
        // the next.
        EstadoApp e = base;
        c.mudar(e);
        auto f = filtros_atuais(e);
        // Presence is compared first because the tuple below dereferences both sides. Once this
        // holds, an absent result also means an absent expectation, and the case is finished.
        ASSERT_EQ(f.has_value(), c.esperado.has_value()) << c.nome;
        if (!f) continue;
        // Comparing the six fields together also shows that a change to one control leaves the
        // others at their initial values.
        EXPECT_EQ(std::tie(f->papel, f->data_ini, f->data_fim, f->texto, f->empresa, f->modelo),
                  std::tie(c.esperado->papel, c.esperado->data_ini, c.esperado->data_fim, c.esperado->texto,
                           c.esperado->empresa, c.esperado->modelo))
            << c.nome;
    }
}

// A CNPJ/CPF or an access key typed in the search field, masked, in groups,
// in lower case or with its prefix, is searched in the form the rows hold;
// any other text as typed (trimmed), a name with blanks included.
TEST(FiltrosAtuais, BuscaPorDocumentoOuChave) {
    // This key has 44 characters, with letters inside the CNPJ part that starts at the seventh
    // one, so a rule that accepts only digits would fail to recognise it.
    const std::string chave = "26180812ABC34501DE35550010000016871922133317";
    struct Caso {
        std::string digitado, buscado;
    };
    // A recognised document loses its mask and blanks and turns to upper case, and a key also
    // loses its "NFe" prefix. The first entry and "12.abc.345/01de-36" differ only in the last
    // check digit, yet the second fails validation and keeps its dots and lower case.
    for (const Caso& c : std::vector<Caso>{
             {" 12.abc.345/01de-35 ", "12ABC34501DE35"},
             {"12ABC34501DE35", "12ABC34501DE35"},
             {"12.345.678/0001-95", "12345678000195"},
             {"123.456.789-09", "12345678909"},
             {"2618 0812 abc3 4501 de35 5500 1000 0016 8719 2213 3317", chave},
             {"NFe" + chave, chave},
             {"35240112345678000195550010000000011000000019", "35240112345678000195550010000000011000000019"},
             // Not a valid id: left as typed, so a name or a part still matches.
             {"12.abc.345/01de-36", "12.abc.345/01de-36"},
             {"12.abc", "12.abc"},
             {"SUPERMERCADO 24", "SUPERMERCADO 24"},
             {"  Padaria do Zé ", "Padaria do Zé"},
             {"123", "123"},
         }) {
        // The same input is tested directly and then through the search field, so the filter
        // cannot skip the normalisation. The second check may dereference the result at once
        // because a state with no dates always yields a filter.
        EXPECT_EQ(texto_da_busca(c.digitado), c.buscado) << c.digitado;
        EstadoApp e;
        e.f_busca = c.digitado;
        EXPECT_EQ(filtros_atuais(e)->texto, c.buscado) << c.digitado;
    }
}

// The label is the only thing the filter bar keeps about the chosen company, so it must identify
// one. A repeated name gets the formatted CNPJ added to both entries, and a company with no name
// shows the number alone.
TEST(FiltroEmpresa, OpcoesUnicasPorEmpresa) {
    const std::vector<Empresa> emps{empresa("Alfa", "11111111000111"), empresa("", "222.222.222-22"),
                                    empresa("Alfa", "33333333000133")};
    EXPECT_EQ(opcoes_filtro_empresa(emps),
              (std::vector<std::string>{"Todas", "Alfa — 11.111.111/0001-11", "222.222.222-22", "Alfa — 33.333.333/0001-33"}));
    EXPECT_EQ(opcoes_filtro_empresa({}), (std::vector<std::string>{"Todas"}));
    // The way back from label to company returns the bare number, without its mask. "Todas"
    // belongs to no company and gives nullopt.
    EXPECT_EQ(empresa_da_opcao(emps, "Alfa — 33.333.333/0001-33"), "33333333000133");
    EXPECT_EQ(empresa_da_opcao(emps, "222.222.222-22"), "22222222222");
    EXPECT_EQ(empresa_da_opcao(emps, "Todas"), std::nullopt);
    // A CNPJ with letters, stored by hand in lower case: masked in the
    // choice, its normalised form the company the filter asks the store for.
    const std::vector<Empresa> letras{empresa("Alfa", "12.abc.345/01de-35"), empresa("Alfa", "11111111000111")};
    EXPECT_EQ(opcoes_filtro_empresa(letras),
              (std::vector<std::string>{"Todas", "Alfa — 12.ABC.345/01DE-35", "Alfa — 11.111.111/0001-11"}));
    EXPECT_EQ(empresa_da_opcao(letras, "Alfa — 12.ABC.345/01DE-35"), "12ABC34501DE35");
}

// ---- table ----

TEST(TabelaNotas, IdentificadoresUnicosENaoVazios) {
    const std::vector<Nota> notas{
        nota("A", "/x/a.xml"),  // its path
        nota("B", ""),          // no path: its id_doc
        nota("C", std::nullopt),
        nota("D", "/x/dup.xml"),  // a path two rows share: their id_docs
        nota("E", "/x/dup.xml"),
        nota("", ""),  // nothing: its position
        nota("F", "F"),           // its path equals no one else's
        nota("G", "/x/g.xml"),
        nota("G", "/x/g2.xml"),  // same id_doc, distinct paths: paths
        nota("H", "B"),          // its path is another row's identifier: both fall back
    };
    // A row takes its path if no other row claims that name, then its id_doc, and finally "#" with
    // its position. Row B has no path and would use "B", but row H has "B" as its path, so neither
    // may keep it and they become "#1" and "#9".
    const auto ids = ids_linhas(notas);
    EXPECT_EQ(ids, (std::vector<std::string>{"/x/a.xml", "#1", "C", "D", "E", "#5", "F", "/x/g.xml", "/x/g2.xml", "#9"}));
    // A key or path that reads like a fallback name (a damaged or hostile
    // record) never takes one: "#0" would be the first row's too.
    EXPECT_EQ(ids_linhas({nota("", ""), nota("#0", ""), nota("X", "#1")}),
              (std::vector<std::string>{"#0", "#1", "#2"}));
    // The same rows in another order keep their identifiers.
    std::vector<Nota> inv(notas.rbegin(), notas.rend());
    auto ids_inv = ids_linhas(inv);
    // Row i sits at size - 1 - i in the reversed list. Names starting with "#" are left out
    // because they hold a position and so change with the order.
    for (std::size_t i = 0; i < notas.size(); ++i)
        if (ids[i][0] != '#') {
            EXPECT_EQ(ids_inv[notas.size() - 1 - i], ids[i]);
        }
}

// Each identifier leads to its own row (the index points into the listed
// rows), after a sort too; an identifier not drawn, or left over from rows
// that changed without a redraw, leads to none.
TEST(TabelaNotas, IdentificadorLevaASuaLinha) {
    EstadoApp e = listado({nota("A", "/x/a.xml"), nota("B", ""), nota("D", "/x/dup.xml"), nota("E", "/x/dup.xml"),
                           nota("", "")});
    // Used before and after the reordering. Equal sizes of index and rows show that no two rows
    // ended up under one identifier, since a map would have merged them.
    auto confere = [&] {
        ASSERT_EQ(e.iids.size(), e.notas.size());
        EXPECT_EQ(e.notas_por_iid.size(), e.notas.size());
        for (std::size_t i = 0; i < e.notas.size(); ++i) {
            const Nota* n = nota_por_iid(e, e.iids[i]);
            ASSERT_NE(n, nullptr) << e.iids[i];
            // Compares addresses, not contents: the lookup must return the listed row itself, not
            // a copy or a twin with the same data.
            EXPECT_EQ(n, &e.notas[i]) << e.iids[i];
        }
    };
    confere();
    EXPECT_EQ(nfse_core::texto_de(nota_por_iid(e, "D")->id_doc), "D");
    // A path shared by two rows names neither of them, so the lookup finds nothing instead of
    // picking one arbitrarily.
    EXPECT_EQ(nota_por_iid(e, "/x/dup.xml"), nullptr);
    EXPECT_EQ(nota_por_iid(e, ""), nullptr);
    // Reversing moves the documents to other places in the vector, so the old index would lead to
    // the wrong rows until indexar_linhas runs again.
    std::reverse(e.notas.begin(), e.notas.end());
    indexar_linhas(e);
    confere();
    EXPECT_EQ(nfse_core::texto_de(nota_por_iid(e, "/x/a.xml")->id_doc), "A");
    // Identifiers that are not listed are skipped without an error, which leaves E and B.
    EXPECT_EQ(notas_de_ids(e, {"E", "nao-listada", "B"}).size(), 2u);
    // After the reversal the order is the unnamed row, E, D, B, A. Cutting to two removes A, whose
    // identifier is still in the index, so the lookup must notice that its row is gone while E at
    // position 1 remains reachable.
    e.notas.resize(2);  // changed without a redraw
    EXPECT_EQ(nota_por_iid(e, "/x/a.xml"), nullptr);
    EXPECT_EQ(nfse_core::texto_de(nota_por_iid(e, "E")->id_doc), "E");
}

// A redraw over other rows (fewer, then more than before) names and indexes
// only those: nothing of the earlier rows' identifiers stays behind.
TEST(TabelaNotas, RedesenhoComOutrasLinhasSoIndexaAsNovas) {
    // The same state is reused through the loop below, because leftovers can only show up when an
    // index that was already filled is built again.
    EstadoApp e = listado({nota("A", "/x/a.xml"), nota("B", "/x/b.xml"), nota("C", "/x/c.xml")});
    const std::vector<std::vector<Nota>> listas{
        {nota("Z", "/x/z-com-um-caminho-bem-mais-longo.xml")},
        {nota("P", "/x/p.xml"), nota("Q", ""), nota("R", "/x/r.xml"), nota("S", "/x/r.xml"), nota("", "")},
        {},
    };
    for (const auto& notas : listas) {
        e.notas = notas;
        indexar_linhas(e);
        // The names must equal those computed from scratch, so reusing the earlier storage may not
        // change the result. The sizes go from three rows to one, then five, then none.
        EXPECT_EQ(e.iids, ids_linhas(e.notas));
        ASSERT_EQ(e.notas_por_iid.size(), e.notas.size());
        for (std::size_t i = 0; i < e.notas.size(); ++i) EXPECT_EQ(nota_por_iid(e, e.iids[i]), &e.notas[i]);
        for (const char* antigo : {"/x/a.xml", "/x/b.xml", "/x/c.xml"}) EXPECT_EQ(nota_por_iid(e, antigo), nullptr);
    }
}

TEST(TabelaNotas, TextosDasCelulas) {
    // One company is stored masked and one with lower-case letters, while the documents hold the
    // bare upper-case form, so a match requires normalising the company's number.
    const std::vector<Empresa> emps{empresa("Minha Empresa", "11.111.111/0001-11"), empresa("", "22222222000122"),
                                    empresa("Letras", "12.abc.345/01de-35")};
    struct Caso {
        const char* nome;
        std::function<void(Nota&)> preencher;
        // Counted from zero: company, model, date, number, provider, value, role, manifestation
        // and key. Adding or moving a table column shifts these indices.
        std::size_t coluna;  // among the nine after the mark
        std::string texto;
    };
    // Each case starts from an empty document and sets only what it needs, so it also shows which
    // fallback applies. An unknown company or model is shown as stored instead of being hidden.
    const std::vector<Caso> casos{
        {"empresa registrada", [](Nota& n) { n.empresa_cnpj = "11111111000111"; }, 0, "Minha Empresa"},
        {"empresa registrada sem nome", [](Nota& n) { n.empresa_cnpj = "22222222000122"; }, 0, "22222222000122"},
        {"empresa desconhecida", [](Nota& n) { n.empresa_cnpj = "99999999000199"; }, 0, "99999999000199"},
        {"sem empresa", [](Nota& n) { n.empresa_cnpj = ""; }, 0, ""},
        {"NFSE", [](Nota& n) { n.modelo = "NFSE"; }, 1, "NFS-e"},
        {"modelo vazio", [](Nota& n) { n.modelo = ""; }, 1, "NFS-e"},
        {"cte minúsculo", [](Nota& n) { n.modelo = "cte"; }, 1, "CT-e"},
        {"NFE", [](Nota& n) { n.modelo = "NFE"; }, 1, "NFe"},
        {"modelo fora da tabela", [](Nota& n) { n.modelo = "ABC"; }, 1, "ABC"},
        {"data iso", [](Nota& n) { n.data_iso = "2024-03-12"; }, 2, "12/03/2024"},
        {"sem data iso",
         [](Nota& n) {
             // With no ISO date the emission text is shown as it came, time and zone included; it
             // is not reformatted.
             n.data_iso = "";
             n.data_emissao = "2024-03-12T10:00:00-03:00";
         },
         2, "2024-03-12T10:00:00-03:00"},
        {"número", [](Nota& n) { n.numero = "0012"; }, 3, "0012"},
        {"prestador pelo nome",
         [](Nota& n) {
             n.nome_prestador = "Fornecedor";
             n.cnpj_prestador = "33333333000133";
         },
         4, "Fornecedor"},
        {"prestador CNPJ", [](Nota& n) { n.cnpj_prestador = "33333333000133"; }, 4, "33.333.333/0001-33"},
        {"prestador CPF", [](Nota& n) { n.cnpj_prestador = "12345678909"; }, 4, "123.456.789-09"},
        {"prestador CNPJ com letras", [](Nota& n) { n.cnpj_prestador = "12ABC34501DE35"; }, 4, "12.ABC.345/01DE-35"},
        {"empresa registrada com letras", [](Nota& n) { n.empresa_cnpj = "12ABC34501DE35"; }, 0, "Letras"},
        {"empresa de letras diferentes", [](Nota& n) { n.empresa_cnpj = "12ABD34501DE35"; }, 0, "12ABD34501DE35"},
        {"sem prestador", [](Nota&) {}, 4, ""},
        {"valor", [](Nota& n) { n.valor_num = 1234.5; }, 5, "1.234,50"},
        {"sem valor", [](Nota&) {}, 5, ""},
        {"papel", [](Nota& n) { n.papel = "RECEBIDA"; }, 6, "RECEBIDA"},
        {"manifestada sem rótulo", [](Nota& n) { n.manifestado = "2024-03-12T10:00:00"; }, 7, "Ciência"},
        {"manifestada com rótulo",
         [](Nota& n) {
             // The label counts only when manifestado is filled. With the label alone the cell
             // stays empty, and with the mark alone it reads "Ciência".
             n.manifestado = "2024-03-12T10:00:00";
             n.manifestacao = "Confirmação da Operação";
         },
         7, "Confirmação da Operação"},
        {"rótulo sem manifestação", [](Nota& n) { n.manifestacao = "Ciência"; }, 7, ""},
        {"chave", [](Nota& n) { n.chave = "3524"; }, 8, "3524"},
        {"evento no modelo",
         [](Nota& n) {
             // An event gets "Evento" in front of its model, so "NFE" turns into "Evento NFe".
             n.modelo = "NFE";
             n.id_doc = std::string(44, '3') + "_110110_1";
             n.tipo = "Evento 110110 \u2014 Carta de Correção";
         },
         1, "Evento NFe"},
        {"qual evento no tipo",
         [](Nota& n) {
             // For an event the role column says which event it is, replacing "RECEBIDA" with the
             // text after the dash. Without a description the code 110111 is shown, and with only
             // the id_doc suffix to go by, just "Evento".
             n.papel = "RECEBIDA";
             n.tipo = "Evento 110110 \u2014 Carta de Correção";
         },
         6, "Carta de Correção"},
        {"evento sem descrição", [](Nota& n) { n.tipo = "Evento 110111"; }, 6, "110111"},
        {"evento sem rótulo", [](Nota& n) { n.id_doc = std::string(44, '3') + "_110111_2"; }, 6, "Evento"},
    };
    for (const auto& c : casos) {
        Nota n;
        c.preencher(n);
        auto cel = celulas_linha(n, emps);
        // The size is checked before indexing, since a missing cell would otherwise make the next
        // line read past the end.
        ASSERT_EQ(cel.size(), 9u);
        EXPECT_EQ(cel[c.coluna], c.texto) << c.nome;
    }
    // Amounts use a dot for thousands and a comma for decimals, so 1234.5 reads "1.234,50". Events
    // are counted apart from the documents and appear only when a count is given.
    EXPECT_EQ(texto_status(2, 1234.5), "2 nota(s) • Total R$ 1.234,50");
    EXPECT_EQ(texto_status(0, 0), "0 nota(s) • Total R$ 0,00");
    EXPECT_EQ(texto_status(2, 10, 1), "2 nota(s) • Total R$ 10,00 • 1 evento(s)");
    EXPECT_EQ(texto_status_marcadas(4), "4 nota(s) marcada(s) — 👁/🖨 imprime as marcadas");
    // With no marks there is no text at all, instead of a message saying zero.
    EXPECT_EQ(texto_status_marcadas(0), std::nullopt);
}

TEST(Ordenacao, ChavesPorColuna) {
    const std::vector<Empresa> emps{empresa("Zeta", "11111111000111"), empresa("Ágil", "22222222000122")};
    // Builds a document with a short id and applies one change to it; the ids then spell out the
    // resulting order.
    auto com = [](std::function<void(Nota&)> f, const char* id) {
        Nota n = nota(id);
        f(n);
        return n;
    };
    struct Caso {
        // For "numero" the digits decide: "9" comes before "10", and "NF-0012" counts as 12. The
        // two values of thirty digits differ only in the last one, so a conversion to a machine
        // integer or a double could not order them.
        std::string col;
        std::vector<Nota> notas;
        // Equal keys keep the order they had in the list. A missing value counts as zero, so "b"
        // stays ahead of "e", which holds an explicit 0.
        std::vector<std::string> ascendente;
        // Not simply the ascending list reversed: ties keep their original order here too. With
        // two values of 10, "a" still precedes "d", so reversing an ascending sort would fail.
        std::vector<std::string> descendente;
    };
    // Text keys ignore case, so "a1" sorts before "B2" although its bytes are higher. Names win
    // over numbers, and a missing text comes first. "ciencia" has only two groups, done or not, so
    // "x" and "y" are a tie.
    const std::vector<Caso> casos{
        {"valor",
         {com([](Nota& n) { n.valor_num = 10; }, "a"), com([](Nota&) {}, "b"), com([](Nota& n) { n.valor_num = -1; }, "c"),
          com([](Nota& n) { n.valor_num = 10; }, "d"), com([](Nota& n) { n.valor_num = 0; }, "e")},
         {"c", "b", "e", "a", "d"},
         {"a", "d", "b", "e", "c"}},
        {"data",
         {com([](Nota& n) { n.data_iso = "2024-03-12"; }, "a"), com([](Nota&) {}, "b"),
          com([](Nota& n) { n.data_iso = "2023-12-31"; }, "c"), com([](Nota& n) { n.data_iso = ""; }, "d")},
         {"b", "d", "c", "a"},
         {"a", "c", "b", "d"}},
        {"numero",
         {com([](Nota& n) { n.numero = "10"; }, "a"), com([](Nota& n) { n.numero = "9"; }, "b"),
          com([](Nota& n) { n.numero = "NF-0012"; }, "c"), com([](Nota& n) { n.numero = "sem"; }, "d"),
          com([](Nota& n) { n.numero = "123456789012345678901234567890"; }, "e"),
          com([](Nota& n) { n.numero = "123456789012345678901234567891"; }, "f"), com([](Nota&) {}, "g")},
         {"d", "g", "b", "a", "c", "e", "f"},
         {"f", "e", "c", "a", "b", "d", "g"}},
        {"prestador",
         {com([](Nota& n) { n.nome_prestador = "Ética"; }, "a"), com([](Nota& n) { n.nome_prestador = "zebra"; }, "b"),
          com([](Nota& n) { n.cnpj_prestador = "999"; }, "c"), com([](Nota& n) { n.nome_prestador = "Abc"; }, "d"),
          com([](Nota&) {}, "e")},
         {"e", "c", "d", "b", "a"},  // accented letters after z, by code point
         {"a", "b", "d", "c", "e"}},
        {"empresa",
         {com([](Nota& n) { n.empresa_cnpj = "11111111000111"; }, "a"), com([](Nota& n) { n.empresa_cnpj = "22222222000122"; }, "b"),
          com([](Nota& n) { n.empresa_cnpj = "55555555000155"; }, "c"), com([](Nota&) {}, "d")},
         {"d", "c", "a", "b"},  // "", digits, "zeta", "ágil"
         {"b", "a", "c", "d"}},
        {"modelo",
         {com([](Nota& n) { n.modelo = "NFSE"; }, "a"), com([](Nota& n) { n.modelo = "CTE"; }, "b"),
          com([](Nota& n) { n.modelo = "NFE"; }, "c"), com([](Nota&) {}, "d")},
         {"d", "b", "c", "a"},
         {"a", "c", "b", "d"}},
        {"ciencia",
         {com([](Nota& n) { n.manifestado = "x"; }, "a"), com([](Nota& n) { n.manifestado = ""; }, "b"), com([](Nota&) {}, "c"),
          com([](Nota& n) { n.manifestado = "y"; }, "d")},
         {"b", "c", "a", "d"},
         {"a", "d", "b", "c"}},
        {"chave",
         {com([](Nota& n) { n.chave = "B2"; }, "a"), com([](Nota& n) { n.chave = "a1"; }, "b"), com([](Nota&) {}, "c")},
         {"c", "b", "a"},
         {"a", "b", "c"}},
    };
    for (const auto& c : casos) {
        auto v = c.notas;
        ordenar_notas(v, c.col, false, emps);
        EXPECT_EQ(ids_de(v), c.ascendente) << c.col << " ascendente";
        // The unsorted rows are restored first; sorting the ascending result again would hide
        // whether ties keep their original order.
        v = c.notas;
        ordenar_notas(v, c.col, true, emps);
        EXPECT_EQ(ids_de(v), c.descendente) << c.col << " descendente";
    }
}

TEST(Ordenacao, DirecaoDoProximoClique) {
    // Clicking the current column flips its direction, while a different column always starts
    // ascending, whatever the previous direction was.
    EXPECT_EQ(proxima_ordenacao({"data", true}, "data"), (std::pair<std::string, bool>{"data", false}));
    EXPECT_EQ(proxima_ordenacao({"data", false}, "data"), (std::pair<std::string, bool>{"data", true}));
    EXPECT_EQ(proxima_ordenacao({"data", true}, "valor"), (std::pair<std::string, bool>{"valor", false}));
    EXPECT_EQ(proxima_ordenacao({"valor", false}, "data"), (std::pair<std::string, bool>{"data", false}));
}

// ---- the rows an action takes ----

TEST(NotasAlvo, MarcasSenaoTodasListadas) {
    EstadoApp e = listado({nota("a", "/a"), nota("b", "/b"), nota("c", "/c"), nota("d", "/d")});
    EXPECT_EQ(ids_de(notas_alvo(e)), (std::vector<std::string>{"a", "b", "c", "d"}));  // no mark
    // Marks are row identifiers, here the paths, kept in a set. The set's order must not reach the
    // result, which follows the table.
    e.marcadas = {"/d", "/b"};
    EXPECT_EQ(ids_de(notas_alvo(e)), (std::vector<std::string>{"b", "d"}));  // display order
    // Marks survive a change of filter, so they may refer to rows that are not listed. If none of
    // them is visible, the action behaves as if there were no marks and takes the whole list.
    e.marcadas = {"/oculta1", "/oculta2"};  // marks of rows the filter hides
    EXPECT_EQ(ids_de(notas_alvo(e)), (std::vector<std::string>{"a", "b", "c", "d"}));
    // One visible mark is enough to limit the action: of the four marks only "/c" is listed, and
    // the hidden ones are ignored instead of added.
    e.marcadas = {"/oculta1", "/oculta2", "/oculta3", "/c"};
    EXPECT_EQ(ids_de(notas_alvo(e)), (std::vector<std::string>{"c"}));
    EXPECT_TRUE(notas_alvo(listado({})).empty());
}

// The order of precedence is visible marks, then the listed selection, then a question about the
// whole list. Hidden marks and unlisted selections are discarded before each step is judged.
TEST(NotasAlvo, EscolhaParaVisualizarEImprimir) {
    EstadoApp e = listado({nota("a", "/a"), nota("b", "/b"), nota("c", "/c")});
    using T = EscolhaImpressao::Tipo;
    struct Caso {
        const char* nome;
        std::set<std::string> marcadas;
        std::vector<std::string> selecionados;
        T tipo;
        // The identifiers are also filled in when the answer is a question, so a yes can go ahead
        // with the rows it asked about.
        std::vector<std::string> ids;
    } casos[] = {
        {"marcas vencem a seleção", {"/b"}, {"/a", "/c"}, T::ids, {"/b"}},
        {"seleção de baixo para cima em ordem de exibição", {}, {"/c", "/a"}, T::ids, {"/a", "/c"}},
        {"marca oculta: decide a seleção", {"/oculta"}, {"/b"}, T::ids, {"/b"}},
        {"nada: pergunta por todas", {}, {}, T::perguntar_todas, {"/a", "/b", "/c"}},
        {"seleção que não está listada", {}, {"/zzz"}, T::perguntar_todas, {"/a", "/b", "/c"}},
    };
    for (const auto& c : casos) {
        e.marcadas = c.marcadas;
        auto r = escolher_para_imprimir(e, c.selecionados);
        EXPECT_EQ(r.tipo, c.tipo) << c.nome;
        EXPECT_EQ(r.ids, c.ids) << c.nome;
    }
    // An empty list has its own outcome, since asking whether to print all of zero documents would
    // make no sense.
    EXPECT_EQ(escolher_para_imprimir(listado({}), {}).tipo, T::lista_vazia);
    EXPECT_EQ(pergunta_imprimir_todas(12),
              "Nenhuma nota marcada (☑) ou selecionada.\nVisualizar/imprimir TODAS as 12 nota(s) do filtro atual?");
    EXPECT_EQ(pergunta_muitas(301), "São 301 documentos — a página pode ficar pesada no navegador.\nContinuar?");
}

// ---- XML and pages ----

TEST(Impressao, LerXml) {
    teste::AmbienteTemporario amb;
    // Binary mode keeps the carriage returns as written. The stream is a temporary that closes at
    // the end of its statement, so the bytes are on disk before the file is read.
    auto gravar = [&](const char* nome, const std::string& bytes) {
        const fs::path p = amb.raiz() / nome;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    };
    struct Caso {
        const char* nome;
        std::optional<std::string> arquivo;
        // Failures to read give an empty text instead of an exception. A CR LF pair becomes one
        // line feed, not two, and a lone CR becomes one as well. The invalid byte E3 turns into
        // the three bytes of U+FFFD, so the result is valid UTF-8.
        std::string texto;
    } casos[] = {
        {"sem caminho", std::nullopt, ""},
        {"caminho vazio", "", ""},
        {"arquivo que sumiu", (amb.raiz() / "sumiu.xml").string(), ""},
        {"uma pasta", amb.raiz().string(), ""},
        {"CR LF e CR sozinho", gravar("a.xml", "<a>\r\n<b/>\r<c/>\n</a>\r\n"), "<a>\n<b/>\n<c/>\n</a>\n"},
        {"bytes inválidos", gravar("b.xml", "<a>S\xe3o</a>"), "<a>S\xef\xbf\xbdo</a>"},
        {"UTF-8 e BOM como estão", gravar("c.xml", "\xef\xbb\xbf<a>São</a>"), "\xef\xbb\xbf<a>São</a>"},
    };
    for (const auto& c : casos) {
        Nota n;
        n.arquivo = c.arquivo;
        EXPECT_EQ(ler_xml(n), c.texto) << c.nome;
    }
}

TEST(Impressao, NomesDasPaginas) {
    // A fixed instant keeps the batch name independent of the clock.
    const auto quando = std::chrono::system_clock::from_time_t(0);
    Nota com_chave, com_numero, nada, barra;
    com_chave.chave = "3524 0000";
    com_chave.numero = "12";
    com_numero.numero = "12";
    barra.chave = "a/b:c*?";
    // The key is preferred to the number, and a blank inside it is kept. With neither, the name
    // falls back to "nota".
    EXPECT_EQ(nome_pagina({com_chave}, quando), "danfse_3524 0000.html");
    EXPECT_EQ(nome_pagina({com_numero}, quando), "danfse_12.html");
    EXPECT_EQ(nome_pagina({nada}, quando), "danfse_nota.html");
    // The slash, colon, asterisk and question mark each become an underscore, so "a/b:c*?" gives
    // "a_b_c__" and the key cannot introduce a subfolder.
    EXPECT_EQ(nome_pagina({barra}, quando), "danfse_a_b_c__.html");
    Nota longa;
    // The key is cut at 120 characters, because common file systems limit a file name to 255
    // bytes.
    longa.chave = std::string(400, 'x');
    EXPECT_EQ(nome_pagina({longa}, quando), "danfse_" + std::string(120, 'x') + ".html");
    const std::string lote = nome_pagina({nada, nada}, quando);
    // Only "19" is checked because instant zero is still 1969 in time zones west of Greenwich and
    // 1970 elsewhere. The length check below covers the rest of the format.
    EXPECT_TRUE(lote.starts_with("danfse_lote_19")) << lote;
    EXPECT_EQ(lote.size(), std::string("danfse_lote_YYYYMMDD_HHMMSS.html").size()) << lote;
}

TEST(Impressao, PastaPrivadaEGravacaoSegura) {
    teste::AmbienteTemporario amb;
    const fs::path pasta = pasta_impressao();
    EXPECT_EQ(pasta.parent_path(), amb.raiz() / "tmp");
    struct stat st {};
    // lstat does not follow links, so a link standing in for the folder would show its own mode
    // and be noticed.
    ASSERT_EQ(::lstat(pasta.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second call must accept the folder made by the first one instead of treating it as taken
    // by someone else.
    EXPECT_EQ(pasta_impressao(), pasta);

    // A single document's page replaces the earlier one.
    const fs::path p1 = gravar_pagina(pasta, "danfse_x.html", "um", true);
    EXPECT_EQ(p1, pasta / "danfse_x.html");
    EXPECT_EQ(gravar_pagina(pasta, "danfse_x.html", "dois", true), p1);
    EXPECT_EQ(ler(p1), "dois");
    // Two batches in the same second never overwrite each other.
    const fs::path l1 = gravar_pagina(pasta, "danfse_lote_1.html", "a", false);
    // The counter goes before the extension and starts at 2, so the browser still sees an .html
    // file.
    const fs::path l2 = gravar_pagina(pasta, "danfse_lote_1.html", "b", false);
    EXPECT_EQ(l1, pasta / "danfse_lote_1.html");
    EXPECT_EQ(l2, pasta / "danfse_lote_1_2.html");
    EXPECT_EQ(ler(l1), "a");
    EXPECT_EQ(ler(l2), "b");
    // A link planted under the page's name is replaced, its target untouched.
    const fs::path alvo = amb.raiz() / "alheio.txt";
    std::ofstream(alvo) << "intacto";
    fs::create_symlink(alvo, pasta / "danfse_y.html");
    // Opening the name directly for writing would follow the link and overwrite the file it points
    // to. The page has to take the link's place instead.
    gravar_pagina(pasta, "danfse_y.html", "pagina", true);
    EXPECT_EQ(ler(alvo), "intacto");
    EXPECT_FALSE(fs::is_symlink(pasta / "danfse_y.html"));
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(pasta)) EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST(Impressao, PastaFixaTomadaPorOutroDono) {
    teste::AmbienteTemporario amb;
    // The usual folder name carries the effective user id, so two users sharing a temporary
    // directory do not collide. Being predictable, it can already be occupied when the program
    // starts.
    const fs::path fixa = amb.raiz() / "tmp" / ("dorvalen-" + std::to_string(::geteuid()));
    struct Caso {
        const char* nome;
        // Each setup occupies the fixed name in a different way: a folder with mode 0777, a link
        // to a directory, and a plain file.
        std::function<void()> plantar;
    } casos[] = {
        {"pasta aberta a todos",
         [&] {
             fs::create_directory(fixa);
             fs::permissions(fixa, fs::perms::all);
         }},
        {"link para outra pasta", [&] {
             fs::create_directory(amb.raiz() / "outra");
             fs::create_directory_symlink(amb.raiz() / "outra", fixa);
         }},
        {"um arquivo", [&] { std::ofstream(fixa) << "x"; }},
    };
    for (const auto& c : casos) {
        // Clears the previous case's obstacle. For a link this removes the link itself and not the
        // directory behind it.
        fs::remove_all(fixa);
        c.plantar();
        const fs::path p = pasta_impressao();
        // The occupied name must be left aside for another folder, and the checks below require
        // that one to be a real directory with mode 0700.
        EXPECT_NE(p, fixa) << c.nome;
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << c.nome;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.nome;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.nome;
    }
    // $XDG_RUNTIME_DIR serves when it is private.
    const fs::path run = amb.raiz() / "run";
    fs::create_directory(run);
    fs::permissions(run, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    // Here the subfolder has no user id in its name, since a private runtime directory already
    // belongs to one user.
    EXPECT_EQ(pasta_impressao(), run / "dorvalen");
    // The subfolder made above is still there, but once its parent is open to everyone it may no
    // longer be used: others could rename or replace it.
    fs::permissions(run, fs::perms::all);
    EXPECT_NE(pasta_impressao().parent_path(), run);
}

TEST(Impressao, PastaSemPermissaoDeEscrita) {
    teste::AmbienteTemporario amb;
    // A missing folder makes the write fail for root too, whom permission bits would not stop.
    const fs::path pasta = amb.raiz() / "nao_existe";
    try {
        gravar_pagina(pasta, "danfse_x.html", "x", true);
        FAIL() << "gravou numa pasta que não existe";
    } catch (const ErroImpressao& e) {
        // The message must name the page, so the user can tell which document was not written.
        EXPECT_NE(std::string(e.what()).find("danfse_x.html"), std::string::npos) << e.what();
    }
}

TEST(Impressao, PartesDeUmLoteComNomesLivresEInteiras) {
    teste::AmbienteTemporario amb;
    const fs::path pasta = pasta_impressao();
    EXPECT_EQ(nome_parte("danfse_lote_1", 2, 3), "danfse_lote_1_parte_2_de_3.html");
    // Returns the name without its extension, because nome_parte adds the part suffix and ".html"
    // to it.
    EXPECT_EQ(raiz_livre(pasta, "danfse_lote_1.html"), "danfse_lote_1");
    // A batch page or any part under a name moves the next batch on.
    gravar_pagina(pasta, "danfse_lote_1.html", "uma página", false);
    // Only the single page exists at this point, and that is enough to take the name, so the batch
    // moves to "_2".
    EXPECT_EQ(raiz_livre(pasta, "danfse_lote_1.html"), "danfse_lote_1_2");
    const auto gravadas = gravar_partes(pasta, {{nome_parte("danfse_lote_1_2", 1, 2), "p1"},
                                                {nome_parte("danfse_lote_1_2", 2, 2), "p2"}});
    ASSERT_EQ(gravadas.size(), 2u);
    EXPECT_EQ(gravadas[0], pasta / "danfse_lote_1_2_parte_1_de_2.html");
    EXPECT_EQ(ler(gravadas[1]), "p2");
    struct stat st {};
    ASSERT_EQ(::lstat(gravadas[0].c_str(), &st), 0);
    // The files are private on their own account, readable and writable by the owner only, and do
    // not depend just on the folder's mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No page called "danfse_lote_1_2.html" exists, only its parts, yet the name counts as taken.
    // Otherwise the parts of two batches could mix under one root.
    EXPECT_EQ(raiz_livre(pasta, "danfse_lote_1.html"), "danfse_lote_1_3");

    // A name taken in between: nothing of the batch stays, the other file untouched.
    std::ofstream(pasta / "danfse_lote_9_parte_2_de_2.html") << "de outro lote";
    try {
        // The second name is the occupied one, so the conflict does not concern the first part.
        // The call must still leave no trace of that part, because a batch is either complete or
        // absent.
        gravar_partes(pasta, {{"danfse_lote_9_parte_1_de_2.html", "a"}, {"danfse_lote_9_parte_2_de_2.html", "b"}});
        FAIL() << "gravou sobre uma parte existente";
    } catch (const ErroImpressao& e) {
        EXPECT_NE(std::string(e.what()).find("danfse_lote_9_parte_2_de_2.html"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(pasta / "danfse_lote_9_parte_1_de_2.html"));
    // Cleaning up after the failure must remove only what this call created, not the file that
    // caused the conflict.
    EXPECT_EQ(ler(pasta / "danfse_lote_9_parte_2_de_2.html"), "de outro lote");
    for (const auto& e : fs::directory_iterator(pasta)) EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    // A folder that cannot be read says so.
    EXPECT_THROW(raiz_livre(amb.raiz() / "nao_existe", "x.html"), ErroImpressao);
}
