#pragma once
// The folder change the tests of base/troca_pasta run, in the test and in
// the child program that the crash test kills at each step.
#include <filesystem>
#include <map>
#include <string>

#include "apoio/apoio_testes.hpp"
#include "base/troca_pasta.hpp"

namespace troca_teste {

namespace fs = std::filesystem;

inline std::string ler(const fs::path& p) { return teste::ler_arquivo(p); }
inline void escrever(const fs::path& p, const std::string& s) { teste::gravar_arquivo(p, s); }

// Every file under `raiz` (hidden ones too) with its bytes.
inline std::map<std::string, std::string> arvore(const fs::path& raiz) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(raiz))
        if (e.is_regular_file()) r[fs::relative(e.path(), raiz).string()] = ler(e.path());
    return r;
}

struct Cenario {
    fs::path alvo, fora;
    std::map<std::string, std::string> antes, depois, fora_antes, fora_depois;
};

// The folder before; then a change that replaces two files (one of them in
// a sub-folder), adds a folder that did not exist and a file beside kept
// ones, removes one, puts the "database" last and an outside file after.
inline Cenario montar(const fs::path& raiz) {
    Cenario c{raiz / "dados", raiz / "fora", {}, {}, {}, {}};
    c.antes = {{"nfse.db", "banco velho"},
               {"nfse.db-wal", "log velho"},
               {"xml/a.xml", "a velho"},
               {"xml/b.xml", "b velho"},
               {"logs/hoje.log", "fica"},
               {"email_vistos.json", "[\"x\"]"}};
    for (const auto& [n, b] : c.antes) escrever(c.alvo / n, b);
    escrever(c.fora / "config.json", "config velha");
    c.fora_antes = {{"config.json", "config velha"}};
    c.depois = {{"nfse.db", "banco novo"},     {"xml/a.xml", "a novo"},    {"xml/b.xml", "b velho"},
                {"xml/c.xml", "c novo"},       {"xml/2024/d.xml", "d novo"}, {"logs/hoje.log", "fica"},
                {"certificados/x.pfx", "pfx"}};
    c.fora_depois = {{"config.json", "config nova"}};
    return c;
}

// The change of `montar`, from staging to its end.
inline void trocar(const Cenario& c) {
    dorvalen::TrocaPasta t(c.alvo);
    for (const auto& [n, b] : std::map<std::string, std::string>{{"nfse.db", "banco novo"},
                                                                {"xml/a.xml", "a novo"},
                                                                {"xml/c.xml", "c novo"},
                                                                {"xml/2024/d.xml", "d novo"},
                                                                {"certificados/x.pfx", "pfx"}}) {
        auto f = t.criar(n, n == "certificados/x.pfx" ? 0600 : 0644);
        f.escrever(b);
        f.fechar();
    }
    const fs::path cfg = c.fora / ".config.json.preparada";
    escrever(cfg, "config nova");
    dorvalen::DiarioTroca d;
    d.remover = {"nfse.db-wal", "nfse.db-shm", "email_vistos.json"};
    d.por_ultimo = {"nfse.db"};
    d.externos = {{cfg, c.fora / "config.json"}};
    t.confirmar(d);
    t.concluir();
}

}  // namespace troca_teste
