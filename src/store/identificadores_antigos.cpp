// Rows that older versions filed with the letters of a CNPJ dropped: the key
// of an NF-e or CT-e (and so its number and the identity of its events) and
// the CNPJ columns. Each is filed again under what its own XML file says,
// through the filing itself, so it ends as one row under the real key with
// its file renamed to the real key's name, its filing time, marks and events
// kept. Rows are only changed where they hold exactly the letters-dropped
// form of what the file names.
#include "store/armazenamento.hpp"
#include "store/busca_xml_interno.hpp"
#include "store/eventos.hpp"
#include "store/formatadores.hpp"
#include "store/importacao_interno.hpp"
#include "store/reconhecimento.hpp"
#include "store/arvore_xml.hpp"
#include "base/arquivos.hpp"
#include "base/identificadores.hpp"
#include "base/texto.hpp"
#include "base/xml_leitor.hpp"

#include <sqlite3.h>

namespace nfse_core {

namespace txt = dorvalen::texto;
using dorvalen::forma_antiga_so_digitos;
using dorvalen::xml::Documento;

namespace {

bool so_algarismos(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A stored file as a document: leading byte-order marks and the white space
// around it off, its declared encoding honoured, else read as UTF-8.
std::optional<Documento> ler_documento(std::string_view xml) {
    static constexpr std::string_view MARCA = "\xEF\xBB\xBF";
    while (xml.substr(0, MARCA.size()) == MARCA) xml.remove_prefix(MARCA.size());
    auto espaco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!xml.empty() && espaco(xml.front())) xml.remove_prefix(1);
    while (!xml.empty() && espaco(xml.back())) xml.remove_suffix(1);
    if (auto doc = Documento::ler_bytes(xml)) return doc;
    return Documento::ler(txt::utf8_reparar(xml));
}

// What the file of a row says of its identifiers.
struct IdsDoArquivo {
    std::optional<EventoFiscal> evento;
    std::string chave;              // the document's key (of an event: the key it refers to)
    std::vector<std::string> docs;  // the CNPJs/CPFs it names, the parties first
};

std::optional<IdsDoArquivo> ler_ids(std::string_view xml, std::string_view modelo) {
    const auto doc = ler_documento(xml);
    if (!doc) return std::nullopt;
    IdsDoArquivo l;
    if (auto ev = reconhecer_evento(*doc)) {
        l.chave = ev->chave;
        l.docs.push_back(ev->cnpj_autor);
        l.evento = std::move(ev);
    } else {
        std::optional<MetaDocumento> m = _meta_import_dfe(*doc);
        if (!m) m = parse_dfe_doc(*doc);
        if (!m && modelo == "NFSE") m = parse_nfse(*doc);
        if (!m) return std::nullopt;
        l.chave = m->chave;
        l.docs.push_back(m->cnpj_prestador);
        l.docs.push_back(m->cnpj_tomador);
        for (auto& p : m->partes) l.docs.push_back(std::move(p));
    }
    // The issuer's registration inside the key.
    if (l.chave.size() == 44 || l.chave.size() == 50) {
        const std::string emitente = l.chave.substr(l.chave.size() == 44 ? 6 : 9, 14);
        if (dorvalen::IdFiscal::com_forma_valida(emitente) == emitente) l.docs.push_back(emitente);
    }
    doc->raiz().percorrer([&](const dorvalen::xml::Elemento& e) {
        const auto nome = e.nome_local();
        if (nome == "CNPJ" || nome == "CPF" || nome == "CNPJAutor" || nome == "CPFAutor") {
            l.docs.push_back(doc_normalizado(e.texto().value_or("")));
        }
        return true;
    });
    return l;
}

// `v` as the file names it: the CNPJ of the file whose letters-dropped form
// `v` is, else `v` itself.
std::string corrigido(const std::string& v, const std::vector<std::string>& docs) {
    if (!so_algarismos(v)) return v;
    for (const auto& d : docs) {
        if (d != v && forma_antiga_so_digitos(d) == v) return d;
    }
    return v;
}

// The key part of a row's key or event identity ("<key>_<type>_<sequence>").
std::string chave_de(std::string_view id) { return std::string(id.substr(0, id.find('_'))); }

// The name the store gives the file of an identity.
std::string base_do_id(const std::string& id) {
    if (id.size() == 17 && id[0] == 'h') return "evt_" + id.substr(1);
    return id;
}

bool cpf_invalido(std::string_view v) {
    return dorvalen::IdFiscal::digitos_verificadores(v.substr(0, 9)) != v.substr(9);
}

// A CNPJ column that may have lost letters: digits whose length no CNPJ or
// CPF has, or 11 digits (a CNPJ that lost 3 letters) that are no CPF.
bool cnpj_curto(std::string_view v) {
    return v.size() >= 2 && v.size() <= 13 && so_algarismos(v) && (v.size() != 11 || cpf_invalido(v));
}

std::string_view texto_sql(sqlite3_value* v) {
    const auto* t = reinterpret_cast<const char*>(::sqlite3_value_text(v));
    return t ? std::string_view(t, static_cast<std::size_t>(::sqlite3_value_bytes(v))) : std::string_view();
}

// SQL function identificador_sem_letras(modelo, chave, cnpj_prestador,
// cnpj_tomador, empresa_cnpj): true for a row whose key, or one of whose
// CNPJ columns, may have lost its letters. An NF-e or CT-e key (or the key of
// an event's identity) of 32 to 43 digits; an NFS-e whose key names an
// issuer with letters (its key kept them, its CNPJ columns did not); a CNPJ
// column cnpj_curto calls so. One call a row, over the row's own values:
// the scan of a large store reads each row once.
void identificador_sem_letras(sqlite3_context* ctx, int n, sqlite3_value** v) {
    bool r = false;
    if (n == 5) {
        const std::string_view modelo = texto_sql(v[0]);
        const std::string_view chave = texto_sql(v[1]);
        if (modelo == "NFE" || modelo == "CTE") {
            const std::string_view k = chave.substr(0, chave.find('_'));
            r = k.size() >= 32 && k.size() <= 43 && so_algarismos(k);
        } else if (modelo == "NFSE" && chave.size() == 50) {
            r = chave.substr(9, 14).find_first_not_of("0123456789") != std::string_view::npos;
        }
        for (int i = 2; i < 5 && !r; ++i) r = cnpj_curto(texto_sql(v[i]));
    }
    ::sqlite3_result_int(ctx, r ? 1 : 0);
}

// Filings again committed together at the first opening.
constexpr std::size_t GRUPO_REFEITAS = 1000;

}  // namespace

std::optional<Nota> Armazenamento::_nota(const std::string& id_doc) {
    auto c = conn_.preparar("SELECT * FROM notas WHERE id_doc=?");
    c.ligar(1, id_doc);
    if (!c.passo()) return std::nullopt;
    Nota n;
    nota_da_linha(c, n);
    return n;
}

std::vector<Armazenamento::Linha> Armazenamento::_refazer_antigas(const Identidade& ident, const FuncaoLog& log) {
    std::vector<Linha> sem_arquivo;
    if (ident.id_antigo.empty()) return sem_arquivo;
    const std::optional<Nota> r = _nota(ident.id_antigo);
    if (!r) return sem_arquivo;
    const std::optional<std::string> xml =
        texto_de(r->arquivo).empty() ? std::nullopt : dorvalen::ler_arquivo_inteiro(texto_de(r->arquivo));
    if (!xml) {
        sem_arquivo.push_back(_linha_de(*r));
    } else {
        _refazer(*r, *xml, log);
    }
    return sem_arquivo;
}

bool Armazenamento::_refazer(const Nota& r, std::string_view xml, const FuncaoLog& log) {
    std::string modelo;
    try {
        modelo = modelo_valido(texto_de(r.modelo));
    } catch (const ErroValor&) {
        return false;  // no document this store files
    }
    const std::optional<IdsDoArquivo> lido = ler_ids(xml, modelo);
    if (!lido) return false;
    std::vector<std::string> docs = lido->docs;
    const std::string& id = texto_de(r.id_doc);
    const bool dfe = modelo != "NFSE";

    MetaDocumento m;
    m.modelo = modelo;
    m.tipo = texto_de(r.tipo);
    m.data_emissao = texto_de(r.data_emissao);
    m.valor = texto_de(r.valor);
    m.nome_prestador = texto_de(r.nome_prestador);
    m.numero = texto_de(r.numero);

    Identidade ident;
    std::string chave_velha, chave_nova;
    if (lido->evento) {
        ident = _identidade_evento(*lido->evento);
        if (id != ident.id_doc && id != ident.id_antigo) return false;  // the file of another event
        m.chave = ident.id_doc;
        chave_velha = chave_de(id);
        chave_nova = lido->evento->chave;
        // The event took its parties from its document, filed again before it.
        auto c = conn_.preparar(
            "SELECT cnpj_prestador, cnpj_tomador, empresa_cnpj FROM notas WHERE chave=? ORDER BY "
            "(empresa_cnpj IS ?) DESC");
        c.ligar_todos(chave_nova, texto_de(r.empresa_cnpj));
        while (c.passo()) {
            for (int i = 0; i < 3; ++i) docs.push_back(c.texto(i).value_or(""));
        }
    } else {
        chave_velha = texto_de(r.chave);
        chave_nova = chave_velha;
        if (dfe && !lido->chave.empty() && lido->chave != chave_velha &&
            forma_antiga_so_digitos(lido->chave) == chave_velha) {
            chave_nova = lido->chave;
        }
        m.chave = chave_nova;
    }
    if (dfe && chave_nova != chave_velha && m.numero == _numero_da_chave(chave_velha)) {
        m.numero = _numero_da_chave(chave_nova);
    }
    m.cnpj_prestador = corrigido(texto_de(r.cnpj_prestador), docs);
    m.cnpj_tomador = corrigido(texto_de(r.cnpj_tomador), docs);
    // Only 0-9 and A-Z reach the path, whatever a restored database holds.
    const std::string emp = doc_normalizado(corrigido(texto_de(r.empresa_cnpj), docs));

    if (!lido->evento) {
        ident = _identidade(m, xml, emp);
        // A row under an identity of its own making keeps it.
        if (id != ident.id_doc && id != ident.id_antigo) ident = Identidade{id, base_do_id(id), {}};
    }
    const bool muda = ident.id_doc != id || m.chave != texto_de(r.chave) || m.numero != texto_de(r.numero) ||
                      m.cnpj_prestador != texto_de(r.cnpj_prestador) || m.cnpj_tomador != texto_de(r.cnpj_tomador) ||
                      emp != texto_de(r.empresa_cnpj);
    if (!muda) return false;

    if (log) {
        const std::string doc = m.tipo + " nº " + (m.numero.empty() ? std::string("?") : m.numero);
        if (ident.id_doc != id) {
            emitir(log, "[aviso] " + doc + ": guardada de novo sob " + ident.id_doc + " (estava sob " +
                            id + ", sem as letras do CNPJ).");
        } else {
            emitir(log,
                   "[aviso] " + doc + " (" + id + "): CNPJ guardado de novo com as letras lidas do seu XML.");
        }
    }
    // The row's role is read only for a filing: a row that stays as it is
    // never has it checked.
    m.papel = papel_do_texto(texto_de(r.papel));
    _arquivar(r.nsu.value_or(0), m, ident, xml, emp, log, nullptr, &r);
    return true;
}

bool Armazenamento::_refazer_sem_letras(const FuncaoLog& log, const FuncaoLog& progresso) noexcept {
    try {
        std::vector<std::string> documentos, eventos;
        ::sqlite3_create_function_v2(conn_.get(), "identificador_sem_letras", 5,
                                     SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                     identificador_sem_letras, nullptr, nullptr, nullptr);
        {
            // Documents first, so their events find them filed again.
            auto c = conn_.preparar(
                "SELECT id_doc, instr(chave, '_') > 0 FROM notas "
                "WHERE identificador_sem_letras(modelo, chave, cnpj_prestador, cnpj_tomador, empresa_cnpj)");
            while (c.passo()) (c.inteiro(1).value_or(0) != 0 ? eventos : documentos).push_back(c.texto(0).value_or(""));
        }
        if (documentos.empty() && eventos.empty()) return true;
        std::size_t refeitas = 0, vistas = 0;
        const std::size_t total = documentos.size() + eventos.size();
        Lote lote(*this);
        for (const auto* lista : {&documentos, &eventos}) {
            for (const std::string& id : *lista) {
                if (progresso && total >= GRUPO_REFEITAS && vistas % GRUPO_REFEITAS == 0) {
                    progresso("Atualizando o banco de dados: guardando de novo os documentos sem as letras do CNPJ (" +
                              std::to_string(vistas) + " de " + std::to_string(total) + ")…");
                }
                ++vistas;
                try {
                    const std::optional<Nota> r = _nota(id);
                    if (!r || texto_de(r->arquivo).empty()) continue;
                    // A row whose file cannot be read now is filed again
                    // when its document arrives.
                    const std::optional<std::string> xml = dorvalen::ler_arquivo_inteiro(texto_de(r->arquivo));
                    if (xml && _refazer(*r, *xml, log)) ++refeitas;
                } catch (const std::exception& e) {
                    if (log) emitir(log, "[erro] " + id + ": " + e.what());
                    if (lote.perdidos() > 0) lote.confirmar();  // raises: the pass runs again at the next opening
                }
                if (lote.pendentes() >= GRUPO_REFEITAS) lote.confirmar();
            }
        }
        lote.confirmar();
        if (refeitas > 0 && log) {
            emitir(log, "[aviso] " + std::to_string(refeitas) +
                            " documento(s) que uma versão anterior guardou sem as letras do CNPJ foram guardados de "
                            "novo sob as chaves e CNPJs dos seus XMLs.");
        }
        return true;
    } catch (const std::exception& e) {
        if (log)
            emitir(log, "[erro] Não foi possível guardar de novo os documentos com CNPJ com letras: " +
                            std::string(e.what()));
    } catch (...) {
    }
    return false;
}

}  // namespace nfse_core
