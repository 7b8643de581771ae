// Import of XML files from a folder and from attachments: listing, role and
// company decision, counts, progress and summary lines, stop and failures.
#include "armazenamento_apoio.hpp"
#include "store/importacao_interno.hpp"
#include "base/arquivos.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "store/importacao.hpp"

#include <algorithm>
#include <cstdio>

using namespace teste;
using nfse_core::Armazenamento;
using nfse_core::ResultadoImportacao;

namespace {

const std::string CNPJ_C = "98765432000110";

std::string chave(int i, const std::string& modelo = "55") {
    char meio[32];
    std::snprintf(meio, sizeof meio, "%09d1%09d", i, i);
    return "35240511222333000181" + modelo + "001" + meio;
}

std::string nfe(int i, const std::string& emit, const std::string& dest) {
    return "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe" + chave(i) +
           "\"><ide><dhEmi>2024-05-17T10:00:00-03:00</dhEmi></ide><emit><CNPJ>" + emit +
           "</CNPJ><xNome>Emitente</xNome></emit><dest><CNPJ>" + dest +
           "</CNPJ></dest><total><ICMSTot><vNF>10.00</vNF></ICMSTot></total></infNFe></NFe></nfeProc>";
}

// A CT-e with its issuer and parties given as (block, CNPJ) pairs.
std::string cte(int i, const std::string& emit, const std::vector<std::pair<std::string, std::string>>& partes) {
    std::string s = "<cteProc xmlns=\"http://www.portalfiscal.inf.br/cte\"><CTe><infCte Id=\"CTe" + chave(i, "57") +
                    "\"><ide><dhEmi>2024-05-18T08:00:00-03:00</dhEmi>";
    for (const auto& [bloco, doc] : partes) {
        if (bloco == "toma4") s += "<toma4><CNPJ>" + doc + "</CNPJ></toma4>";
    }
    s += "</ide><emit><CNPJ>" + emit + "</CNPJ><xNome>Transportadora</xNome></emit>";
    for (const auto& [bloco, doc] : partes) {
        if (bloco != "toma4") s += "<" + bloco + "><CNPJ>" + doc + "</CNPJ></" + bloco + ">";
    }
    return s + "<vPrest><vTPrest>350.00</vTPrest></vPrest></infCte></CTe></cteProc>";
}

std::string nfse(int i, const std::string& prest, const std::string& toma) {
    char n[16];
    std::snprintf(n, sizeof n, "%d", i);
    return "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infNFSe><nNFSe>" + std::string(n) +
           "</nNFSe><dhProc>2024-05-17T10:22:33-03:00</dhProc><emit><CNPJ>" + prest +
           "</CNPJ><xNome>Prestadora</xNome></emit><valores><vLiq>1500.00</vLiq></valores><DPS><infDPS><prest><CNPJ>" +
           prest + "</CNPJ></prest><toma><CNPJ>" + toma + "</CNPJ></toma></infDPS></DPS></infNFSe></NFSe>";
}

class Importacao : public PastaDados {
protected:
    void SetUp() override {
        arm.emplace(pasta);
        origem = amb.raiz() / "origem";
        fs::create_directories(origem);
    }
    fs::path arquivo(const std::string& nome, const std::string& conteudo) {
        gravar_arquivo(origem / nome, conteudo);
        return origem / nome;
    }
    ResultadoImportacao importar(const std::vector<fs::path>& arquivos, const std::vector<std::string>& empresas,
                                 const nfse_core::FuncaoParar& parar = {}) {
        return nfse_core::importar_xmls(*arm, arquivos, empresas, [this](const std::string& l) { linhas.push_back(l); },
                                        parar);
    }
    // The single stored row (or the one of `id`).
    nfse_core::Nota linha(const std::string& id = "") {
        for (const auto& n : arm->listar_notas()) {
            if (id.empty() || n.id_doc == id) return n;
        }
        ADD_FAILURE() << "sem linha " << id;
        return {};
    }
    std::optional<Armazenamento> arm;
    fs::path origem;
    std::vector<std::string> linhas;
};

// The closing line; `novas` below `imp` when some documents replaced or
// repeated one already held (-1: all new).
std::string resumo(int imp, int ign, int err, int novas = -1) {
    const std::string detalhe = novas >= 0 && novas < imp ? " (" + std::to_string(novas) + " nova(s), " +
                                                                std::to_string(imp - novas) +
                                                                " substituída(s) ou repetida(s))"
                                                          : "";
    return "Importação concluída: " + std::to_string(imp) + " importada(s)" + detalhe + ", " + std::to_string(ign) +
           " ignorada(s) (não eram NFS-e, NF-e nem CT-e), " + std::to_string(err) + " erro(s).";
}

}  // namespace

TEST_F(Importacao, ListaVaziaEParadaAntesDoPrimeiro) {
    EXPECT_EQ(importar({}, {CNPJ_A}), (ResultadoImportacao{0, 0, 0}));
    EXPECT_EQ(linhas, (std::vector<std::string>{resumo(0, 0, 0)}));
    linhas.clear();
    const auto a = arquivo("a.xml", nfe(1, CNPJ_B, CNPJ_A));
    EXPECT_EQ(importar({a}, {CNPJ_A}, [] { return true; }), (ResultadoImportacao{0, 0, 0}));
    EXPECT_EQ(linhas, (std::vector<std::string>{"Importação interrompida.", resumo(0, 0, 0)}));
    EXPECT_EQ(arm->contar(), 0);
}

