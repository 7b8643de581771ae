/*
 * Turns XML bytes into a libxml2 tree and reads it through light node handles. Input from either
 * entry point goes through parse: a size check, a linear scan that counts attributes per tag, then
 * libxml2 with external entities refused, and a tree comes back only if the document is
 * well-formed and has a root. The Documento owns that tree, while an Elemento is a bare pointer
 * into it, so handles and the string views they return must not outlive the document. An empty
 * Elemento stands for "no such node", and the navigation methods accept it, so calls can be
 * chained without null checks.
 */
#include "base/xml_leitor.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstdint>
#include <mutex>

namespace dorvalen::xml {

namespace {

// Set by the entity loader during a parse and read by parse afterwards. It is per thread because
// the loader is installed for the whole process, and one thread's refusal must not reject another
// thread's document.
thread_local bool g_entidade_externa = false;

// Returning null gives libxml2 nothing to read; the flag is what lets parse reject the whole
// document instead of accepting it with the entity left out.
xmlParserInputPtr recusar_entidade(const char*, const char*, xmlParserCtxtPtr) {
    g_entidade_externa = true;
    return nullptr;
}

void erro_silencioso(void*, const char*, ...) {}

void anexar_texto_do_no(std::string& out, const xmlNode* n) {
    if (n->content) out.append(reinterpret_cast<const char*>(n->content));
}

// CDATA nodes count as text too, which matters for a node from a tree parsed without
// XML_PARSE_NOCDATA.
bool eh_texto(const xmlNode* n) {
    return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE;
}

}  // namespace

void endurecer_libxml2() {
    static std::once_flag uma_vez;
    std::call_once(uma_vez, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(recusar_entidade);
        xmlSetGenericErrorFunc(nullptr, erro_silencioso);
    });
}

// XML_PARSE_RECOVER is left out, so libxml2 does not repair malformed input. NOCDATA delivers
// CDATA sections as plain text nodes.
int opcoes_seguras() {
    // NOENT expands the document's own internal entities (within libxml2's
    // amplification limits); external ones reach recusar_entidade.
    return XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR |
           XML_PARSE_NOWARNING | XML_PARSE_NOXINCNODE;
}

void Documento::Liberar::operator()(_xmlDoc* d) const { xmlFreeDoc(d); }

namespace {

// libxml2 checks each attribute of a start tag against all the ones before
// it, so one element of 50,000 attributes takes seconds. A linear scan of the
// markup refuses, before libxml2 sees it, a start tag with more attributes
// than any fiscal document has. Attributes are counted by their '=' outside
// quotes; a DOCTYPE counts every '=' it holds (also as a character
// reference), since its entities can expand into start tags.
bool atributos_demais_ascii(std::string_view s) {
    // Precondition: i is at most s.size(), since substr throws beyond it. A tail shorter than p
    // simply compares unequal.
    auto comeca = [&](std::size_t i, std::string_view p) { return s.substr(i, p.size()) == p; };
    // Gives the position just after `fim`, or the end of the input when it is missing; an unclosed
    // construct thus ends the scan and is left for libxml2 to judge.
    auto pular_ate = [&](std::size_t i, std::string_view fim) {
        const std::size_t e = s.find(fim, i);
        return e == std::string_view::npos ? s.size() : e + fim.size();
    };
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const std::size_t p = s.find('<', i);
        if (p == std::string_view::npos) break;
        i = p + 1;
        // The order of these tests matters: comments and CDATA sections also begin with "!", so
        // they must be recognised before the DOCTYPE branch. Their content is skipped because a
        // '<' or '=' there is not markup.
        if (comeca(i, "!--")) {
            i = pular_ate(i + 3, "-->");
        } else if (comeca(i, "![CDATA[")) {
            i = pular_ate(i + 8, "]]>");
        } else if (comeca(i, "?")) {
            i = pular_ate(i + 1, "?>");
        } else if (comeca(i, "!")) {
            std::size_t iguais = 0;
            // Depth of the internal subset's brackets. The '>' that closes an inner declaration
            // such as <!ENTITY ...> must not end the DOCTYPE, so '>' counts as the end only at
            // depth zero.
            int colchetes = 0;
            char aspas = 0;
            for (; i < n; ++i) {
                const char c = s[i];
                // Tested before the quote state, so that an '=' inside a quoted entity value is
                // counted as well.
                if (c == '=') {
                    ++iguais;
                } else if (c == '&' && comeca(i, "&#")) {
                    // Decodes a character reference: "&#61;" gives 61 and "&#x3D;" gives 3 * 16 +
                    // 13 = 61, both '='. The outer index i stays put, as the digits that follow
                    // mean nothing to the scan.
                    std::size_t j = i + 2;
                    const bool hex = j < n && (s[j] == 'x');
                    if (hex) ++j;
                    unsigned long v = 0;
                    // Stopping once v passes the last Unicode code point keeps a long run of
                    // digits from overflowing it.
                    for (; j < n && v <= 0x10FFFF; ++j) {
                        const char d = s[j];
                        int x = -1;
                        if (d >= '0' && d <= '9') x = d - '0';
                        else if (hex && d >= 'a' && d <= 'f') x = d - 'a' + 10;
                        else if (hex && d >= 'A' && d <= 'F') x = d - 'A' + 10;
                        if (x < 0) break;
                        v = v * (hex ? 16 : 10) + static_cast<unsigned long>(x);
                    }
                    if (v == '=') ++iguais;
                } else if (aspas) {
                    if (c == aspas) aspas = 0;
                } else if (c == '"' || c == '\'') {
                    aspas = c;
                } else if (comeca(i, "<!--")) {
                    // One less than the end of the comment, because the for loop adds one.
                    // Skipping comments keeps an apostrophe inside one from opening a quoted
                    // string.
                    i = pular_ate(i + 4, "-->") - 1;
                } else if (c == '[') {
                    ++colchetes;
                } else if (c == ']') {
                    --colchetes;
                } else if (c == '>' && colchetes <= 0) {
                    ++i;
                    break;
                }
                if (iguais > MAX_ATRIBUTOS) return true;
            }
        } else if (comeca(i, "/")) {
            i = pular_ate(i + 1, ">");
        } else {
            std::size_t iguais = 0;
            char aspas = 0;
            // Inside quotes only the matching quote character matters: a="x=1>2" counts one
            // attribute and does not end the tag.
            for (; i < n; ++i) {
                const char c = s[i];
                if (aspas) {
                    if (c == aspas) aspas = 0;
                } else if (c == '"' || c == '\'') {
                    aspas = c;
                } else if (c == '=') {
                    // 256 attributes pass; the 257th '=' stops the scan at once.
                    if (++iguais > MAX_ATRIBUTOS) return true;
                } else if (c == '>') {
                    ++i;
                    break;
                }
            }
        }
    }
    return false;
}

