/*
 * Writes the listed documents out to files: a CSV or Excel table, copies of their XMLs, or an
 * Excel report limited to one document type. Each export settles its rows first, stops with a box
 * if there are none, then asks for a destination and writes only once it has one. The two table
 * exports share one routine and differ in the request and the writer they pass. The report also
 * checks the type and asks for confirmation before the path, and afterwards offers to open the
 * file. The application state is only read.
 */
#include "main_window/exportar.hpp"

#include <algorithm>
#include <filesystem>

#include "application/constantes.hpp"
#include "application/exportar.hpp"
#include "application/tabela_notas.hpp"
#include "application/impressao.hpp"
#include "base/relogio.hpp"
#include "export/exportacao.hpp"
#include "export/relatorios.hpp"

namespace janela {

namespace {

using nfse_core::Nota;

const std::string NOME(aplicacao::APP_NOME);
const std::string TITULO_RELATORIO = NOME + " — Relatório Excel";
constexpr const char* SEM_NOTAS = "Não há notas para exportar (marque notas ou ajuste os filtros).";

// Anything other than "NFE" or "CTE" is described as NFS-e, so a new type needs its own line here.
std::string formato_do_tipo(const std::string& tipo) {
    if (tipo == "NFE") return "uma linha por ITEM (produto)";
    if (tipo == "CTE") return "uma linha por CT-e";
    return "uma linha por NFS-e";
}

}  // namespace

// The actions capture this, so the object must outlive their use.
Exportar::Exportar(JanelaExportar janela) : j_(std::move(janela)) {
    j_.acoes["_exportar_csv"] = [this] { _exportar_csv(); };
    j_.acoes["_exportar_xlsx"] = [this] { _exportar_xlsx(); };
    j_.acoes["_exportar_xmls"] = [this] { _exportar_xmls(); };
    j_.acoes["_relatorio_excel"] = [this] { _relatorio_excel(); };
    j_.acoes["_ajuda_relatorio"] = [this] { _ajuda_relatorio(); };
}

// `gravar` receives the rows and the chosen path and reports failure by throwing; returning
// normally counts as success. The rows are fixed before the save dialog opens, so a change of
// marks meanwhile does not alter what is written.
void Exportar::_exportar_tabela(const PedidoSalvar& pedido,
                                const std::function<void(const std::vector<Nota>&, const std::string&)>& gravar) {
    const std::vector<Nota> notas = aplicacao::notas_alvo(j_.estado);
    Dialogos& d = j_.dialogos;
    if (notas.empty()) return d.info(NOME, SEM_NOTAS);
    const auto caminho = d.salvar_arquivo(pedido);
    if (!caminho || caminho->empty()) return;
    try {
        gravar(notas, *caminho);
    } catch (const nfse_core::ErroSemEscritor&) {
        // A yes starts the CSV export from the beginning, with its own rows and save dialog,
        // because the path already chosen was for an .xlsx file. This handler must stay ahead of
        // the general one, as handlers are tried in order.
        if (d.sim_nao(NOME,
                      "A exportação para Excel precisa da biblioteca geradora de planilhas XLSX (libxlsxwriter), "
                      "que não está disponível nesta instalação.\n\nDeseja exportar em CSV?"))
            _exportar_csv();
        return;
    } catch (const std::exception& e) {
        return d.erro(NOME, std::string("Falha ao exportar:\n") + e.what());
    }
    // Events are rows too but are reported apart from the documents: 12 rows with 2 events read
    // "10 nota(s) e 2 evento(s) exportados", and 12 rows without events read "12 nota(s)
    // exportada(s)".
    const auto eventos = std::count_if(notas.begin(), notas.end(), [](const Nota& n) { return nfse_core::eh_evento(n); });
    const std::string n = std::to_string(notas.size() - static_cast<std::size_t>(eventos));
    d.info(NOME, (eventos ? n + " nota(s) e " + std::to_string(eventos) + " evento(s) exportados"
                          : n + " nota(s) exportada(s)") +
                     " para:\n" + *caminho);
}

void Exportar::_exportar_csv() {
    _exportar_tabela({"Exportar CSV", "", "nfse.csv", ".csv", {{"CSV", "*.csv"}}},
                     [](const std::vector<Nota>& n, const std::string& c) { nfse_core::exportar_csv(n, c); });
}

void Exportar::_exportar_xlsx() {
    _exportar_tabela({"Exportar Excel", "", "nfse.xlsx", ".xlsx", {{"Excel", "*.xlsx"}}},
                     [](const std::vector<Nota>& n, const std::string& c) { nfse_core::exportar_xlsx(n, c); });
}

void Exportar::_exportar_xmls() {
    const std::vector<Nota> notas = aplicacao::notas_alvo(j_.estado);
    Dialogos& d = j_.dialogos;
    if (notas.empty()) return d.info(NOME, SEM_NOTAS);
    const auto pasta = d.escolher_pasta("Pasta de destino dos XMLs");
    if (!pasta || pasta->empty()) return;
    nfse_core::ResultadoCopias r;
    try {
        r = nfse_core::exportar_xmls(notas, *pasta);
    } catch (const std::exception& e) {
        return d.erro(NOME, std::string("Falha ao exportar XMLs:\n") + e.what());
    }
    std::string msg = std::to_string(r.copiados) + " XML(s) copiado(s)" +
                      (r.eventos ? " e " + std::to_string(r.eventos) + " XML(s) de evento(s)" : std::string()) +
                      " para:\n" + *pasta;
    // XMLs not found on disk do not fail the export; they are counted, and the note appears only
    // when there are some.
    if (r.ausentes > 0) msg += "\n\n(" + std::to_string(r.ausentes) + " arquivo(s) não localizado(s) no disco.)";
    d.info(NOME, msg);
}

// Each source is tried only when the one before gave no ids. The selection is put through
// em_ordem_de_exibicao because the order the table returns is not relied on.
std::vector<Nota> Exportar::notas_do_relatorio() const {
    const aplicacao::EstadoApp& e = j_.estado;
    std::vector<std::string> ids = aplicacao::ids_marcados_listados(e);
    if (ids.empty() && j_.selecionados) ids = aplicacao::em_ordem_de_exibicao(e, j_.selecionados());
    if (ids.empty()) ids = e.iids;
    return aplicacao::notas_de_ids(e, ids);
}

void Exportar::_relatorio_excel() {
    const std::vector<Nota> notas = notas_do_relatorio();
    Dialogos& d = j_.dialogos;
    if (notas.empty()) return d.info(NOME, "Não há notas na lista (ajuste os filtros).");
    std::string tipo;
    try {
        // Mixed types are signalled by an exception whose text goes straight into the box, so the
        // user learns of it before choosing a file.
        tipo = relatorios::tipo_das_notas(notas);
    } catch (const relatorios::TiposMisturados& e) {
        return d.aviso(TITULO_RELATORIO, e.what());
    }
    const std::string nome = relatorios::nome_tipo(tipo);
    // The question counts what the report will list: the events are left out.
    const std::size_t documentos = relatorios::documentos_do_relatorio(notas);
    // Rows can exist and still leave nothing to report when all of them are events. Five rows with
    // two events would ask about 3 documents.
    if (documentos == 0) return d.aviso(TITULO_RELATORIO, relatorios::MSG_SO_EVENTOS);
    if (!d.sim_nao(TITULO_RELATORIO,
                   "Gerar relatório de " + nome + " com " + std::to_string(documentos) + " documento(s)?\n\n" +
                       "Formato: " + formato_do_tipo(tipo) +
                       ", em ordem de DATA DE EMISSÃO, com totais e uma aba \"Por emitente\".\n\n"
                       "Lembrete: o relatório é sempre de um único tipo de documento. Para outro tipo, troque o "
                       "filtro \"Modelo\" e gere de novo."))
        return;
    // The time in the suggested name goes down to the minute, in local time.
    const std::string inicial = aplicacao::nome_inicial_relatorio(nome, dorvalen::relogio::hora_local("%Y%m%d_%H%M"));
    const auto caminho = d.salvar_arquivo({"Salvar relatório Excel", "", inicial, ".xlsx", {{"Excel", "*.xlsx"}}});
    if (!caminho || caminho->empty()) return;
    relatorios::ResultadoRelatorio r;
    try {
        // The report gets a reader to call for a document's XML, which may give nothing, and a way
        // to write lines to the log pane.
        r = relatorios::gerar_relatorio(
            notas, [](const Nota& n) -> std::optional<std::string> { return aplicacao::ler_xml(n); }, *caminho,
            [this](const std::string& s) { j_.log(s); });
    } catch (const planilha::ErroSemEscritor&) {
        // Unlike the table exports, the report offers no CSV in place of the missing writer.
        return d.erro(NOME,
                      "O relatório Excel precisa da biblioteca geradora de planilhas XLSX (libxlsxwriter), que não "
                      "está disponível nesta instalação.");
    } catch (const planilha::ErroPermissao&) {
        return d.erro(NOME, "Não foi possível salvar: o arquivo está aberto no Excel? Feche e tente de novo.");
    } catch (const std::exception& e) {
        return d.erro(NOME, std::string("Falha ao gerar o relatório:\n") + e.what());
    }
    const std::string contagem =
        std::to_string(r.documentos) + " documento(s), " + std::to_string(r.linhas) + " linha(s)";
    j_.log("[Relatório] " + nome + ": " + contagem + " → " + *caminho);
    if (!d.sim_nao(NOME, "Relatório gerado (" + contagem + ").\n\nAbrir agora?")) return;
    if (!j_.plataforma.abrir(*caminho)) {
        std::error_code ec;
        const std::filesystem::path abs = std::filesystem::absolute(*caminho, ec);
        j_.plataforma.abrir("file://" + (ec ? *caminho : abs.string()));
    }
}

void Exportar::_ajuda_relatorio() { j_.dialogos.info(NOME + " — Relatórios Excel", relatorios::EXPLICACAO); }

}  // namespace janela