TEST_F(Importacao, LinhasDeProgressoEParadaEntreArquivos) {
    std::vector<fs::path> arquivos;
    for (int i = 1; i <= 120; ++i) arquivos.push_back(arquivo(std::to_string(i) + ".xml", nfe(i, CNPJ_B, CNPJ_A)));
    EXPECT_EQ(importar(arquivos, {CNPJ_A}), (ResultadoImportacao{120, 0, 0}));
    EXPECT_EQ(linhas, (std::vector<std::string>{"  \u2026 50/120 processado(s)", "  \u2026 100/120 processado(s)",
                                                "  \u2026 120/120 processado(s)", resumo(120, 0, 0)}));
    EXPECT_EQ(arm->contar(), 120);
    EXPECT_EQ(linha(chave(7)).nsu, 0);

    // File 50 ignored and the last one unreadable: no line at either.
    gravar_arquivo(arquivos[49], "<evento/>");
    fs::remove(arquivos[119]);
    linhas.clear();
    EXPECT_EQ(importar(arquivos, {CNPJ_A}), (ResultadoImportacao{118, 1, 1}));
    ASSERT_EQ(linhas.size(), 3u);
    EXPECT_EQ(linhas[0], "  \u2026 100/120 processado(s)");
    EXPECT_EQ(linhas[1].rfind("[erro] 120.xml: ", 0), 0u) << linhas[1];
    EXPECT_EQ(linhas[2], resumo(118, 1, 1, 0));  // all held already

    // A stop asked for during the run takes effect before the next file.
    int perguntas = 0;
    linhas.clear();
    EXPECT_EQ(importar(arquivos, {CNPJ_A}, [&] { return ++perguntas > 3; }), (ResultadoImportacao{3, 0, 0}));
    EXPECT_EQ(perguntas, 4);
    EXPECT_EQ(linhas, (std::vector<std::string>{"Importação interrompida.", resumo(3, 0, 0, 0)}));

}

TEST_F(Importacao, OQueFoiArquivadoAntesDePararFicaGravado) {
    std::vector<fs::path> arquivos;
    for (int i = 1; i <= 5; ++i) arquivos.push_back(arquivo(std::to_string(i) + ".xml", nfe(i, CNPJ_B, CNPJ_A)));
    int perguntas = 0;
    std::string visto_no_meio;
    Sqlite outro(arm->db_path());
    EXPECT_EQ(importar(arquivos, {CNPJ_A}, [&] {
                  if (perguntas == 3) visto_no_meio = outro.um("SELECT COUNT(*) FROM notas");
                  return ++perguntas > 3;
              }),
              (ResultadoImportacao{3, 0, 0}));
    EXPECT_EQ(visto_no_meio, "0");  // a group is committed as one
    EXPECT_EQ(outro.um("SELECT COUNT(*) FROM notas"), "3");
}

// An import killed (SIGKILL) between two files keeps exactly the groups it
// committed, each row with its whole file; the next import of the same
// files over what the killed one left completes the set: every document
// once, no file without its row.
TEST_F(Importacao, MortaNoMeioDoGrupoNaoDeixaLinhaSemArquivo) {
    const int grupo = static_cast<int>(nfse_core::GRUPO_IMPORTACAO);
    const int total = grupo + 60;
    std::vector<fs::path> arquivos;
    std::map<std::string, std::string> esperado;  // key -> bytes as the tree holds them
    for (int i = 1; i <= total; ++i) {
        const std::string x = nfe(5000 + i, CNPJ_B, CNPJ_A) + "\n";
        arquivos.push_back(arquivo("m" + std::to_string(i) + ".xml", x));
        esperado[chave(5000 + i)] = x.substr(0, x.size() - 1) + "\r\n";
    }
    arm.reset();  // each run opens its own store
    auto conferir = [&](int linhas_esperadas) {
        Armazenamento a(pasta);
        const auto notas = a.listar_notas({}, 1000000);
        EXPECT_EQ(static_cast<int>(notas.size()), linhas_esperadas);
        std::set<fs::path> referidos;
        for (const auto& n : notas) {
            EXPECT_EQ(dorvalen::ler_arquivo_inteiro(*n.arquivo).value_or("<ausente>"), esperado[*n.chave])
                << *n.arquivo;
            referidos.insert(*n.arquivo);
        }
        return referidos;
    };
    // Killed inside the first group, then again inside the second one
    // (after the first was committed), each run over what the last left.
    struct Morte {
        int apos;      // files filed in the run before the kill
        int gravadas;  // rows left
    };
    for (const Morte m : {Morte{37, 0}, Morte{grupo + 23, grupo}}) {
        SCOPED_TRACE("morta após " + std::to_string(m.apos) + " arquivo(s)");
        const pid_t filho = ::fork();
        ASSERT_GE(filho, 0);
        if (filho == 0) {
            Armazenamento a(pasta);
            int perguntas = 0;
            nfse_core::importar_xmls(a, arquivos, {CNPJ_A}, [](const std::string&) {}, [&] {
                if (perguntas++ == m.apos) ::raise(SIGKILL);
                return false;
            });
            ::_exit(3);
        }
        int estado = 0;
        ::waitpid(filho, &estado, 0);
        ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL);
        conferir(m.gravadas);
    }
    {
        Armazenamento a(pasta);
        EXPECT_EQ(nfse_core::importar_xmls(a, arquivos, {CNPJ_A}, [](const std::string&) {}),
                  (ResultadoImportacao{total, 0, 0}));
    }
    const auto referidos = conferir(total);
    for (const auto& e : fs::recursive_directory_iterator(pasta / "xml")) {
        if (e.is_regular_file()) {
            EXPECT_TRUE(referidos.contains(e.path())) << "arquivo sem linha: " << e.path();
        }
    }
}

