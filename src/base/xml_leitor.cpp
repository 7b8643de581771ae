#include "base/xml_leitor.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <mutex>

namespace dorvalen::xml {

namespace {

thread_local bool g_entidade_externa = false;

xmlParserInputPtr recusar_entidade(const char*, const char*, xmlParserCtxtPtr) {
    g_entidade_externa = true;
    return nullptr;
}

void erro_silencioso(void*, const char*, ...) {}

void anexar_texto_do_no(std::string& out, const xmlNode* n) {
    if (n->content) out.append(reinterpret_cast<const char*>(n->content));
}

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

int opcoes_seguras() {
    // NOENT expands the document's own internal entities (within libxml2's
    // amplification limits); external ones reach recusar_entidade.
    return XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR |
           XML_PARSE_NOWARNING | XML_PARSE_NOXINCNODE;
}

void Documento::Liberar::operator()(_xmlDoc* d) const { xmlFreeDoc(d); }

namespace {

std::optional<Documento> parse(std::string_view dados, const char* codificacao, std::string* erro,
                               Documento (*criar)(xmlDoc*)) {
    endurecer_libxml2();
    if (dados.size() > static_cast<std::size_t>(INT32_MAX)) {
        if (erro) *erro = "documento grande demais";
        return std::nullopt;
    }
    xmlParserCtxtPtr ctx = xmlNewParserCtxt();
    if (!ctx) {
        if (erro) *erro = "sem memória";
        return std::nullopt;
    }
    g_entidade_externa = false;
    xmlDocPtr d = xmlCtxtReadMemory(ctx, dados.data(), static_cast<int>(dados.size()), nullptr, codificacao,
                                    opcoes_seguras());
    const bool bem_formado = ctx->wellFormed != 0 && d != nullptr;
    std::string mensagem;
    if (!bem_formado || g_entidade_externa) {
        const xmlError* e = xmlCtxtGetLastError(ctx);
        mensagem = (e && e->message) ? e->message : "XML mal formado";
        while (!mensagem.empty() && (mensagem.back() == '\n' || mensagem.back() == ' ')) mensagem.pop_back();
        if (g_entidade_externa) mensagem = "entidade externa recusada";
    }
    xmlFreeParserCtxt(ctx);
    if (!bem_formado || g_entidade_externa || !xmlDocGetRootElement(d)) {
        if (d) xmlFreeDoc(d);
        if (erro) *erro = mensagem.empty() ? "XML sem elemento raiz" : mensagem;
        return std::nullopt;
    }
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

std::optional<std::string> Elemento::texto() const {
    if (!no_) return std::nullopt;
    std::optional<std::string> r;
    for (const xmlNode* c = no_->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) break;
        if (eh_texto(c)) {
            if (!r) r.emplace();
            anexar_texto_do_no(*r, c);
        }
    }
    return r;
}

std::optional<std::string> Elemento::cauda() const {
    if (!no_) return std::nullopt;
    std::optional<std::string> r;
    for (const xmlNode* c = no_->next; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) break;
        if (eh_texto(c)) {
            if (!r) r.emplace();
            anexar_texto_do_no(*r, c);
        }
    }
    return r;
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

Elemento Elemento::pai() const {
    if (!no_ || !no_->parent || no_->parent->type != XML_ELEMENT_NODE) return {};
    return Elemento(no_->parent);
}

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
