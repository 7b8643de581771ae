// A company whose CNPJ has letters, end to end: the real program's headless
// run downloads over mutual TLS with the company's A1 certificate (which
// carries the CNPJ with its letters) NFS-e and NF-e/CT-e whose issuers,
// recipients and takers have letters; then the store, the table's cells, the
// CSV and XLSX exports, the monthly package and the NSU checkpoints hold the
// identifiers as the documents wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "apoio/apoio_testes.hpp"
#include "application/tabela_notas.hpp"
#include "base/arquivos.hpp"
#include "base/identificadores.hpp"
#include "config/segredos.hpp"
#include "email/pacote.hpp"
#include "export/exportacao.hpp"
#include "fakes/servicos_https.hpp"
#include "platform/processo.hpp"
#include "store/armazenamento.hpp"

namespace fs = std::filesystem;
using dorvalen::ChaveAcesso;
using dorvalen::IdFiscal;

namespace {

// A CNPJ with letters: its first twelve characters and the check digits they call for.
std::string cnpj(const std::string& base) { return base + IdFiscal::digitos_verificadores(base); }

// An access key of 44 characters (UF 35, March 2026) of the issuer `emitente`.
std::string chave(const std::string& emitente, const std::string& modelo, const std::string& numero) {
    std::string n = numero;
    n.insert(0, 9 - n.size(), '0');
    const std::string sem_dv = "352603" + emitente + modelo + "001" + n + "1" + "92213331";
    return sem_dv + ChaveAcesso::digito_verificador(sem_dv);
}

class HeadlessLetras : public ::testing::Test {
protected:
    HeadlessLetras() {
        dorvalen::fakes::instalar(srv, adn);
        dorvalen::fakes::instalar(srv, dist);
        ::setenv("DORVALEN_NFSE_PRODUCAO", srv.base().c_str(), 1);
        ::setenv("DORVALEN_DFE_PRODUCAO", (srv.base() + "/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx").c_str(), 1);
        ::setenv("DORVALEN_API", "https://127.0.0.1:9/api/", 1);
        dados = amb.raiz() / "dados";
    }

    void configurar() {
        // The CNPJ as a user may have typed it: lower case, with its mask.
        const nlohmann::ordered_json cfg = {
            {"pasta_dados", dados.string()},
            {"apenas_recebidas", true},
            {"empresas",
             {{{"nome", "EMPRESA LETRAS"}, {"cnpj", "12.abc.345/01de-35"}, {"pfx", pki.pfx_empresa_letras.string()},
               {"senha", segredos::proteger(pki.senha)}, {"ambiente", "producao"}, {"uf", "SP"},
               {"baixar_nfse", true}, {"baixar_nfe", true}, {"baixar_cte", true}}}}};
        teste::gravar_arquivo(amb.home() / ".dorvalen" / "config.json", cfg.dump(2));
    }

    plataforma::ResultadoProcesso executar(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {DORVALEN_PROGRAMA, "--auto"});
        return plataforma::executar(args, std::chrono::seconds(120));
    }

    teste::AmbienteTemporario amb;
    const dorvalen::fakes::PkiTeste& pki = dorvalen::fakes::PkiTeste::padrao();
    dorvalen::fakes::AmbienteTls tls{pki};
    dorvalen::fakes::AdnNfseFalso adn;
    dorvalen::fakes::DistribuicaoDfeFalsa dist;
    dorvalen::fakes::ServidorHttps srv{pki};
    fs::path dados;
};

const nfse_core::Nota* por_modelo(const std::vector<nfse_core::Nota>& notas, const std::string& modelo) {
    for (const auto& n : notas)
        if (nfse_core::texto_de(n.modelo) == modelo) return &n;
    return nullptr;
}

}  // namespace