TEST_F(Importacao, PapelEEmpresaPorTipoDeDocumento) {
    const std::string OUTRA = "55555555000155";
    struct Caso {
        std::string nome;
        std::string xml;
        std::vector<std::string> empresas;
        std::string id;
        std::string papel, empresa, tomador;
    } casos[] = {
        {"NF-e entre duas cadastradas: do destinatário", nfe(1, CNPJ_B, CNPJ_A), {CNPJ_A, CNPJ_B}, chave(1),
         "RECEBIDA", CNPJ_A, CNPJ_A},
        {"NF-e emitida por cadastrada", nfe(2, CNPJ_B, OUTRA), {CNPJ_B}, chave(2), "EMITIDA", CNPJ_B, OUTRA},
        {"CT-e: remetente cadastrado, toma4 não", cte(3, CNPJ_C, {{"toma4", OUTRA}, {"rem", CNPJ_A}}), {CNPJ_A},
         chave(3, "57"), "RECEBIDA", CNPJ_A, CNPJ_A},
        {"CT-e: só o emitente cadastrado", cte(4, CNPJ_C, {{"dest", OUTRA}, {"rem", CNPJ_A}}), {CNPJ_C},
         chave(4, "57"), "EMITIDA", CNPJ_C, OUTRA},
        {"NFS-e tomada", nfse(5, CNPJ_B, CNPJ_A), {CNPJ_A}, "", "RECEBIDA", CNPJ_A, CNPJ_A},
        {"sem cadastradas: o tomador", nfe(6, CNPJ_B, CNPJ_A), {}, chave(6), "OUTRO", CNPJ_A, CNPJ_A},
        {"sem cadastradas nem tomador: o emitente", cte(7, CNPJ_C, {}), {""}, chave(7, "57"), "OUTRO", CNPJ_C, ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const auto f = arquivo("caso.xml", c.xml);
        EXPECT_EQ(importar({f}, c.empresas), (ResultadoImportacao{1, 0, 0}));
        const auto n = c.id.empty() ? arm->listar_notas({.modelo = "NFSE"}).at(0) : linha(c.id);
        EXPECT_EQ(n.papel, c.papel);
        EXPECT_EQ(nfse_core::texto_de(n.empresa_cnpj), c.empresa);
        EXPECT_EQ(n.cnpj_tomador, c.tomador);
        EXPECT_EQ(n.nsu, 0);
    }
}

TEST_F(Importacao, IgnoradosEErros) {
    const std::string nfe_ok = nfe(1, CNPJ_B, CNPJ_A);
    std::vector<fs::path> arquivos = {
        arquivo("resumo.xml", "<resNFe><chNFe>" + chave(9) + "</chNFe></resNFe>"),  // summary: filed as the download does
        arquivo("evento.xml", "<procEventoNFe><evento/></procEventoNFe>"),  // an event without a key
        arquivo("quebrado.xml", "<nfeProc><NFe>"),
        arquivo("bom.xml", "\xEF\xBB\xBF \n" + nfe_ok),  // NF-e after a byte-order mark and blanks: recognised
        arquivo("nfse_espaco.xml", "\n  <?xml version=\"1.0\"?>" + nfse(5, CNPJ_B, CNPJ_A)),  // NFS-e: not recognised
        origem / "nao_existe.xml",
        origem,  // a folder is not a file
    };
    EXPECT_EQ(importar(arquivos, {CNPJ_A}), (ResultadoImportacao{2, 3, 2}));
    ASSERT_EQ(linhas.size(), 3u);
    EXPECT_EQ(linhas[0].rfind("[erro] nao_existe.xml: não foi possível ler o arquivo (", 0), 0u) << linhas[0];
    EXPECT_EQ(linhas[1].rfind("[erro] origem: ", 0), 0u) << linhas[1];
    EXPECT_EQ(linhas[2], resumo(2, 3, 2));
    EXPECT_EQ(linha(chave(9)).tipo, "NFe (resumo)");
    // The bytes as they were, bare line feeds as CR LF.
    EXPECT_EQ(ler_arquivo(linha(chave(1)).arquivo.value()), "\xEF\xBB\xBF \r\n" + nfe_ok);

    // A filing failure (a file where the company folder should be): counted,
    // logged, and the import goes on; what was stored stays.
    gravar_arquivo(arm->pasta_xml() / CNPJ_B, "x");
    linhas.clear();
    const auto b = arquivo("b.xml", nfe(2, CNPJ_C, CNPJ_B));
    EXPECT_EQ(importar({b, arquivos[3]}, {CNPJ_A, CNPJ_B}), (ResultadoImportacao{1, 0, 1}));
    EXPECT_EQ(linhas[0].rfind("[erro] b.xml: Não foi possível criar a pasta ", 0), 0u) << linhas[0];
    EXPECT_EQ(arm->contar(), 2);

    // Importing the same files again counts them again.
    linhas.clear();
    EXPECT_EQ(importar({arquivos[3]}, {CNPJ_A}), (ResultadoImportacao{1, 0, 0}));
    EXPECT_EQ(arm->contar(), 2);
}

TEST_F(Importacao, DocumentoEmOutraCodificacaoNaoEDeturpado) {
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n" +
                               nfe(3, CNPJ_B, CNPJ_A).replace(nfe(3, CNPJ_B, CNPJ_A).find("Emitente"), 8,
                                                               "Emitente S\xE3o Jo\xE3o");
    const auto f = arquivo("latin1.xml", latin1);
    EXPECT_EQ(importar({f}, {CNPJ_A}), (ResultadoImportacao{1, 0, 0}));
    const auto n = linha();
    EXPECT_EQ(n.nome_prestador, "Emitente S\xC3\xA3o Jo\xC3\xA3o");  // decoded as the declaration says
    EXPECT_EQ(ler_arquivo(*n.arquivo), latin1);                        // stored byte for byte
}

// Six files that are two documents (each as UTF-8, as ISO-8859-1 and as a
// copy): the summary says how many were new and how many replaced or
// repeated one already held; importing one again is no new document.
TEST_F(Importacao, ResumoSeparaNovasDasSubstituidas) {
    std::vector<fs::path> arquivos;
    for (int i : {41, 42}) {
        std::string doc = nfe(i, CNPJ_B, CNPJ_A);
        std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n" + doc;
        latin1.replace(latin1.find("Emitente"), 8, "Emitente S\xE3o Jo\xE3o");
        arquivos.push_back(arquivo(std::to_string(i) + ".xml", doc));
        arquivos.push_back(arquivo(std::to_string(i) + "_latin1.xml", latin1));
        arquivos.push_back(arquivo(std::to_string(i) + "_copia.xml", doc));
    }
    EXPECT_EQ(importar(arquivos, {CNPJ_A}), (ResultadoImportacao{6, 0, 0}));
    EXPECT_EQ(linhas.back(), "Importação concluída: 6 importada(s) (2 nova(s), 4 substituída(s) ou repetida(s)), 0 "
                             "ignorada(s) (não eram NFS-e, NF-e nem CT-e), 0 erro(s).");
    EXPECT_EQ(arm->contar(), 2);
    linhas.clear();
    EXPECT_EQ(importar({arquivos[0], arquivo("43.xml", nfe(43, CNPJ_B, CNPJ_A))}, {CNPJ_A}),
              (ResultadoImportacao{2, 0, 0}));
    EXPECT_EQ(linhas.back(), "Importação concluída: 2 importada(s) (1 nova(s), 1 substituída(s) ou repetida(s)), 0 "
                             "ignorada(s) (não eram NFS-e, NF-e nem CT-e), 0 erro(s).");
    // All new: the line as before.
    linhas.clear();
    EXPECT_EQ(importar({arquivo("44.xml", nfe(44, CNPJ_B, CNPJ_A))}, {CNPJ_A}), (ResultadoImportacao{1, 0, 0}));
    EXPECT_EQ(linhas.back(), resumo(1, 0, 0));
}

TEST_F(Importacao, AnexosEmMemoria) {
    const std::vector<nfse_core::DocumentoXml> anexos = {
        {"nota.xml", nfse(8, CNPJ_B, CNPJ_A)},
        {"pasta/lixo.xml", "não é xml"},
    };
    const auto r = nfse_core::importar_xmls(*arm, anexos, {CNPJ_A}, [this](const std::string& l) { linhas.push_back(l); });
    EXPECT_EQ(r, (ResultadoImportacao{1, 1, 0}));
    EXPECT_EQ(linhas.back(), resumo(1, 1, 0));
    const auto n = linha();
    EXPECT_EQ(n.modelo, "NFSE");
    EXPECT_EQ(n.numero, "8");
    EXPECT_EQ(n.papel, "RECEBIDA");
}

TEST_F(Importacao, ListarXmlsEmPreOrdem) {
    gravar_arquivo(origem / "A.XML", "x");
    gravar_arquivo(origem / "b.xml", "x");
    gravar_arquivo(origem / "c.xml.bak", "x");
    gravar_arquivo(origem / "d.txt", "x");
    gravar_arquivo(origem / "sub" / "e.Xml", "x");
    gravar_arquivo(origem / "sub" / "fundo" / "f.xml", "x");
    gravar_arquivo(amb.raiz() / "fora" / "g.xml", "x");
    fs::create_directory_symlink(amb.raiz() / "fora", origem / "link");
    const auto lista = nfse_core::listar_xmls(origem);
    std::vector<std::string> rel;
    for (const auto& p : lista) rel.push_back(p.lexically_relative(origem).string());
    ASSERT_EQ(rel.size(), 4u);
    // The folder's own files come first (in the system's order), then the subfolders.
    EXPECT_EQ(std::set<std::string>(rel.begin(), rel.begin() + 2), (std::set<std::string>{"A.XML", "b.xml"}));
    EXPECT_EQ(rel[2], "sub/e.Xml");
    EXPECT_EQ(rel[3], "sub/fundo/f.xml");
    EXPECT_EQ(lista[0].parent_path(), origem);
    EXPECT_TRUE(nfse_core::listar_xmls(origem / "nao_existe").empty());
    EXPECT_TRUE(nfse_core::listar_xmls(origem / "b.xml").empty());
}

TEST(MetaImportDfe, PartesDoCte) {
    const auto m = nfse_core::_meta_import_dfe(
        cte(1, CNPJ_C, {{"toma4", "55555555000155"}, {"dest", CNPJ_A}, {"rem", CNPJ_A}, {"receb", CNPJ_B}}));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->modelo, "CTE");
    EXPECT_EQ(m->cnpj_tomador, "55555555000155");
    // The taker (the toma4 party) leads, then every party in block order.
    EXPECT_EQ(m->partes, (std::vector<std::string>{"55555555000155", "55555555000155", CNPJ_A, CNPJ_A, CNPJ_B}));
    const auto o = nfse_core::_meta_import_dfe("\xEF\xBB\xBF\xEF\xBB\xBF " + nfe(2, CNPJ_C, "11.222.333/0001-81"));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->cnpj_tomador, CNPJ_B);
    EXPECT_TRUE(o->partes.empty());
    EXPECT_FALSE(nfse_core::_meta_import_dfe("<resNFe/>"));
    EXPECT_FALSE(nfse_core::_meta_import_dfe(nfse(1, CNPJ_A, CNPJ_B)));
}