// The same over bytes read as libxml2 would read them without a declared
// encoding: UTF-16 and UTF-32 (by their byte-order mark or the "<?" they
// begin with) are reduced to one byte per code unit, ASCII kept and anything
// else as 0x80, so the markup scan sees the same characters.
bool atributos_demais(std::string_view dados, bool por_declaracao) {
    // Bytes per code unit: 1, 2 or 4.
    std::size_t passo = 1;
    bool grande = false;  // big-endian
    std::size_t inicio = 0;
    // Skipped when the caller fixed the encoding as UTF-8, since libxml2 then ignores these marks
    // as a choice of encoding and the bytes are scanned as they are.
    if (por_declaracao && dados.size() >= 4) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(dados[k]); };
        // The four-byte patterns come first: the UTF-32 little-endian mark FF FE 00 00 begins with
        // the UTF-16 one, FF FE, and would otherwise be taken for it.
        if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) passo = 4, inicio = 4;
        else if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) passo = 4, grande = true, inicio = 4;
        else if (b(0) == 0x3C && b(1) == 0 && b(2) == 0 && b(3) == 0) passo = 4;
        else if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == 0x3C) passo = 4, grande = true;
        else if (b(0) == 0xFF && b(1) == 0xFE) passo = 2, inicio = 2;
        else if (b(0) == 0xFE && b(1) == 0xFF) passo = 2, grande = true, inicio = 2;
        else if (b(0) == 0x3C && b(1) == 0 && b(2) == 0x3F && b(3) == 0) passo = 2;
        else if (b(0) == 0 && b(1) == 0x3C && b(2) == 0 && b(3) == 0x3F) passo = 2, grande = true;
    }
    if (passo == 1) return atributos_demais_ascii(dados);
    std::string reduzido;
    reduzido.reserve(dados.size() / passo);
    // An incomplete unit at the end of the input is dropped.
    for (std::size_t i = inicio; i + passo <= dados.size(); i += passo) {
        std::uint32_t u = 0;
        for (std::size_t k = 0; k < passo; ++k) {
            // Takes the most significant byte first in either order. For little-endian UTF-16, the
            // bytes 3C 00 are read as 00 then 3C, giving 0x3C, '<'.
            const auto byte = static_cast<unsigned char>(dados[grande ? i + k : i + passo - 1 - k]);
            u = (u << 8) | byte;
        }
        // Replacing instead of truncating matters: U+013C cut to its low byte would become 0x3C
        // and look like a '<'.
        reduzido.push_back(u < 0x80 ? static_cast<char>(u) : '\x80');
    }
    return atributos_demais_ascii(reduzido);
}

