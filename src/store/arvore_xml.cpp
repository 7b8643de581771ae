/*
 * Turns a document's company, model and role into a folder under the "xml" tree, and finds the
 * files of rows whose stored path points elsewhere. modelo_valido and papel_do_texto reject
 * unknown values with ErroValor before pasta_do_documento uses them as folder names.
 * arquivo_na_pasta first carries over the tail of the old path, then falls back to the folder
 * built from the row's fields. reapontar_arquivos reads the table first, collects the changes in
 * memory and then writes them in one transaction.
 */
#include "store/arvore_xml.hpp"

#include "store/armazenamento.hpp"
#include "store/banco.hpp"
#include "store/formatadores.hpp"
#include "base/texto.hpp"

#include <vector>

namespace nfse_core {

std::string modelo_valido(std::string_view modelo) {
    std::string m = dorvalen::texto::maiusculas_ascii(modelo);
    if (m.empty()) return "NFSE";
    if (m == "NFSE" || m == "NFE" || m == "CTE") return m;
    throw ErroValor("Modelo de documento desconhecido: \"" + std::string(modelo) + "\".");
}

Papel papel_do_texto(std::string_view texto) {
    const std::string p = dorvalen::texto::maiusculas_ascii(texto);
    if (p.empty()) return Papel::outro;
    // The text was upper-cased, so this match relies on texto_papel giving upper-case text for
    // each role.
    for (Papel papel : {Papel::recebida, Papel::emitida, Papel::outro}) {
        if (p == texto_papel(papel)) return papel;
    }
    throw ErroValor("Papel de documento desconhecido: \"" + std::string(texto) + "\".");
}

std::filesystem::path pasta_do_documento(const std::filesystem::path& pasta_xml, std::string_view empresa,
                                         std::string_view modelo, Papel papel) {
    std::filesystem::path p = pasta_xml;
    if (!empresa.empty()) p /= std::string(empresa);
    const std::string m = modelo_valido(modelo);
    // NFSE adds no level of its own: company "123" with NFE gives xml/123/nfe/<role>, with NFSE
    // xml/123/<role>.
    if (m != "NFSE") p /= dorvalen::texto::minusculas_ascii(m);
    p /= dorvalen::texto::minusculas_ascii(texto_papel(papel));
    return p;
}

namespace {

namespace fs = std::filesystem;

bool arquivo_regular(const fs::path& p) {
    // The error_code form makes a file that cannot be examined count as absent instead of raising.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The components of a stored path, at "/" and "\\" alike.
std::vector<std::string_view> componentes(std::string_view caminho) {
    std::vector<std::string_view> r;
    std::size_t ini = 0;
    // Empty components are dropped, so "a//b\c" gives a, b, c. The results are views into
    // `caminho`, which must outlive them.
    while (ini <= caminho.size()) {
        std::size_t fim = caminho.find_first_of("/\\", ini);
        if (fim == std::string_view::npos) fim = caminho.size();
        if (fim > ini) r.push_back(caminho.substr(ini, fim - ini));
        ini = fim + 1;
    }
    return r;
}

}  // namespace

std::optional<fs::path> arquivo_na_pasta(const fs::path& pasta_dados, std::string_view arquivo,
                                         std::string_view empresa, std::string_view modelo,
                                         std::string_view papel) {
    const std::vector<std::string_view> partes = componentes(arquivo);
    if (partes.empty()) return std::nullopt;
    const fs::path pasta_xml = pasta_dados / "xml";
    // Starts at the last component but one, so the file name itself is never taken for the "xml"
    // folder. "/old/xml/123/a.xml" matches at "xml" and leaves 123/a.xml to append.
    for (std::size_t i = partes.size() - 1; i-- > 0;) {
        if (dorvalen::texto::minusculas_ascii(partes[i]) != "xml") continue;
        fs::path p = pasta_xml;
        bool ok = true;
        for (std::size_t j = i + 1; j < partes.size() && ok; ++j) {
            // ".." could climb out of the tree, and on Windows a part with a drive letter could
            // replace the path built so far.
            ok = partes[j] != "." && partes[j] != ".." && partes[j].find(':') == std::string_view::npos;
            p /= std::string(partes[j]);
        }
        if (ok && arquivo_regular(p)) return p;
        break;
    }
    const std::string_view nome = partes.back();
    if (nome == "." || nome == "..") return std::nullopt;
    // An unknown model or role raises ErroValor, which here only means that this row names no
    // folder.
    try {
        const fs::path p = pasta_do_documento(pasta_xml, doc_normalizado(empresa), modelo, papel_do_texto(papel)) /
                           std::string(nome);
        if (arquivo_regular(p)) return p;
    } catch (const ErroValor&) {
    }
    return std::nullopt;
}

std::int64_t reapontar_arquivos(banco::Conexao& conn, const fs::path& pasta_dados) {
    // The closing slash keeps a sibling such as "xml2" from passing as a path inside "xml".
    const std::string raiz = (pasta_dados / "xml").string() + "/";
    struct Mudanca {
        std::int64_t linha;
        std::string arquivo;
    };
    // Changes are gathered first and the SELECT is finalised at the end of the block, so no row is
    // updated while the table is being read and the file checks run without the write lock.
    std::vector<Mudanca> mudancas;
    {
        auto c = conn.preparar("SELECT rowid, arquivo, empresa_cnpj, modelo, papel FROM notas");
        while (c.passo()) {
            const std::string arquivo = c.texto(1).value_or("");
            if (arquivo.empty() || dorvalen::texto::comeca_com(arquivo, raiz)) continue;
            const auto novo = arquivo_na_pasta(pasta_dados, arquivo, c.texto(2).value_or(""), c.texto(3).value_or(""),
                                               c.texto(4).value_or(""));
            if (novo && novo->string() != arquivo) mudancas.push_back({c.inteiro(0).value_or(0), novo->string()});
        }
    }
    if (mudancas.empty()) return 0;
    // An exception in the loop destroys `tx` unconfirmed, which rolls back the updates already
    // made.
    banco::Transacao tx(conn);
    auto u = conn.preparar("UPDATE notas SET arquivo=? WHERE rowid=?");
    for (const Mudanca& m : mudancas) {
        u.ligar_todos(m.arquivo, m.linha);
        u.executar();
        // SQLite refuses to bind to a statement that was stepped and not reset, so the next round
        // needs this.
        u.reiniciar();
    }
    tx.confirmar();
    return static_cast<std::int64_t>(mudancas.size());
}

}  // namespace nfse_core