namespace {

// A CT-e whose taker is named by code in toma3.
std::string cte_toma3(int i, const std::string& codigo, const std::vector<std::pair<std::string, std::string>>& partes) {
    std::string s = cte(i, "44444444000144", partes);
    s.insert(s.find("</ide>"), "<toma3><toma>" + codigo + "</toma></toma3>");
    return s;
}

}  // namespace

// The taker comes from the layout's rule, not from whichever party is listed
// first: the company that pays gets the CT-e.
TEST_F(Importacao, TomadorDoCtePelaRegraDoLeiaute) {
    struct Caso {
        std::string codigo;
        std::vector<std::string> empresas;
        std::string empresa, papel, tomador;
    } casos[] = {
        // sender pays; sender and recipient both registered
        {"0", {CNPJ_A, CNPJ_B}, CNPJ_B, "RECEBIDA", CNPJ_B},
        // recipient pays
        {"3", {CNPJ_A, CNPJ_B}, CNPJ_A, "RECEBIDA", CNPJ_A},
        // dispatcher pays, nobody registered: the taker fields still name it
        {"1", {}, CNPJ_C, "OUTRO", CNPJ_C},
        // receiver pays but is not registered: another registered party keeps it
        {"2", {CNPJ_A}, CNPJ_A, "RECEBIDA", CNPJ_A},
    };
    int i = 10;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.codigo);
        const std::string doc =
            cte_toma3(++i, c.codigo, {{"dest", CNPJ_A}, {"rem", CNPJ_B}, {"exped", CNPJ_C}, {"receb", "66666666000166"}});
        EXPECT_EQ(importar({arquivo("c" + std::to_string(i) + ".xml", doc)}, c.empresas), (ResultadoImportacao{1, 0, 0}));
        const auto n = linha(chave(i, "57"));
        EXPECT_EQ(nfse_core::texto_de(n.empresa_cnpj), c.empresa);
        EXPECT_EQ(n.papel, c.papel);
        EXPECT_EQ(n.cnpj_tomador, c.tomador);
    }
}

