#pragma once
// An ordered header map whose names are compared without regard to ASCII
// letter case, as HTTP wants. Used for session headers, per-call headers and
// response headers alike.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace certificado {

class Cabecalhos {
public:
    using Par = std::pair<std::string, std::string>;

    Cabecalhos() = default;
    // Entries in order; a later name equal to an earlier one (ignoring case)
    // replaces it in place, taking the later spelling and value.
    Cabecalhos(std::initializer_list<Par> pares);
    explicit Cabecalhos(const std::vector<Par>& pares);

    // Sets `nome` to `valor`: an existing entry of that name (ignoring case)
    // keeps its place and takes the new spelling and value; a new name goes last.
    void definir(std::string_view nome, std::string_view valor);
    // The value of `nome` (ignoring case), if present.
    std::optional<std::string> obter(std::string_view nome) const;
    bool contem(std::string_view nome) const;
    // Removes `nome` (ignoring case); true when it was there.
    bool remover(std::string_view nome);

    // A copy with `por_cima` laid over it (each of its entries set in turn).
    Cabecalhos sobreposto(const Cabecalhos& por_cima) const;

    const std::vector<Par>& pares() const { return pares_; }
    std::vector<Par>::const_iterator begin() const { return pares_.begin(); }
    std::vector<Par>::const_iterator end() const { return pares_.end(); }
    std::size_t size() const { return pares_.size(); }
    bool empty() const { return pares_.empty(); }

    friend bool operator==(const Cabecalhos&, const Cabecalhos&) = default;

private:
    std::vector<Par> pares_;
};

// ASCII case-insensitive equality of two header names.
bool mesmo_nome(std::string_view a, std::string_view b);

}  // namespace certificado