TEST_F(HeadlessLetras, DocumentosDeEmpresaComLetrasDoPedidoAoPacote) {
    const std::string empresa = pki.cnpj_letras;  // 12ABC34501DE35
    const std::string prestador = cnpj("9X8Y7Z650001");
    const std::string fornecedor = cnpj("ZZ0AB1230001");
    const std::string transportadora = cnpj("TR4NSP000001");
    const std::string chave_nfe = chave(fornecedor, "55", "1687");
    const std::string chave_cte = chave(transportadora, "57", "42");
    // The same document once more under its letters-dropped key must stay a document of its own.
    ASSERT_NE(dorvalen::forma_antiga_so_digitos(chave_nfe), chave_nfe);

    adn.documento(empresa, 1,
                  dorvalen::fakes::xml_nfse(
                      {.numero = "77", .cnpj_emitente = prestador, .nome_emitente = "PRESTADORA LETRAS", .doc_tomador = empresa}));
    dist.documento(empresa, 1, "procNFe_v4.00.xsd", dorvalen::fakes::xml_nfe_proc(chave_nfe, "FORNECEDOR LETRAS", empresa));
    dist.documento(empresa, 2, "procCTe_v4.00.xsd",
                   dorvalen::fakes::xml_cte_proc(chave_cte, "TRANSPORTADORA LETRAS", empresa));
    configurar();

    // Chosen by its CNPJ typed with the mask, in lower case.
    const auto r = executar({"--empresa", "12.abc.345/01de-35"});
    ASSERT_EQ(r.codigo, 0) << r.saida << r.erro;
    EXPECT_NE(r.saida.find("===== Fim — 3 documento(s) no total ====="), std::string::npos) << r.saida;
    EXPECT_NE(r.saida.find("12.ABC.345/01DE-35"), std::string::npos) << r.saida;

    // The requests carried the company's CNPJ with its letters.
    bool consulta_nfse = false, consulta_dfe = false;
    for (const auto& p : srv.requisicoes()) {
        if (p.parametro("cnpjConsulta") == empresa) consulta_nfse = true;
        if (p.corpo.find("<CNPJ>" + empresa + "</CNPJ>") != std::string::npos) consulta_dfe = true;
    }
    EXPECT_TRUE(consulta_nfse);
    EXPECT_TRUE(consulta_dfe);

    nfse_core::Armazenamento arm(dados);
    // The checkpoints are the company's, under its CNPJ with letters.
    EXPECT_EQ(arm.get_ultimo_nsu(empresa, "producao"), 1);
    EXPECT_EQ(arm.get_ultimo_nsu(empresa, "producao_dfe"), 2);

    const std::vector<nfse_core::Nota> notas = arm.listar_notas();
    ASSERT_EQ(notas.size(), 3u);
    for (const auto& n : notas) EXPECT_EQ(nfse_core::texto_de(n.empresa_cnpj), empresa);
    const nfse_core::Nota* nfe = por_modelo(notas, "NFE");
    const nfse_core::Nota* cte = por_modelo(notas, "CTE");
    const nfse_core::Nota* nfse = por_modelo(notas, "NFSE");
    ASSERT_TRUE(nfe && cte && nfse);
    EXPECT_EQ(nfse_core::texto_de(nfe->chave), chave_nfe);
    EXPECT_EQ(nfse_core::texto_de(nfe->numero), "1687");
    EXPECT_EQ(nfse_core::texto_de(nfe->cnpj_prestador), fornecedor);
    EXPECT_EQ(fs::path(nfse_core::texto_de(nfe->arquivo)).filename().string().find(chave_nfe), 0u)
        << nfse_core::texto_de(nfe->arquivo);
    EXPECT_EQ(nfse_core::texto_de(cte->chave), chave_cte);
    EXPECT_EQ(nfse_core::texto_de(cte->numero), "42");
    EXPECT_EQ(nfse_core::texto_de(cte->cnpj_prestador), transportadora);
    EXPECT_EQ(nfse_core::texto_de(nfse->numero), "77");
    EXPECT_EQ(nfse_core::texto_de(nfse->cnpj_prestador), prestador);
    EXPECT_NE(nfse_core::texto_de(nfse->chave).find(prestador), std::string::npos) << nfse_core::texto_de(nfse->chave);
    for (const auto& n : notas) {
        EXPECT_TRUE(fs::exists(nfse_core::texto_de(n.arquivo))) << nfse_core::texto_de(n.arquivo);
        // Filed in the company's own folder, named with its letters.
        EXPECT_NE(nfse_core::texto_de(n.arquivo).find("/" + empresa + "/"), std::string::npos)
            << nfse_core::texto_de(n.arquivo);
    }

    // The table's row: the company's name, the issuer's name and the key as it is.
    std::vector<configuracao::Empresa> empresas = {
        configuracao::Empresa::carregar({{"nome", "EMPRESA LETRAS"}, {"cnpj", "12.abc.345/01de-35"}})};
    const std::vector<std::string> celulas = aplicacao::celulas_linha(*nfe, empresas);
    EXPECT_NE(std::find(celulas.begin(), celulas.end(), "EMPRESA LETRAS"), celulas.end());
    EXPECT_NE(std::find(celulas.begin(), celulas.end(), chave_nfe), celulas.end());

    // A search by the issuer's CNPJ typed with its mask in lower case finds its row.
    nfse_core::FiltroNotas f;
    f.texto = dorvalen::mascarar_documento(fornecedor);
    std::transform(f.texto.begin(), f.texto.end(), f.texto.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto achadas = arm.listar_notas(f);
    ASSERT_EQ(achadas.size(), 1u) << f.texto;
    EXPECT_EQ(nfse_core::texto_de(achadas[0].chave), chave_nfe);

    // CSV and XLSX: the keys with their letters, the CNPJs masked with them.
    const fs::path saida = amb.raiz() / "saida";
    fs::create_directories(saida);
    const std::string csv = dorvalen::ler_arquivo_inteiro(nfse_core::exportar_csv(notas, saida / "notas.csv")).value_or("");
    for (const std::string& esperado :
         {chave_nfe, chave_cte, dorvalen::mascarar_documento(fornecedor), dorvalen::mascarar_documento(transportadora)})
        EXPECT_NE(csv.find(esperado), std::string::npos) << esperado << "\n" << csv;
    const fs::path xlsx = nfse_core::exportar_xlsx(notas, saida / "notas.xlsx");
    const auto cadeias = plataforma::executar({"/usr/bin/unzip", "-p", xlsx.string(), "xl/sharedStrings.xml"},
                                              std::chrono::seconds(30));
    ASSERT_EQ(cadeias.codigo, 0) << cadeias.erro;
    EXPECT_NE(cadeias.saida.find(chave_nfe), std::string::npos);
    EXPECT_NE(cadeias.saida.find(dorvalen::mascarar_documento(fornecedor)), std::string::npos);

    // The month's package for the accountant: named under the company's CNPJ, every document in it.
    const envio_contador::PacoteMensal pacote =
        envio_contador::montar_pacote(dados, empresa, 2026, 3, saida / "pacote", true, "EMPRESA LETRAS");
    ASSERT_TRUE(pacote.zip);
    EXPECT_NE(pacote.zip->filename().string().find(empresa), std::string::npos) << *pacote.zip;
    EXPECT_EQ(pacote.qtd.at("NFSE"), 1);
    EXPECT_EQ(pacote.qtd.at("NFE"), 1);
    EXPECT_EQ(pacote.qtd.at("CTE"), 1);
    EXPECT_TRUE(pacote.faltando.empty());
    const auto conteudo = plataforma::executar({"/usr/bin/unzip", "-Z1", pacote.zip->string()}, std::chrono::seconds(30));
    EXPECT_NE(conteudo.saida.find(chave_nfe), std::string::npos) << conteudo.saida;
    EXPECT_NE(conteudo.saida.find(chave_cte), std::string::npos) << conteudo.saida;

    // A second run asks from the checkpoints and files nothing again.
    const auto de_novo = executar();
    ASSERT_EQ(de_novo.codigo, 0) << de_novo.saida;
    EXPECT_NE(de_novo.saida.find("===== Fim — 0 documento(s) no total ====="), std::string::npos) << de_novo.saida;
    EXPECT_EQ(nfse_core::Armazenamento(dados).listar_notas().size(), 3u);
}