// A DPS is the provider's request, not an NFS-e; a summary is recognised as
// the download recognises it; bytes that do not match their declared
// encoding are read with replacement characters and stored unchanged.
TEST_F(Importacao, DpsResumoECodificacaoErrada) {
    const std::string dps =
        "<DPS xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infDPS Id=\"DPS1\"><nDPS>45</nDPS><prest><CNPJ>" + CNPJ_A +
        "</CNPJ></prest><valores><vServPrest><vServ>10.00</vServ></vServPrest></valores></infDPS></DPS>";
    const std::string res = "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><chNFe>" + chave(30) +
                            "</chNFe><CNPJ>" + CNPJ_B + "</CNPJ><xNome>Emitente</xNome><dhEmi>2024-05-17T10:00:00-03:00"
                            "</dhEmi><vNF>99.90</vNF></resNFe>";
    // Latin-1 bytes (0xE7 0xE3) under a UTF-8 declaration, and with none.
    std::string latin = nfe(31, CNPJ_B, CNPJ_A);
    latin.replace(latin.find("Emitente"), 8, "Cal\xE7\xE3o");
    const std::string declarado = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + latin;
    std::string sem_declaracao = nfse(32, CNPJ_B, CNPJ_A);
    sem_declaracao.replace(sem_declaracao.find("Prestadora"), 10, "Presta\xE7\xE3o");
    const auto r = importar({arquivo("dps.xml", dps), arquivo("res.xml", res), arquivo("latin.xml", declarado),
                             arquivo("latin_nfse.xml", sem_declaracao)},
                            {CNPJ_A});
    EXPECT_EQ(r, (ResultadoImportacao{3, 1, 0}));
    const auto rn = linha(chave(30));
    EXPECT_EQ(rn.tipo, "NFe (resumo)");
    EXPECT_EQ(rn.modelo, "NFE");
    EXPECT_EQ(rn.valor, "99.90");
    EXPECT_EQ(rn.cnpj_prestador, CNPJ_B);
    const auto ln = linha(chave(31));
    EXPECT_EQ(ln.nome_prestador, "Cal\uFFFD\uFFFDo");
    EXPECT_EQ(ler_arquivo(ln.arquivo.value()), declarado);  // bytes unchanged
    bool nfse_achada = false;
    for (const auto& n : arm->listar_notas({.modelo = "NFSE"})) {
        EXPECT_NE(n.tipo, "DPS");
        if (n.numero == "32") nfse_achada = true;
    }
    EXPECT_TRUE(nfse_achada);
}

// A group commit that fails (here: another connection holds a read lock the
// commit must wait for) is closed for good: its documents are errors, their
// files are gone, and a later commit does not bring them back.
TEST_F(Importacao, CommitFalhoDescartaOGrupo) {
    arm->conexao().executar("PRAGMA journal_mode=DELETE");
    arm->conexao().tempo_espera(0);
    Sqlite leitor(arm->db_path());
    sqlite3_busy_timeout(leitor.get(), 0);
    leitor.exec("BEGIN; SELECT COUNT(*) FROM notas;");
    bool liberado = false;
    std::vector<fs::path> arquivos;
    const int grupo = static_cast<int>(nfse_core::GRUPO_IMPORTACAO);
    for (int i = 1; i <= grupo + 10; ++i) {
        arquivos.push_back(arquivo("n" + std::to_string(i) + ".xml", nfe(100 + i, CNPJ_B, CNPJ_A)));
    }
    const auto r = nfse_core::importar_xmls(*arm, arquivos, {CNPJ_A}, [&](const std::string& l) {
        linhas.push_back(l);
        if (!liberado && l.rfind("[erro]", 0) == 0) {
            leitor.exec("COMMIT");
            liberado = true;
        }
    });
    ASSERT_TRUE(liberado);
    EXPECT_EQ(r, (ResultadoImportacao{10, 0, grupo}));
    const auto erro = std::find_if(linhas.begin(), linhas.end(), [](const std::string& l) { return l.rfind("[erro]", 0) == 0; });
    ASSERT_NE(erro, linhas.end());
    EXPECT_NE(erro->find(std::to_string(grupo) + " documento(s) não foram gravados no banco"), std::string::npos) << *erro;
    EXPECT_EQ(arm->contar(), 10);
    int arquivos_xml = 0;
    for (const auto& e : fs::recursive_directory_iterator(arm->pasta_xml())) {
        if (e.path().extension() == ".xml") ++arquivos_xml;
    }
    EXPECT_EQ(arquivos_xml, 10);
}

