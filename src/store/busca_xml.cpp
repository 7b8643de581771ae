/*
 * Finds elements, texts and attributes in a libxml2 tree by local name, and reads fields out of an
 * access key by position. achar_com does the walking; the other lookups give it a test that
 * accepts an element or lets the search go on. Lookups inside a block start a second walk at that
 * block, which cannot leave it. The key functions use no XML: they normalise the key and cut fixed
 * ranges from it.
 */
#include "store/busca_xml.hpp"
#include "store/busca_xml_interno.hpp"

#include "base/texto.hpp"

#include <libxml/tree.h>

#include <cstring>

namespace nfse_core {

namespace txt = dorvalen::texto;

namespace {

bool eh_elemento(const xmlNode* n) { return n->type == XML_ELEMENT_NODE; }

bool eh_texto(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

bool mesmo_nome(const xmlNode* n, std::string_view nome) {
    const char* s = reinterpret_cast<const char*>(n->name);
    // libxml2 keeps the prefix apart from `name`, so this compares local names. The NUL test
    // demands equal length: "CNPJ" does not match "CNPJBase". A shorter name already differs in
    // strncmp, so the index stays within the string.
    return s && std::strncmp(s, nome.data(), nome.size()) == 0 && s[nome.size()] == '\0';
}

// Visits, in document order, every element of the subtree of `inicio` named
// `nome` until `visita` returns true; returns that element or null. A plain
// pointer walk: no allocation, no indirect call per element.
template <typename F>
const xmlNode* achar_com(const xmlNode* inicio, std::string_view nome, F&& visita) {
    if (!inicio) return nullptr;
    const xmlNode* n = inicio;
    while (true) {
        if (mesmo_nome(n, nome) && visita(n)) return n;
        const xmlNode* prox = nullptr;
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (eh_elemento(c)) {
                prox = c;
                break;
            }
        }
        // With no child element, moves to the next sibling element, climbing until an ancestor has
        // one. Testing for `inicio` before looking at siblings keeps the walk inside the subtree.
        // For <a><b><c/></b><d/></a> the order is a, b, c, then up to b and across to d.
        while (!prox) {
            if (n == inicio) return nullptr;
            for (const xmlNode* c = n->next; c; c = c->next) {
                if (eh_elemento(c)) {
                    prox = c;
                    break;
                }
            }
            if (!prox) n = n->parent;
        }
        n = prox;
    }
}

// True when the leading text (character data before the first child
// element) holds something other than white space. Reads the nodes in place.
bool texto_inicial_util(const xmlNode* e) {
    for (const xmlNode* c = e->children; c; c = c->next) {
        if (eh_elemento(c)) return false;
        if (eh_texto(c) && c->content && !txt::em_branco(reinterpret_cast<const char*>(c->content))) return true;
    }
    return false;
}

std::string texto_inicial_limpo(const xmlNode* e) {
    std::string t;
    // Comments are skipped without ending the text, so "12<!-- x -->34" gives "1234"; the first
    // child element ends it.
    for (const xmlNode* c = e->children; c; c = c->next) {
        if (eh_elemento(c)) break;
        if (eh_texto(c) && c->content) t.append(reinterpret_cast<const char*>(c->content));
    }
    return txt::strip(t);
}

// Value of an unprefixed attribute named `nome`, or nothing.
std::optional<std::string> valor_atributo(const xmlNode* e, std::string_view nome) {
    for (const xmlAttr* a = e->properties; a; a = a->next) {
        if (a->ns) continue;
        const char* s = reinterpret_cast<const char*>(a->name);
        if (std::strncmp(s, nome.data(), nome.size()) != 0 || s[nome.size()] != '\0') continue;
        std::string v;
        // The parser may split a value over several nodes, so they are joined. An attribute
        // present but empty gives the empty text, not nothing.
        for (const xmlNode* c = a->children; c; c = c->next) {
            if (c->content) v.append(reinterpret_cast<const char*>(c->content));
        }
        return v;
    }
    return std::nullopt;
}

std::optional<std::string> acha_texto_no(const xmlNode* inicio, std::string_view nome_tag) {
    // Blank matches are passed over: an empty <xNome/> followed by <xNome>A</xNome> gives "A".
    const xmlNode* achado = achar_com(inicio, nome_tag, texto_inicial_util);
    if (!achado) return std::nullopt;
    return texto_inicial_limpo(achado);
}

}  // namespace

MetaDocumento MetaDocumento::desconhecido() {
    MetaDocumento m;
    m.tipo = "DESCONHECIDO";
    m.papel = Papel::outro;
    return m;
}

std::string _sem_ns(std::string_view tag) {
    // Drops a namespace written in braces: "{urn:x}CNPJ" becomes "CNPJ".
    const auto fecha = tag.find('}');
    if (fecha == std::string_view::npos) return std::string(tag);
    return std::string(tag.substr(fecha + 1));
}

std::optional<std::string> _acha_texto(const Elemento& elem, std::string_view nome_tag) {
    return acha_texto_no(elem.no(), nome_tag);
}

std::optional<std::string> _acha_primeiro_texto(const Elemento& elem, std::initializer_list<std::string_view> nomes) {
    // The order of the names outranks document order: a later name counts only when no earlier one
    // has text anywhere below `elem`.
    for (const std::string_view nome : nomes) {
        if (auto t = acha_texto_no(elem.no(), nome)) return t;
    }
    return std::nullopt;
}

std::optional<std::string> _acha_attr(const Elemento& elem, std::string_view nome_tag, std::string_view attr) {
    const std::string minusculo = txt::minusculas_ascii(attr);
    std::optional<std::string> r;
    achar_com(elem.no(), nome_tag, [&](const xmlNode* n) {
        // Each element is tried with the given spelling, then in lower case ("Id", then "id"),
        // before the walk moves on. An empty value counts as missing.
        auto v = valor_atributo(n, attr);
        if (!v || v->empty()) v = valor_atributo(n, minusculo);
        if (v && !v->empty()) {
            r = std::move(v);
            return true;
        }
        return false;
    });
    return r;
}

std::optional<std::string> _acha_doc_em(const Elemento& elem, std::string_view nome_bloco) {
    std::optional<std::string> r;
    achar_com(elem.no(), nome_bloco, [&](const xmlNode* bloco) {
        // A CNPJ wins even when a CPF comes earlier in the same block. Returning false sends the
        // walk on to the next block of that name.
        auto doc = acha_texto_no(bloco, "CNPJ");
        if (!doc) doc = acha_texto_no(bloco, "CPF");
        if (!doc) return false;
        r = doc_normalizado(*doc);
        return true;
    });
    return r;
}

std::string _nome_do_bloco(const Elemento& root, std::string_view nome_bloco) {
    // Only the first block counts: if it has no xNome the result is empty, even when a later block
    // has one, unlike _acha_doc_em.
    const xmlNode* bloco = achar_com(root.no(), nome_bloco, [](const xmlNode*) { return true; });
    if (!bloco) return {};
    return acha_texto_no(bloco, "xNome").value_or(std::string());
}

std::string _numero_da_chave(TextoOpcional chave) {
    const std::string k = chave_normalizada(chave);
    // The field is the nine characters from index 25, so 25 + 9 = 34 are needed. "000001234" gives
    // "1234", and nine zeros give "0" rather than an empty text.
    if (k.size() < 34) return {};
    const std::string_view campo = std::string_view(k).substr(25, 9);
    const auto primeiro = campo.find_first_not_of('0');
    if (primeiro == std::string_view::npos) return "0";
    return std::string(campo.substr(primeiro));
}

std::string _data_da_chave(TextoOpcional chave) {
    const std::string k = chave_normalizada(chave);
    if (k.size() < 6) return {};
    // Characters 2-3 are the year and 4-5 the month: a key starting "352403" gives "2024-03-01".
    // No day is taken from the key, so it is fixed at 01.
    return "20" + k.substr(2, 2) + "-" + k.substr(4, 2) + "-01";
}

}  // namespace nfse_core
