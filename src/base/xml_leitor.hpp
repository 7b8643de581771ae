#pragma once
// The one XML reader for fiscal XML of any origin (services, user files,
// mailbox attachments). It never touches the network or the disk: no DTD is
// loaded, every external entity is refused (a document that asks for one is
// rejected), entity expansion stays within libxml2's amplification limits
// (XML_PARSE_HUGE is never set), and comments and processing instructions
// play no part in the element view.
//
// The view mirrors an element tree: an element has a tag ("{uri}local" or the
// local name alone), attributes by name, a leading text (character data before
// its first child element), a tail, and element children in document order.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace dorvalen::xml {

class Elemento {
public:
    Elemento() = default;
    explicit Elemento(const _xmlNode* no) : no_(no) {}

    explicit operator bool() const { return no_ != nullptr; }
    const _xmlNode* no() const { return no_; }

    std::string_view nome_local() const;
    // Namespace URI, empty when the element has none.
    std::string_view namespace_uri() const;
    // "{uri}local", or the local name alone.
    std::string tag() const;

    // Attribute as written in the document. A plain name matches attributes
    // without a namespace; "{uri}name" matches a namespaced one.
    std::optional<std::string> atributo(std::string_view nome) const;
    // Every attribute, in document order, as (name, value) pairs; namespaced
    // names come as "{uri}name".
    std::vector<std::pair<std::string, std::string>> atributos() const;

    // Leading text: character data between the start tag and the first child
    // element (comments and processing instructions skipped); nothing when
    // there is none.
    std::optional<std::string> texto() const;
    // Character data after this element's end tag, up to the next sibling
    // element; nothing when there is none.
    std::optional<std::string> cauda() const;
    // All character data of the subtree, in document order.
    std::string texto_completo() const;

    std::vector<Elemento> filhos() const;
    Elemento primeiro_filho() const;
    Elemento proximo_irmao() const;
    Elemento pai() const;

    // Walks descendant-or-self in document order (depth first, pre-order)
    // while `visita` returns true. Returns false when the walk was stopped.
    bool percorrer(const std::function<bool(const Elemento&)>& visita) const;
    // First element of the walk whose local name is `nome`.
    Elemento achar(std::string_view nome) const;

    bool operator==(const Elemento& o) const { return no_ == o.no_; }

private:
    const _xmlNode* no_ = nullptr;
};

class Documento {
public:
    // Parses text: the bytes are read as UTF-8 whatever the XML declaration
    // says (the text is already decoded). Nothing when it is not well-formed
    // or was rejected by the limits; `erro` then gets the reader's message.
    static std::optional<Documento> ler(std::string_view texto, std::string* erro = nullptr);
    // Parses raw bytes, decoded by the encoding the declaration names
    // (UTF-8 when none).
    static std::optional<Documento> ler_bytes(std::string_view bytes, std::string* erro = nullptr);

    Elemento raiz() const;
    _xmlDoc* doc() const { return doc_.get(); }

private:
    struct Liberar {
        void operator()(_xmlDoc* d) const;
    };
    explicit Documento(_xmlDoc* d) : doc_(d) {}
    std::unique_ptr<_xmlDoc, Liberar> doc_;
};

// A start tag with more attributes than this is refused (no fiscal element
// comes near it; libxml2's cost grows with the square of the count).
inline constexpr std::size_t MAX_ATRIBUTOS = 256;

// Turns libxml2's own entity loader into one that refuses everything and
// silences its generic error printer. Called by the reader on first use;
// other users of libxml2 (signing, canonicalisation) call it before parsing.
void endurecer_libxml2();

// Options for xmlReadMemory that every parse of outside XML must use.
int opcoes_seguras();

}  // namespace dorvalen::xml