// A database that may not grow (as on a full disk) refuses a filing: that
// filing alone is undone (its row, its totals and its file) and counts as an
// error, the rest of its group is kept, and the import goes on once the
// database takes rows again. (The filing's statement fires the triggers that
// keep the totals, so it keeps its own journal and SQLite undoes that
// statement, not the whole group.) No row is committed without the group's
// flush before it.
TEST_F(Importacao, ArquivamentoRecusadoPeloBancoCheioContaComoErro) {
    std::int64_t paginas = 0;
    {
        auto q = arm->conexao().preparar("PRAGMA page_count");
        ASSERT_TRUE(q.passo());
        paginas = q.inteiro(0).value_or(0);
    }
    arm->conexao().executar("PRAGMA max_page_count=" + std::to_string(paginas));
    const int total = 20;
    std::vector<fs::path> arquivos;
    for (int i = 1; i <= total; ++i) {
        arquivos.push_back(arquivo("n" + std::to_string(i) + ".xml", nfe(300 + i, CNPJ_B, CNPJ_A)));
    }
    const auto r = nfse_core::importar_xmls(*arm, arquivos, {CNPJ_A}, [&](const std::string& l) {
        if (linhas.empty()) arm->conexao().executar("PRAGMA max_page_count=1073741823");
        linhas.push_back(l);
    });
    ASSERT_GE(linhas.size(), 2u);
    // The file the database refused; nothing else lost.
    ASSERT_EQ(linhas[0].rfind("[erro] n", 0), 0u) << linhas[0];
    for (const auto& l : linhas) EXPECT_EQ(l.find("não foram gravados no banco"), std::string::npos) << l;
    EXPECT_EQ(linhas.back(), resumo(total - 1, 0, 1));
    EXPECT_EQ(r, (ResultadoImportacao{total - 1, 0, 1}));
    EXPECT_EQ(arm->contar(), total - 1);
    EXPECT_EQ(arm->resumo({}).qtd, total - 1);
    std::set<fs::path> referidos;
    for (const auto& n : arm->listar_notas()) {
        EXPECT_TRUE(fs::exists(*n.arquivo)) << *n.arquivo;
        referidos.insert(*n.arquivo);
    }
    for (const auto& e : fs::recursive_directory_iterator(arm->pasta_xml())) {
        if (e.path().extension() == ".xml") {
            EXPECT_TRUE(referidos.contains(e.path())) << "arquivo sem linha: " << e.path();
        }
    }
    // Importing the same files again completes the set.
    linhas.clear();
    EXPECT_EQ(importar(arquivos, {CNPJ_A}), (ResultadoImportacao{total, 0, 0}));
    EXPECT_EQ(arm->contar(), total);
}

