// Removing a company's data: rows, files, checkpoints and its folder of the
// XML tree. Paths come from the database, which a restored backup can bring
// from elsewhere, so every deletion is confined to the real (link-resolved)
// XML tree and no link is ever followed.
#include "store/armazenamento.hpp"
#include "store/arvore_xml.hpp"
#include "store/formatadores.hpp"
#include "base/afirmacao.hpp"
#include "base/texto.hpp"
#include "base/xml_leitor.hpp"

#include <fstream>
#include <iterator>
#include <set>

namespace nfse_core {

namespace fs = std::filesystem;

namespace {

struct LinhaEmpresa {
    std::string id_doc;
    std::string arquivo;
    std::string modelo;
    std::string cnpj_prestador;
    std::string cnpj_tomador;
};

// `caminho` made absolute, with its folder resolved through every link;
// the last component stays as it is, so a link there is seen as a link.
std::optional<fs::path> resolver(const fs::path& caminho) {
    std::error_code ec;
    const fs::path abs = fs::absolute(caminho, ec).lexically_normal();
    if (ec || abs.empty()) return std::nullopt;
    fs::path nome = abs.filename();
    if (nome.empty() || nome == "." || nome == "..") return std::nullopt;
    const fs::path pai = fs::weakly_canonical(abs.parent_path(), ec);
    if (ec) return std::nullopt;
    return pai / nome;
}

// Whole-component prefix test: `p` is `raiz` or lies below it.
bool dentro(const fs::path& raiz, const fs::path& p) {
    auto r = raiz.begin();
    auto q = p.begin();
    for (; r != raiz.end(); ++r, ++q) {
        if (r->empty()) continue;
        if (q == p.end() || *r != *q) return false;
    }
    return true;
}

bool arquivo_regular(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// Every CNPJ/CPF written in the document, in document order.
std::vector<std::string> documentos_no_xml(const fs::path& arquivo) {
    std::vector<std::string> docs;
    std::ifstream f(arquivo, std::ios::binary);
    if (!f) return docs;
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto doc = dorvalen::xml::Documento::ler_bytes(bytes);
    if (!doc) return docs;
    doc->raiz().percorrer([&](const dorvalen::xml::Elemento& e) {
        const auto nome = e.nome_local();
        if (nome == "CNPJ" || nome == "CPF") {
            std::string d = doc_normalizado(e.texto().value_or(""));
            if (!d.empty()) docs.push_back(std::move(d));
        }
        return true;
    });
    return docs;
}

}  // namespace

Armazenamento::ResultadoRemocao Armazenamento::apagar_dados_empresa(std::string_view cnpj, const FuncaoLog& log,
                                                                     const std::vector<std::string>& outras_empresas) {
    DORVALEN_ASSERT(!_lote_aberto() && "only inserir_nota may write while an import batch is open");
    const std::string d = doc_normalizado(cnpj);
    if (d.size() != 11 && d.size() != 14) throw ErroValor("CNPJ/CPF inválido para apagar os dados.");

    std::error_code ec;
    fs::path raiz = fs::weakly_canonical(fs::absolute(pasta_xml_, ec), ec);
    if (ec) raiz = fs::absolute(pasta_xml_).lexically_normal();
    const fs::path pasta_empresa = pasta_xml_ / d;
    const auto pasta_empresa_real = resolver(pasta_empresa);

    std::set<std::string, std::less<>> outras;
    for (const auto& o : outras_empresas) {
        std::string od = doc_normalizado(o);
        if (!od.empty() && od != d) outras.insert(std::move(od));
    }

    std::vector<LinhaEmpresa> linhas;
    {
        auto c = conn_.preparar(
            "SELECT id_doc, arquivo, modelo, cnpj_prestador, cnpj_tomador FROM notas WHERE empresa_cnpj = ?");
        c.ligar(1, d);
        const int ci = c.indice("id_doc"), ca = c.indice("arquivo"), cm = c.indice("modelo"),
                  cp = c.indice("cnpj_prestador"), ct = c.indice("cnpj_tomador");
        while (c.passo()) {
            linhas.push_back({c.texto(ci).value_or(""), c.texto(ca).value_or(""), c.texto(cm).value_or(""),
                              c.texto(cp).value_or(""), c.texto(ct).value_or("")});
        }
    }

    // A document that another registered company also holds stays, handed
    // over to that company, with a copy of its file in that company's folder.
    struct Repasse {
        std::string id_doc, empresa;
        Papel papel;
        std::string cnpj_tomador, arquivo;
    };
    std::vector<Repasse> repasses;
    std::int64_t arquivos = 0;
    for (const auto& l : linhas) {
        const auto real = l.arquivo.empty() ? std::nullopt : resolver(l.arquivo);
        const bool no_arvore = real && dentro(raiz, *real);
        if (!outras.empty()) {
            std::vector<std::string> partes{l.cnpj_tomador, l.cnpj_prestador};
            if (no_arvore && arquivo_regular(*real)) {
                for (auto& doc : documentos_no_xml(*real)) partes.push_back(std::move(doc));
            }
            std::string dono;
            for (const auto& p : partes) {
                if (outras.contains(p)) {
                    dono = p;
                    break;
                }
            }
            if (!dono.empty()) {
                Repasse r{l.id_doc, dono,
                          dono == l.cnpj_prestador && dono != l.cnpj_tomador ? Papel::emitida : Papel::recebida,
                          l.cnpj_tomador, l.arquivo};
                if (r.papel == Papel::recebida) r.cnpj_tomador = dono;
                const bool na_pasta_da_empresa = no_arvore && pasta_empresa_real && dentro(*pasta_empresa_real, *real);
                if (na_pasta_da_empresa && arquivo_regular(*real)) {
                    // The company folder goes away: the file moves to the new
                    // owner's folder (a copy there already wins).
                    try {
                        const fs::path destino =
                            pasta_do_documento(pasta_xml_, dono, l.modelo, r.papel) / real->filename();
                        fs::create_directories(destino.parent_path());
                        if (!fs::exists(destino)) fs::copy_file(*real, destino);
                        r.arquivo = destino.string();
                    } catch (const std::exception& e) {
                        emitir(log, "[Apagar] Não consegui copiar " + l.arquivo + ": " + e.what());
                        continue;  // cannot keep it safely: removed as the company's
                    }
                }
                repasses.push_back(std::move(r));
                continue;
            }
        }
        if (!no_arvore || !arquivo_regular(*real)) continue;
        fs::remove(*real, ec);
        if (ec) {
            emitir(log, "[Apagar] Não consegui apagar " + l.arquivo + ": " + ec.message());
        } else {
            ++arquivos;
        }
    }

    {
        banco::Transacao tx(conn_);
        auto upd = conn_.preparar("UPDATE notas SET empresa_cnpj=?, papel=?, cnpj_tomador=?, arquivo=? WHERE id_doc=?");
        for (const auto& r : repasses) {
            upd.reiniciar();
            upd.ligar_todos(r.empresa, texto_papel(r.papel), r.cnpj_tomador, r.arquivo, r.id_doc).executar();
        }
        conn_.preparar("DELETE FROM notas WHERE empresa_cnpj = ?").ligar(1, d).executar();
        conn_.preparar("DELETE FROM controle_nsu WHERE chave LIKE ? ESCAPE '\\'").ligar(1, d + "\\_%").executar();
        tx.confirmar();
    }

    if (pasta_empresa_real && dentro(raiz, *pasta_empresa_real) &&
        fs::symlink_status(*pasta_empresa_real, ec).type() == fs::file_type::directory) {
        auto contar_arquivos = [&] {
            std::int64_t n = 0;
            std::error_code e2;
            for (fs::recursive_directory_iterator it(*pasta_empresa_real, e2), fim; !e2 && it != fim; it.increment(e2)) {
                if (it->symlink_status(e2).type() != fs::file_type::directory) ++n;
            }
            return n;
        };
        const std::int64_t achados = contar_arquivos();
        fs::remove_all(*pasta_empresa_real, ec);
        // The folders known to exist may be gone now: the next filing checks again.
        {
            const std::lock_guard trava(pastas_m_);
            pastas_verificadas_.clear();
        }
        // Count only what is really gone; whatever could not be deleted stays.
        const std::int64_t restantes = fs::exists(fs::symlink_status(*pasta_empresa_real, ec)) ? contar_arquivos() : 0;
        arquivos += achados - restantes;
    }

    const auto removidas = static_cast<std::int64_t>(linhas.size() - repasses.size());
    if (!repasses.empty()) {
        emitir(log, "[Apagar] " + std::to_string(repasses.size()) +
                        " nota(s) que outra empresa cadastrada também possui foram mantidas com ela.");
    }
    emitir(log, "[Apagar] " + std::to_string(removidas) + " nota(s) e " + std::to_string(arquivos) +
                    " arquivo(s) da empresa " + d + " removidos.");
    return {removidas, arquivos, static_cast<std::int64_t>(repasses.size())};
}

}  // namespace nfse_core
