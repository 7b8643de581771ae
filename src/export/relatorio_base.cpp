// What every report type shares: the one-type rule, the help text and the
// cell functions the row extractors build their values with.
#include <algorithm>
#include <set>

#include "base/texto.hpp"
#include "export/relatorios.hpp"
#include "export/relatorios_interno.hpp"
#include "print/formatadores.hpp"

namespace relatorios {

namespace tx = dorvalen::texto;

// Reduces a list of notes to one type code or a refusal, and turns raw field text into cell
// values. tipo_das_notas gathers the distinct type codes; unless there is exactly one, it throws
// with their display names from nome_tipo, followed by this help text. The cell functions keep no
// state between calls. _dt checks the shape with digitos, reads the parts with numero and leaves
// impossible dates to data_se_valida.
const std::string EXPLICACAO =
    "O relatório Excel é gerado para UM tipo de documento por vez — NF-e, CT-e e NFS-e têm campos diferentes "
    "(itens e impostos da NF-e, carga e frete do CT-e, serviço e ISSQN da NFS-e).\n"
    "\n"
    "Como fazer: no filtro \"Modelo\", escolha NF-e, CT-e ou NFS-e, marque (☑) as notas desejadas — ou não marque "
    "nenhuma para usar todas as da lista — e clique em \"📊 Relatório Excel\".\n"
    "\n"
    "• NF-e: uma linha por item (produto), com CFOP, NCM, CST e impostos do item.\n"
    "• CT-e: uma linha por conhecimento, com remetente, destinatário, tomador, valores e ICMS.\n"
    "• NFS-e: uma linha por nota, com tomador, serviço, ISSQN e retenções.\n"
    "\n"
    "Data base: sempre a DATA DE EMISSÃO do documento (as linhas saem em ordem de emissão).\n"
    "\n"
    "NF-e que estão só em RESUMO (sem Ciência) entram com os dados do cabeçalho e sem itens.";

std::string nome_tipo(std::string_view codigo) {
    for (const NomeTipo& t : TIPOS)
        if (t.codigo == codigo) return std::string(t.nome);
    return std::string(codigo);
}

// The set drops repeats, so a list of one type leaves one entry however long it is. An empty list
// leaves none and also ends in the throw.
std::string tipo_das_notas(const std::vector<Nota>& notas) {
    std::set<std::string> tipos;
    for (const Nota& n : notas) {
        const std::string m = nfse_core::texto_de(n.modelo);
        tipos.insert(m.empty() ? std::string("NFSE") : tx::maiusculas(m));
    }
    if (tipos.size() == 1) return *tipos.begin();
    std::vector<std::string> nomes;
    nomes.reserve(tipos.size());
    for (const std::string& t : tipos) nomes.push_back(nome_tipo(t));
    // The set is in code order, while the message shows display names, so these are sorted again.
    // Notes with modelo "nfe" and with none give "NF-e, NFS-e".
    std::sort(nomes.begin(), nomes.end());
    std::string lista;
    for (const std::string& n : nomes) lista += (lista.empty() ? "" : ", ") + n;
    throw TiposMisturados("A seleção tem tipos diferentes (" + lista + ").\n\n" + EXPLICACAO);
}

std::size_t documentos_do_relatorio(const std::vector<Nota>& notas) {
    return static_cast<std::size_t>(
        std::count_if(notas.begin(), notas.end(), [](const Nota& n) { return !nfse_core::eh_evento(n); }));
}

std::optional<Documento> _raiz(std::string_view xml) {
    if (xml.empty()) return std::nullopt;
    return Documento::ler(xml);
}

namespace {

bool digitos(std::string_view s, std::size_t ini, std::size_t n) {
    // The length test comes first, so no index passes the end and a text that is too short simply
    // fails.
    if (s.size() < ini + n) return false;
    for (std::size_t i = ini; i < ini + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Checks nothing itself: the range must have passed digitos. With at most four digits, as in _dt,
// v cannot overflow.
int numero(std::string_view s, std::size_t ini, std::size_t n) {
    int v = 0;
    for (std::size_t i = ini; i < ini + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

std::optional<Data> data_se_valida(int ano, int mes, int dia) {
    if (!planilha::data_valida(ano, mes, dia)) return std::nullopt;
    return Data{ano, mes, dia};
}

}  // namespace

std::optional<Data> _dt(nfse_core::TextoOpcional iso) {
    const std::string s = tx::strip(iso.texto());
    // The length is known to be at least 10 before s[4] and s[7] are read, so the order of the
    // tests matters. What follows the tenth character is ignored: "2024-03-15T10:00:00" gives
    // 2024, 3, 15.
    if (digitos(s, 0, 4) && s.size() >= 10 && s[4] == '-' && digitos(s, 5, 2) && s[7] == '-' && digitos(s, 8, 2))
        return data_se_valida(numero(s, 0, 4), numero(s, 5, 2), numero(s, 8, 2));
    // "05/03/2024" gives 2024, 3, 5, while "31/02/2024" fits the shape and still gives none.
    if (digitos(s, 0, 2) && s.size() >= 10 && s[2] == '/' && digitos(s, 3, 2) && s[5] == '/' && digitos(s, 6, 4))
        return data_se_valida(numero(s, 6, 4), numero(s, 3, 2), numero(s, 0, 2));
    return std::nullopt;
}

std::optional<double> _f(std::string_view x) { return danfse::_num(x); }
std::optional<double> _f(std::optional<double> x) { return danfse::_num(x); }

std::string _docfmt(nfse_core::TextoOpcional d) {
    // A CNPJ or CPF always holds digits (a CNPJ's check digits are numeric).
    if (tx::so_digitos(d.texto()).empty()) return {};
    return danfse::_doc(d.texto());
}

std::string _sit(std::string_view c) {
    if (c.empty()) return {};
    for (std::string_view au : {"100", "150"})
        if (c == au) return "AU";
    for (std::string_view de : {"110", "205", "301", "302", "303"})
        if (c == de) return "DE";
    for (std::string_view ca : {"101", "151", "135", "155"})
        if (c == ca) return "CA";
    return std::string(c);
}

}  // namespace relatorios
