#pragma once
// A table of named actions: the window's buttons, menu entries and bindings
// name the action they run, and only the names the table was made with
// exist. Naming anything else throws at once (when the widget is wired, so
// at start-up), and `conferir` fails when a known action was never
// registered, so a misspelt name cannot leave a widget that does nothing.
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace aplicacao {

class ErroAcao : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

template <class F>
class AcoesNomeadas {
public:
    explicit AcoesNomeadas(std::vector<std::string> nomes) : nomes_(std::move(nomes)) {
        for (const std::string& n : nomes_)
            if (!registros_.emplace(n, F{}).second) throw ErroAcao("ação repetida na tabela: " + n);
    }

    bool conhecida(std::string_view nome) const { return registros_.find(nome) != registros_.end(); }

    // The registration of a known action (empty until registered); throws
    // ErroAcao for a name the table does not hold.
    F& operator[](std::string_view nome) { return achar(nome); }
    // The registered action; throws ErroAcao for an unknown name or one not
    // registered.
    const F& at(std::string_view nome) const {
        const F& f = const_cast<AcoesNomeadas*>(this)->achar(nome);
        if (!f) throw ErroAcao("ação sem registro: " + std::string(nome));
        return f;
    }
    // The action if registered, else null; throws ErroAcao for an unknown name.
    const F* registrada(std::string_view nome) const {
        const F& f = const_cast<AcoesNomeadas*>(this)->achar(nome);
        return f ? &f : nullptr;
    }
    // Drops a registration (the name stays known).
    void erase(std::string_view nome) { achar(nome) = F{}; }

    // The known names without a registration, in the table's order.
    std::vector<std::string> faltando() const {
        std::vector<std::string> r;
        for (const std::string& n : nomes_)
            if (!registros_.find(n)->second) r.push_back(n);
        return r;
    }
    // Throws ErroAcao naming the actions not registered, if any.
    void conferir() const {
        std::string lista;
        for (const std::string& n : faltando()) lista += (lista.empty() ? "" : ", ") + n;
        if (!lista.empty()) throw ErroAcao("ações sem registro: " + lista);
    }

    const std::vector<std::string>& nomes() const { return nomes_; }

private:
    F& achar(std::string_view nome) {
        const auto it = registros_.find(nome);
        if (it == registros_.end()) throw ErroAcao("ação desconhecida: " + std::string(nome));
        return it->second;
    }

    std::vector<std::string> nomes_;
    std::map<std::string, F, std::less<>> registros_;
};

}  // namespace aplicacao