// `criar` is passed in because the Documento constructor is private: the lambdas written inside
// the member functions may call it, this free function may not. `codificacao` null means the
// encoding is detected from the bytes.
std::optional<Documento> parse(std::string_view dados, const char* codificacao, std::string* erro,
                               Documento (*criar)(xmlDoc*)) {
    endurecer_libxml2();
    // xmlCtxtReadMemory takes the length as an int, so a larger size would not survive the cast
    // below.
    if (dados.size() > static_cast<std::size_t>(INT32_MAX)) {
        if (erro) *erro = "documento grande demais";
        return std::nullopt;
    }
    if (atributos_demais(dados, codificacao == nullptr)) {
        if (erro) *erro = "elemento com mais de " + std::to_string(MAX_ATRIBUTOS) + " atributos";
        return std::nullopt;
    }
    xmlParserCtxtPtr ctx = xmlNewParserCtxt();
    if (!ctx) {
        if (erro) *erro = "sem memória";
        return std::nullopt;
    }
    // Clears what an earlier parse on this thread, or another user of libxml2, may have left set.
    g_entidade_externa = false;
    xmlDocPtr d = xmlCtxtReadMemory(ctx, dados.data(), static_cast<int>(dados.size()), nullptr, codificacao,
                                    opcoes_seguras());
    const bool bem_formado = ctx->wellFormed != 0 && d != nullptr;
    std::string mensagem;
    if (!bem_formado || g_entidade_externa) {
        // The error belongs to the context, so its message is copied before the context is freed.
        const xmlError* e = xmlCtxtGetLastError(ctx);
        mensagem = (e && e->message) ? e->message : "XML mal formado";
        while (!mensagem.empty() && (mensagem.back() == '\n' || mensagem.back() == ' ')) mensagem.pop_back();
        if (g_entidade_externa) mensagem = "entidade externa recusada";
    }
    xmlFreeParserCtxt(ctx);
    // The flag is checked besides wellFormed, so a refused entity rejects the document even if
    // libxml2 still hands back a tree; that tree is freed here, as no Documento owns it yet.
    if (!bem_formado || g_entidade_externa || !xmlDocGetRootElement(d)) {
        if (d) xmlFreeDoc(d);
        if (erro) *erro = mensagem.empty() ? "XML sem elemento raiz" : mensagem;
        return std::nullopt;
    }
    // Ownership of the tree passes to the Documento, whose deleter frees it.
    return criar(d);
}

}  // namespace

std::optional<Documento> Documento::ler(std::string_view texto, std::string* erro) {
    return parse(texto, "UTF-8", erro, [](xmlDoc* d) { return Documento(d); });
}

std::optional<Documento> Documento::ler_bytes(std::string_view bytes, std::string* erro) {
    return parse(bytes, nullptr, erro, [](xmlDoc* d) { return Documento(d); });
}

Elemento Documento::raiz() const { return Elemento(xmlDocGetRootElement(doc_.get())); }

std::string_view Elemento::nome_local() const {
    return no_ ? std::string_view(reinterpret_cast<const char*>(no_->name)) : std::string_view();
}

std::string_view Elemento::namespace_uri() const {
    if (!no_ || !no_->ns || !no_->ns->href) return {};
    return reinterpret_cast<const char*>(no_->ns->href);
}

std::string Elemento::tag() const {
    const auto uri = namespace_uri();
    if (uri.empty()) return std::string(nome_local());
    std::string t;
    t.reserve(uri.size() + nome_local().size() + 2);
    t.push_back('{');
    t.append(uri);
    t.push_back('}');
    t.append(nome_local());
    return t;
}

namespace {

std::string valor_atributo(const xmlAttr* a) {
    std::string v;
    for (const xmlNode* c = a->children; c; c = c->next) anexar_texto_do_no(v, c);
    return v;
}

std::string nome_atributo(const xmlAttr* a) {
    std::string nome;
    if (a->ns && a->ns->href) {
        nome.push_back('{');
        nome.append(reinterpret_cast<const char*>(a->ns->href));
        nome.push_back('}');
    }
    nome.append(reinterpret_cast<const char*>(a->name));
    return nome;
}

}  // namespace