// A copy that arrived by e-mail is not authenticated: it never takes the place
// of a complete document the store holds, only of a summary or of a row whose
// file is gone. The folder import keeps its own rule (a copy at least as good
// replaces the stored one).
TEST_F(Importacao, CopiaDoEmailNaoSubstituiDocumentoCompleto) {
    auto autorizada = [](int i, const std::string& emit_nome) {
        std::string x = nfe(i, CNPJ_B, CNPJ_A);
        x.replace(x.find("Emitente"), 8, emit_nome);
        return x.insert(x.rfind("</nfeProc>"), "<protNFe><infProt><nProt>135240000000001</nProt></infProt></protNFe>");
    };
    auto sem_protocolo = [](int i, const std::string& emit_nome) {
        std::string x = nfe(i, CNPJ_B, CNPJ_A);
        return x.replace(x.find("Emitente"), 8, emit_nome);
    };
    auto resumo_nfe = [](int i) {
        return "<resNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><chNFe>" + chave(i) + "</chNFe><CNPJ>" + CNPJ_B +
               "</CNPJ><xNome>Guardada</xNome><dhEmi>2024-05-17T10:00:00-03:00</dhEmi><vNF>10.00</vNF></resNFe>";
    };
    using O = nfse_core::OrigemImportacao;
    struct Caso {
        const char* nome;
        std::string guardada;  // filed first by a folder import; empty: nothing
        bool apagar_arquivo;   // then its file is deleted
        std::string recebida;
        O origem;
        bool substitui;
    };
    const std::vector<Caso> casos = {
        {"autorizada guardada", autorizada(40, "Guardada"), false, autorizada(40, "Recebida"), O::email, false},
        {"completa sem protocolo guardada", sem_protocolo(41, "Guardada"), false, autorizada(41, "Recebida"), O::email,
         false},
        {"resumo guardado", resumo_nfe(42), false, sem_protocolo(42, "Recebida"), O::email, true},
        {"arquivo sumido", autorizada(43, "Guardada"), true, sem_protocolo(43, "Recebida"), O::email, true},
        {"nada guardado", "", false, autorizada(44, "Recebida"), O::email, true},
        {"pasta sobre completa", sem_protocolo(45, "Guardada"), false, autorizada(45, "Recebida"), O::pasta, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const int i = static_cast<int>(&c - casos.data()) + 40;
        if (!c.guardada.empty()) {
            ASSERT_EQ(importar({arquivo("guardada.xml", c.guardada)}, {CNPJ_A}).importadas, 1);
            if (c.apagar_arquivo) fs::remove(linha(chave(i)).arquivo.value());
        }
        const auto antes = arm->contar();
        linhas.clear();
        const auto r = nfse_core::importar_xmls(*arm, {arquivo("recebida.xml", c.recebida)}, {CNPJ_A},
                                                [this](const std::string& l) { linhas.push_back(l); }, {}, c.origem);
        ResultadoImportacao esperado{c.substitui ? 1 : 0, 0, 0};
        esperado.presentes = c.substitui ? 0 : 1;
        EXPECT_EQ(r, esperado);
        EXPECT_EQ(arm->contar(), antes + (c.guardada.empty() ? 1 : 0));
        const auto n = linha(chave(i));
        EXPECT_EQ(n.nome_prestador, c.substitui ? "Recebida" : "Guardada");
        EXPECT_EQ(ler_arquivo(n.arquivo.value()), c.substitui ? c.recebida : c.guardada);
        const std::string aviso = "[aviso] recebida.xml: o documento já está guardado completo; a cópia recebida por "
                                  "e-mail não o substitui.";
        EXPECT_EQ(std::count(linhas.begin(), linhas.end(), aviso), c.substitui ? 0 : 1);
        EXPECT_EQ(linhas.back(), resumo(c.substitui ? 1 : 0, 0, 0, c.guardada.empty() ? 1 : 0));
    }

    // An event the store holds complete is kept the same way.
    const std::string ev = fixture("proc_evento_nfe_cancelamento.xml");
    ASSERT_EQ(importar({arquivo("evento.xml", ev)}, {CNPJ_A}).importadas, 1);
    const auto r = nfse_core::importar_xmls(*arm, {arquivo("evento.xml", ev)}, {CNPJ_A}, {}, {}, O::email);
    EXPECT_EQ(r.presentes, 1);
    EXPECT_EQ(r.importadas, 0);
}

namespace {

// Every .xml file of the tree.
std::set<fs::path> arquivos_da_arvore(const fs::path& pasta_xml) {
    std::set<fs::path> r;
    for (const auto& e : fs::recursive_directory_iterator(pasta_xml)) {
        if (e.is_regular_file() && e.path().extension() == ".xml") r.insert(e.path());
    }
    return r;
}

}  // namespace

// Files are written ahead of their rows; whatever point the import stops at,
// the tree then holds exactly the files of the rows committed (none written
// ahead for a file that was never filed), each whole.
TEST_F(Importacao, ParadaNaoDeixaArquivoAdiantadoSemLinha) {
    std::vector<fs::path> arquivos;
    std::map<std::string, std::string> esperado;
    for (int i = 1; i <= 60; ++i) {
        // A company of its own for most: folders are made ahead too.
        const std::string dest = i % 3 ? "1111111100" + std::to_string(1000 + i) : CNPJ_A;
        const std::string x = nfe(700 + i, CNPJ_B, dest);
        arquivos.push_back(arquivo("p" + std::to_string(i) + ".xml", x));
        esperado[chave(700 + i)] = x;
    }
    struct Caso {
        int parar_apos;  // files filed before the stop
        int linhas;
    };
    for (const Caso c : {Caso{0, 0}, Caso{3, 3}, Caso{17, 17}, Caso{60, 60}}) {
        SCOPED_TRACE("parada após " + std::to_string(c.parar_apos));
        int perguntas = 0;
        importar(arquivos, {CNPJ_A}, [&] { return perguntas++ >= c.parar_apos; });
        std::set<fs::path> referidos;
        const auto notas = arm->listar_notas({}, 1000);
        EXPECT_EQ(static_cast<int>(notas.size()), c.linhas);
        for (const auto& n : notas) {
            EXPECT_EQ(ler_arquivo(*n.arquivo), esperado[*n.chave]) << *n.arquivo;
            referidos.insert(*n.arquivo);
        }
        EXPECT_EQ(arquivos_da_arvore(arm->pasta_xml()), referidos);
    }
}

// A file already in the tree where a document goes, with no row (what a
// crash between writing a file and committing its row leaves, here cut
// short) is replaced by the whole document; one with a row is refreshed.
TEST_F(Importacao, ArquivoJaPresenteNaArvoreESubstituido) {
    const std::string x = nfe(900, CNPJ_B, CNPJ_A);
    const fs::path destino = arm->pasta_xml() / CNPJ_A / "nfe" / "recebida" / (chave(900) + ".xml");
    gravar_arquivo(destino, x.substr(0, 40));
    const auto a = arquivo("a.xml", x);
    EXPECT_EQ(importar({a}, {CNPJ_A}), (ResultadoImportacao{1, 0, 0}));
    EXPECT_EQ(linha().arquivo.value_or(""), destino.string());
    EXPECT_EQ(ler_arquivo(destino), x);
    const std::string novo = nfe(900, CNPJ_B, CNPJ_A).insert(x.find("</infNFe>"), "<infAdic/>");
    gravar_arquivo(a, novo);
    EXPECT_EQ(importar({a}, {CNPJ_A}), (ResultadoImportacao{1, 0, 0}));
    EXPECT_EQ(ler_arquivo(destino), novo);
    EXPECT_EQ(arquivos_da_arvore(arm->pasta_xml()), std::set<fs::path>{destino});
}

// Copies of one document in the same folder (each written ahead before the
// first is filed) still follow the rules of copies in the order of the
// folder: a worse copy after a better one leaves no file behind, a better
// one after a worse takes its place, and the tree ends with the row's file.
TEST_F(Importacao, CopiasDoMesmoDocumentoNaMesmaPasta) {
    const std::string proc = fixture("nfe_proc.xml");
    const std::string resumo = fixture("res_nfe.xml");
    struct Caso {
        const char* nome;
        std::vector<std::string> textos;
        const std::string* fica;
        int avisos;
    };
    const Caso casos[] = {
        {"resumo e depois a autorizada", {resumo, proc}, &proc, 0},
        {"autorizada e depois o resumo", {proc, resumo}, &proc, 1},
        {"resumo, autorizada, resumo", {resumo, proc, resumo}, &proc, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        arm.emplace(amb.raiz() / c.nome);
        std::vector<fs::path> arquivos;
        for (std::size_t i = 0; i < c.textos.size(); ++i) {
            arquivos.push_back(arquivo(std::string(c.nome) + std::to_string(i) + ".xml", c.textos[i]));
        }
        linhas.clear();
        const int n = static_cast<int>(c.textos.size());
        EXPECT_EQ(importar(arquivos, {}), (ResultadoImportacao{n, 0, 0}));
        EXPECT_EQ(std::count_if(linhas.begin(), linhas.end(),
                                [](const std::string& l) { return l.rfind("[aviso]", 0) == 0; }),
                  c.avisos);
        const auto notas = arm->listar_notas();
        ASSERT_EQ(notas.size(), 1u);
        EXPECT_EQ(ler_arquivo(*notas[0].arquivo), crlf(*c.fica));
        EXPECT_EQ(arquivos_da_arvore(arm->pasta_xml()), std::set<fs::path>{*notas[0].arquivo});
    }
}

// A file written ahead is used by its filing only while it is still the one
// written: removed or replaced meanwhile (another store filing the same
// document), the filing writes it again; discarding it never removes a file
// that is not its own. None is written ahead over an existing file.
TEST_F(Importacao, ArquivoAdiantadoSoValeEnquantoForOMesmo) {
    const std::string x = nfe(950, CNPJ_B, CNPJ_A);
    auto meta = *nfse_core::_meta_import_dfe(x);
    meta.papel = nfse_core::Papel::recebida;
    enum class Depois { nada, removido, substituido };
    using Envio = Armazenamento::Envio;
    for (const Depois d : {Depois::nada, Depois::removido, Depois::substituido}) {
        SCOPED_TRACE(static_cast<int>(d));
        arm.emplace(amb.raiz() / ("d" + std::to_string(static_cast<int>(d))));
        // Sent to the disk at once (a download page) or with the group: the
        // same file either way.
        const auto envio = d == Depois::nada ? Envio::ja : Envio::com_o_grupo;
        const auto adiantado = arm->adiantar_arquivo(meta, x, CNPJ_A, envio);
        ASSERT_TRUE(adiantado);
        EXPECT_EQ(ler_arquivo(adiantado->caminho), x);
        EXPECT_FALSE(arm->adiantar_arquivo(meta, x, CNPJ_A)) << "já existe";
        if (d == Depois::removido) fs::remove(adiantado->caminho);
        if (d == Depois::substituido) {
            gravar_arquivo(adiantado->caminho.string() + ".outro", "outro");
            fs::rename(adiantado->caminho.string() + ".outro", adiantado->caminho);
            Armazenamento::descartar(*adiantado);
            EXPECT_EQ(ler_arquivo(adiantado->caminho), "outro");
        }
        EXPECT_EQ(arm->inserir_nota(0, meta, x, CNPJ_A, {}, &*adiantado), adiantado->caminho);
        EXPECT_EQ(ler_arquivo(adiantado->caminho), x);
    }
    // Never filed: discarding removes it.
    arm.emplace(amb.raiz() / "descartado");
    const auto adiantado = arm->adiantar_arquivo(meta, x, CNPJ_A);
    ASSERT_TRUE(adiantado);
    Armazenamento::descartar(*adiantado);
    EXPECT_FALSE(fs::exists(adiantado->caminho));
}

namespace {

// An NFS-e with its key, taken by `toma`, and a cancellation of it by its
// issuer (no registered company).
const std::string CHAVE_NFSE = "35503082" "11222333000181" + std::string(27, '0') + "7";

std::string nfse_com_chave(const std::string& toma) {
    return "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infNFSe Id=\"NFS" + CHAVE_NFSE +
           "\"><nNFSe>77</nNFSe><dhProc>2024-05-17T10:22:33-03:00</dhProc><emit><CNPJ>11222333000181</CNPJ><xNome>"
           "Prestadora</xNome></emit><valores><vLiq>10.00</vLiq></valores><DPS><infDPS><prest><CNPJ>11222333000181"
           "</CNPJ></prest><toma><CNPJ>" + toma + "</CNPJ></toma></infDPS></DPS></infNFSe></NFSe>";
}

std::string cancelamento_nfse() {
    return "<evento xmlns=\"http://www.sped.fazenda.gov.br/nfse\" versao=\"1.00\"><infEvento Id=\"EVT" + CHAVE_NFSE +
           "101101001\"><nSeqEvento>1</nSeqEvento><dhProc>2024-05-18T10:00:00-03:00</dhProc><pedRegEvento versao="
           "\"1.00\"><infPedReg Id=\"PRE" + CHAVE_NFSE + "101101001\"><tpAmb>1</tpAmb><dhEvento>2024-05-18T09:00:00-03:00"
           "</dhEvento><CNPJAutor>11222333000181</CNPJAutor><chNFSe>" + CHAVE_NFSE + "</chNFSe><nPedRegEvento>1"
           "</nPedRegEvento><e101101><xDesc>Cancelamento de NFS-e</xDesc></e101101></infPedReg></pedRegEvento>"
           "</infEvento></evento>";
}

}  // namespace

// An NFS-e event imported before its NFS-e, by an author that is no
// registered company, is filed without one; once the NFS-e arrives under a
// company, the event moves beside it, as a downloaded one is filed: the
// company's row and folder, the NFS-e's number and role. Either order ends
// the same.
TEST_F(Importacao, EventoAntesDaNfseLigaSeAElaQuandoChega) {
    for (bool evento_primeiro : {true, false}) {
        SCOPED_TRACE(evento_primeiro);
        arm.reset();
        fs::remove_all(pasta);
        arm.emplace(pasta);
        const fs::path ev = arquivo("cancelamento.xml", cancelamento_nfse());
        const fs::path nota = arquivo("nota.xml", nfse_com_chave(CNPJ_A));
        if (evento_primeiro) {
            ASSERT_EQ(importar({ev}, {CNPJ_A}).importadas, 1);
            ASSERT_EQ(importar({nota}, {CNPJ_A}).importadas, 1);
        } else {
            ASSERT_EQ(importar({nota}, {CNPJ_A}).importadas, 1);
            ASSERT_EQ(importar({ev}, {CNPJ_A}).importadas, 1);
        }
        EXPECT_EQ(arm->contar(), 2);
        const nfse_core::Nota e = linha(CHAVE_NFSE + "_101101_1");
        EXPECT_EQ(e.empresa_cnpj.value_or("(nenhuma)"), CNPJ_A);
        EXPECT_EQ(e.papel.value_or(""), "RECEBIDA");
        EXPECT_EQ(e.numero.value_or(""), "77");
        ASSERT_TRUE(e.arquivo);
        EXPECT_EQ(fs::path(*e.arquivo).lexically_relative(pasta / "xml"),
                  fs::path(CNPJ_A) / "recebida" / (CHAVE_NFSE + "_101101_1.xml"));
        EXPECT_EQ(ler_arquivo(*e.arquivo), crlf(cancelamento_nfse()));
        // Nothing left where it first went.
        EXPECT_FALSE(fs::exists(pasta / "xml" / "outro" / (CHAVE_NFSE + "_101101_1.xml")));
    }
}
