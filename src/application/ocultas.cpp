#include "application/ocultas.hpp"

#include "application/filtros.hpp"
#include "base/texto.hpp"
#include "store/armazenamento.hpp"

namespace aplicacao {

namespace texto = dorvalen::texto;

namespace {

// One condition of the table's query and the values it binds, as the store
// lists the rows (the same columns, the same comparisons).
struct Condicao {
    std::string sql;
    std::vector<std::string> valores;
};

std::vector<Condicao> condicoes(const nfse_core::FiltroNotas& f, std::vector<std::size_t>& de_campo,
                                const FiltroDaBarra& barra) {
    std::vector<Condicao> r;
    auto campo = [&](const char* nome) {
        for (std::size_t i = 0; i < barra.campos.size(); ++i)
            if (barra.campos[i].nome == nome) return i;
        return barra.campos.size();
    };
    auto se = [&](const std::string& valor, const char* sql, const char* nome) {
        if (valor.empty()) return;
        r.push_back({sql, {valor}});
        de_campo.push_back(campo(nome));
    };
    se(f.empresa, "empresa_cnpj = ?", "Empresa");
    se(f.data_ini, "data_iso >= ?", "De");
    se(f.data_fim, "data_iso <= ?", "Até");
    if (!f.texto.empty()) {
        // The store's own condition, so the rows counted here are the rows it lists.
        nfse_core::CondicaoTexto c = nfse_core::condicao_do_texto(f.texto);
        r.push_back({std::move(c.sql), std::move(c.valores)});
        de_campo.push_back(campo("Buscar"));
    }
    se(f.modelo, "modelo = ?", "Modelo");
    se(f.papel, "papel = ?", "Tipo");
    return r;
}

}  // namespace

std::optional<FiltroDaBarra> filtro_da_barra(const EstadoApp& e) {
    auto f = filtros_atuais(e);
    if (!f) return std::nullopt;
    FiltroDaBarra b{*f, {}};
    auto campo = [&](const std::string& valor, const char* nome, const std::string& mostrado) {
        if (!valor.empty()) b.campos.push_back({nome, mostrado});
    };
    campo(f->empresa, "Empresa", e.f_empresa);
    campo(f->data_ini, "De", texto::strip(e.f_ini));
    campo(f->data_fim, "Até", texto::strip(e.f_fim));
    campo(f->texto, "Buscar", f->texto);
    campo(f->modelo, "Modelo", e.f_modelo);
    campo(f->papel, "Tipo", e.f_papel);
    return b;
}

std::optional<std::string> linha_ocultas(nfse_core::banco::Conexao& conn, const std::string& desde,
                                         const FiltroDaBarra& barra) {
    std::vector<std::size_t> de_campo;
    const std::vector<Condicao> conds = condicoes(barra.filtro, de_campo, barra);
    if (conds.empty()) return std::nullopt;
    // One pass over the rows filed since `desde`: their number, how many the
    // whole filter leaves out, and how many each condition leaves out (a
    // null column satisfies no condition, as in the table's query).
    std::string todas, sql = "SELECT COUNT(*)";
    for (const Condicao& c : conds) todas += (todas.empty() ? "" : " AND ") + c.sql;
    sql += ", COALESCE(SUM(COALESCE(" + todas + ", 0) = 0), 0)";
    for (const Condicao& c : conds) sql += ", COALESCE(SUM(COALESCE(" + c.sql + ", 0) = 0), 0)";
    sql += " FROM notas WHERE baixado_em >= ?";
    auto cmd = conn.preparar(sql);
    int i = 0;
    for (const Condicao& c : conds)
        for (const std::string& v : c.valores) cmd.ligar(++i, v);
    for (const Condicao& c : conds)
        for (const std::string& v : c.valores) cmd.ligar(++i, v);
    cmd.ligar(++i, desde);
    if (!cmd.passo()) return std::nullopt;
    const std::int64_t total = cmd.inteiro(0).value_or(0), ocultas = cmd.inteiro(1).value_or(0);
    if (ocultas <= 0) return std::nullopt;
    std::string quais;
    bool tipo = false, outros = false;
    for (std::size_t k = 0; k < conds.size(); ++k) {
        const std::int64_t n = cmd.inteiro(static_cast<int>(k) + 2).value_or(0);
        if (n <= 0 || de_campo[k] >= barra.campos.size()) continue;
        const auto& campo = barra.campos[de_campo[k]];
        (campo.nome == "Tipo" ? tipo : outros) = true;
        quais += std::string(quais.empty() ? "" : "; ") + "o filtro " + campo.nome + " \"" + campo.valor +
                 "\" esconde " + std::to_string(n);
    }
    // "Limpar" brings the type back to "Recebidas", so a type that hides
    // documents is named on its own.
    const std::string como = tipo && outros ? "clique em Limpar e escolha Tipo \"Todas\""
                             : tipo         ? "escolha Tipo \"Todas\""
                                            : "clique em Limpar";
    return std::to_string(ocultas) + " de " + std::to_string(total) +
           " nota(s) importada(s) não aparece(m) na lista com os filtros atuais: " + quais + ". Para vê-las, " + como +
           ".";
}

void log_ocultas(nfse_core::banco::Conexao& conn, const std::string& desde, const FiltroDaBarra& barra,
                 const std::function<void(const std::string&)>& log) {
    std::optional<std::string> linha;
    try {
        linha = linha_ocultas(conn, desde, barra);
    } catch (const std::exception&) {
    }
    if (linha) log(*linha);
}

}  // namespace aplicacao