// "{urn:a}Id" splits into uri "urn:a" and local "Id". Both parts must match, so plain "Id" does
// not find a namespaced attribute. A '{' without '}' finds nothing, and an attribute present but
// empty gives an empty string, not nothing.
std::optional<std::string> Elemento::atributo(std::string_view nome) const {
    if (!no_) return std::nullopt;
    std::string_view uri;
    std::string_view local = nome;
    if (!nome.empty() && nome.front() == '{') {
        const auto fecha = nome.find('}');
        if (fecha == std::string_view::npos) return std::nullopt;
        uri = nome.substr(1, fecha - 1);
        local = nome.substr(fecha + 1);
    }
    for (const xmlAttr* a = no_->properties; a; a = a->next) {
        if (local != reinterpret_cast<const char*>(a->name)) continue;
        const std::string_view a_uri =
            (a->ns && a->ns->href) ? std::string_view(reinterpret_cast<const char*>(a->ns->href)) : std::string_view();
        if (a_uri != uri) continue;
        return valor_atributo(a);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> Elemento::atributos() const {
    std::vector<std::pair<std::string, std::string>> r;
    if (!no_) return r;
    for (const xmlAttr* a = no_->properties; a; a = a->next) r.emplace_back(nome_atributo(a), valor_atributo(a));
    return r;
}

namespace {

// The text of the nodes from `primeiro` up to the next element; none when
// no text node stands there.
std::optional<std::string> texto_ate_elemento(const xmlNode* primeiro) {
    std::optional<std::string> r;
    for (const xmlNode* c = primeiro; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) break;
        if (eh_texto(c)) {
            if (!r) r.emplace();
            anexar_texto_do_no(*r, c);
        }
    }
    return r;
}

}  // namespace

std::optional<std::string> Elemento::texto() const {
    if (!no_) return std::nullopt;
    return texto_ate_elemento(no_->children);
}

// The tail is held by the sibling nodes that follow this element, not by the element itself.
std::optional<std::string> Elemento::cauda() const {
    if (!no_) return std::nullopt;
    return texto_ate_elemento(no_->next);
}

std::string Elemento::texto_completo() const {
    std::string r;
    if (!no_) return r;
    // Iterative walk over every node of the subtree.
    const xmlNode* n = no_->children;
    while (n) {
        if (eh_texto(n)) anexar_texto_do_no(r, n);
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        // Climbs until an ancestor has a next sibling. Reaching no_ ends the walk before its own
        // siblings are looked at, so the tail is not included. For <a>x<b>y</b>z</a> the result is
        // "xyz".
        while (n && !n->next) {
            n = n->parent;
            if (n == no_) return r;
        }
        if (n) n = n->next;
    }
    return r;
}

std::vector<Elemento> Elemento::filhos() const {
    std::vector<Elemento> r;
    for (Elemento f = primeiro_filho(); f; f = f.proximo_irmao()) r.push_back(f);
    return r;
}

Elemento Elemento::primeiro_filho() const {
    if (!no_) return {};
    for (const xmlNode* c = no_->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) return Elemento(c);
    }
    return {};
}

Elemento Elemento::proximo_irmao() const {
    if (!no_) return {};
    for (const xmlNode* c = no_->next; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) return Elemento(c);
    }
    return {};
}

// The root's parent is the document node, not an element, so the root has no pai.
Elemento Elemento::pai() const {
    if (!no_ || !no_->parent || no_->parent->type != XML_ELEMENT_NODE) return {};
    return Elemento(no_->parent);
}

// Iterative, so deep nesting does not use up the call stack. With a holding b and d, and b holding
// c, the visits go a, b, c, d. An empty handle visits nothing and returns true.
bool Elemento::percorrer(const std::function<bool(const Elemento&)>& visita) const {
    if (!no_) return true;
    const xmlNode* n = no_;
    while (true) {
        if (!visita(Elemento(n))) return false;
        // Descend to the first element child, else move on to the next
        // element in document order, never leaving the start element.
        const xmlNode* prox = nullptr;
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                prox = c;
                break;
            }
        }
        while (!prox) {
            // Tested before the sibling search, which is what keeps the walk inside the start
            // element.
            if (n == no_) return true;
            for (const xmlNode* c = n->next; c; c = c->next) {
                if (c->type == XML_ELEMENT_NODE) {
                    prox = c;
                    break;
                }
            }
            if (!prox) n = n->parent;
        }
        n = prox;
    }
}

// The start element itself can match, and namespaces are ignored. Returning false from the visitor
// stops the walk at the first match; without one the result is empty.
Elemento Elemento::achar(std::string_view nome) const {
    Elemento achado;
    percorrer([&](const Elemento& e) {
        if (e.nome_local() == nome) {
            achado = e;
            return false;
        }
        return true;
    });
    return achado;
}

}  // namespace dorvalen::xml
