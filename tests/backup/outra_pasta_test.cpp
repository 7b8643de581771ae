// A backup restored on another computer (the folder it was made from gone):
// everything that reads a document's file finds it in the new folder.
#include "apoio_backup.hpp"

#include <set>

#include "application/impressao.hpp"
#include "email/apoio.hpp"
#include "email/pacote.hpp"
#include "email/rotina.hpp"
#include "export/exportacao.hpp"
#include "export/relatorios.hpp"
#include "print/lote.hpp"

namespace teste_backup {
namespace {

using nfse_core::Nota;
using nfse_core::texto_de;

const std::string CNPJ = "12345678000195";

using OutraPasta = BackupTeste;

TEST_F(OutraPasta, TudoAchadoDepoisDeRestaurarEApagarAOriginal) {
    arquivar_fixturas(dados);
    Json cfg = Json::object();
    cfg["pasta_dados"] = dados.string();
    const std::string zip = (saida / "backup_nfse.zip").string();
    nfse_core::fazer_backup(dados.string(), cfg, zip, {}, false, log);
    fs::remove_all(dados);

    teste::AmbienteTemporario outro_pc;
    const fs::path nova = outro_pc.raiz() / "Dados do Dorvalen";
    linhas.clear();
    const auto r = nfse_core::restaurar_backup(zip, nova.string(), {}, log);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["pasta_dados"], nova.string());

    nfse_core::Armazenamento arm(nova);
    const std::vector<Nota> notas = arm.listar_notas();
    ASSERT_EQ(notas.size(), 3u);  // the NF-e summary gave way to the whole NF-e
    arm.fechar();

    // View and print: each row's own sheet, read from its file.
    for (const Nota& n : notas) {
        SCOPED_TRACE(texto_de(n.arquivo));
        EXPECT_EQ(texto_de(n.arquivo).rfind((nova / "xml").string() + "/", 0), 0u);
        const std::string xml = aplicacao::ler_xml(n);
        EXPECT_FALSE(xml.empty());
        const std::string pagina = nfse_core::gerar_html_lote({{n, xml}});
        // Only the NF-e that is a summary in the store asks for a new download.
        const bool resumo = xml.find("<resNFe") != std::string::npos;
        EXPECT_EQ(pagina.find("baixe novamente") != std::string::npos, resumo);
    }

    // The XML export copies every file.
    const nfse_core::ResultadoCopias copias = nfse_core::exportar_xmls(notas, outro_pc.raiz() / "exportados");
    EXPECT_EQ(copias, (nfse_core::ResultadoCopias{3, 0}));

    // The reports read every document of their type.
    std::map<std::string, std::vector<Nota>> por_tipo;
    for (const Nota& n : notas) por_tipo[texto_de(n.modelo)].push_back(n);
    for (const auto& [tipo, grupo] : por_tipo) {
        SCOPED_TRACE(tipo);
        std::size_t lidos = 0;
        const relatorios::LerXml ler_xml = [&](const Nota& n) -> std::optional<std::string> {
            std::string x = aplicacao::ler_xml(n);
            if (x.empty()) return std::nullopt;
            ++lidos;
            return x;
        };
        std::vector<std::string> log_relatorio;
        relatorios::gerar_relatorio(grupo, ler_xml, outro_pc.raiz() / ("relatorio_" + tipo + ".xlsx"),
                                    [&](const std::string& l) { log_relatorio.push_back(l); });
        EXPECT_EQ(lidos, grupo.size());
    }

    // The monthly package of every month of the company: complete.
    std::map<std::string, long long> por_mes;
    for (const Nota& n : notas)
        if (texto_de(n.empresa_cnpj) == CNPJ) ++por_mes[texto_de(n.data_iso).substr(0, 7)];
    ASSERT_FALSE(por_mes.empty());
    for (const auto& [mes, quantos] : por_mes) {
        SCOPED_TRACE(mes);
        std::vector<std::string> log_pacote;
        const auto p = envio_contador::montar_pacote(nova, CNPJ, std::stoi(mes.substr(0, 4)), std::stoi(mes.substr(5, 2)),
                                                     outro_pc.raiz() / "pacote" / mes, true, "",
                                                     [&](const std::string& l) { log_pacote.push_back(l); });
        EXPECT_TRUE(p.zip);
        if (!p.zip) continue;
        long long total = 0;
        for (const auto& [_, q] : p.qtd) total += q;
        EXPECT_EQ(total, quantos);
        EXPECT_EQ(entradas(*p.zip).size(), static_cast<std::size_t>(quantos));
        for (const std::string& l : log_pacote) EXPECT_EQ(l.find("não encontrado"), std::string::npos) << l;
    }

    // The monthly routine mails each month with its documents: none is sent
    // or recorded as empty.
    dorvalen::fakes::ServidorSmtp srv(outro_pc.raiz() / "caixa");
    teste_email::preparar_ambiente(srv.porta_ssl);
    std::vector<std::string> log_rotina;
    for (const auto& [mes, quantos] : por_mes) {
        SCOPED_TRACE(mes);
        configuracao::Empresa emp;
        emp.nome = "Empresa";
        emp.cnpj = CNPJ;
        emp.envio.ativo = true;
        emp.envio.dia = 5;
        emp.envio.contador = "contador@x.com.br";
        int ano = std::stoi(mes.substr(0, 4)), m = std::stoi(mes.substr(5, 2)) + 1;
        if (m == 13) {
            m = 1;
            ++ano;
        }
        const auto feitos = rotina_envio::executar_rotinas(teste_email::conta("ssl", srv.porta_ssl), {emp}, nova.string(),
                                                           envio_contador::Data{ano, m, 5},
                                                           [&](const std::string& l) { log_rotina.push_back(l); });
        EXPECT_EQ(feitos, (std::vector<std::pair<std::string, std::string>>{{CNPJ, mes}}));
    }
    EXPECT_EQ(srv.mensagens().size(), por_mes.size());
    for (const fs::path& eml : srv.mensagens())
        EXPECT_EQ(teste_email::ler_mensagem(eml)["assunto"].get<std::string>().find("sem documentos"), std::string::npos);
    for (const std::string& l : log_rotina) {
        EXPECT_EQ(l.find("sem documentos"), std::string::npos) << l;
        EXPECT_EQ(l.find("não encontrado"), std::string::npos) << l;
    }
}

}  // namespace
}  // namespace teste_backup
