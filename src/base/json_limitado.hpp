#pragma once
// The one reader of JSON that comes from outside (service pages, the maker's
// replies, files on disk). It differs from nlohmann's own parse in two ways:
//  - nesting is limited: a text deeper than `profundidade_max` arrays and
//    objects is invalid JSON, so a hostile page cannot make later recursive
//    work (copy, compare, dump) run the stack out;
//  - an ordered_json object is built in time linear in its members: the
//    library's ordered_map searches its whole vector for every inserted key,
//    which makes a page of 40,000 members take seconds. Here each open
//    object keeps a hash index of its keys instead.
// A repeated key keeps its first position and takes the last value, as the
// library's parser does.
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace dorvalen::json {

inline constexpr std::size_t PROFUNDIDADE_MAXIMA = 64;

namespace detalhe {

template <class J>
inline constexpr bool ordenado_v = nlohmann::detail::is_ordered_map<typename J::object_t>::value;

template <class J>
class Construtor {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    Construtor(J& raiz, std::size_t limite) : raiz_(raiz), limite_(limite) {}

    bool null() { return colocar(J(nullptr)) != nullptr; }
    bool boolean(bool v) { return colocar(J(v)) != nullptr; }
    bool number_integer(number_integer_t v) { return colocar(J(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) { return colocar(J(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t&) { return colocar(J(v)) != nullptr; }
    bool string(string_t& v) { return colocar(J(std::move(v))) != nullptr; }
    bool binary(binary_t&) { return false; }  // never in JSON text

    bool start_object(std::size_t) { return abrir(J::object()); }
    bool start_array(std::size_t) { return abrir(J::array()); }
    bool end_object() { return fechar(); }
    bool end_array() { return fechar(); }

    bool key(string_t& k) {
        if (pilha_.empty() || !pilha_.back().valor->is_object()) return false;
        Nivel& n = pilha_.back();
        auto* obj = n.valor->template get_ptr<typename J::object_t*>();
        if constexpr (ordenado_v<J>) {
            auto [it, novo] = n.indice.try_emplace(k, obj->size());
            if (novo) obj->emplace_back(std::move(k), J(nullptr));
            n.destino = &(obj->begin() + static_cast<std::ptrdiff_t>(it->second))->second;
        } else {
            n.destino = &(*obj)[std::move(k)];
        }
        return true;
    }

    template <class Excecao>
    bool parse_error(std::size_t, const std::string&, const Excecao&) {
        return false;
    }

private:
    struct Nivel {
        J* valor;
        J* destino = nullptr;                             // the member slot the next value fills
        std::unordered_map<string_t, std::size_t> indice;  // key -> position (ordered objects)
    };

    J* colocar(J&& v) {
        if (pilha_.empty()) {
            raiz_ = std::move(v);
            return &raiz_;
        }
        Nivel& n = pilha_.back();
        if (n.valor->is_array()) {
            auto* arr = n.valor->template get_ptr<typename J::array_t*>();
            arr->push_back(std::move(v));
            return &arr->back();
        }
        if (!n.destino) return nullptr;
        J* alvo = n.destino;
        *alvo = std::move(v);
        n.destino = nullptr;
        return alvo;
    }

    bool abrir(J&& vazio) {
        if (pilha_.size() >= limite_) return false;
        J* v = colocar(std::move(vazio));
        if (!v) return false;
        pilha_.push_back(Nivel{v, nullptr, {}});
        return true;
    }

    bool fechar() {
        if (pilha_.empty()) return false;
        pilha_.pop_back();
        return true;
    }

    J& raiz_;
    std::size_t limite_;
    std::vector<Nivel> pilha_;
};

}  // namespace detalhe

// The JSON value of `texto`, or a discarded value (is_discarded()) when it is
// not valid JSON, has anything after the value, or nests deeper than
// `profundidade_max`. Never throws for bad input.
template <class J = nlohmann::ordered_json>
J ler(std::string_view texto, std::size_t profundidade_max = PROFUNDIDADE_MAXIMA) {
    J raiz;
    detalhe::Construtor<J> c(raiz, profundidade_max);
    bool ok = false;
    try {
        ok = J::sax_parse(texto, &c);
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }
    if (!ok) return J(J::value_t::discarded);
    return raiz;
}

}  // namespace dorvalen::json
