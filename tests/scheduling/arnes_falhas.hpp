#pragma once
// A fault harness for the headless run: the real program, started as a
// child process against the fakes of both services over mutual TLS, killed
// with SIGKILL at chosen moments, and the data folder it leaves checked as a
// whole (every document once, no orphan file, no row without its file, an
// intact database).
//
//   teste::ArnesHeadless h;
//   h.popular(2000, 1000, 250);
//   h.executar(137);        // SIGKILL once 137 documents were filed
//   h.executar();           // to the end
//   auto v = h.verificar(); // v.problemas empty when all is well
//
// The moment of a kill is counted in documents filed (the "✓" lines the run
// prints), so a seed gives the same kills on every machine and the harness
// waits for nothing but the child.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apoio/apoio_testes.hpp"
#include "config/segredos.hpp"
#include "fakes/processo_filho.hpp"
#include "fakes/servicos_https.hpp"

namespace teste {

class ArnesHeadless {
public:
    ArnesHeadless() {
        dorvalen::fakes::instalar(srv_, adn);
        dorvalen::fakes::instalar(srv_, dist);
        ::setenv("DORVALEN_NFSE_PRODUCAO", srv_.base().c_str(), 1);
        ::setenv("DORVALEN_DFE_PRODUCAO", (srv_.base() + "/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx").c_str(), 1);
        // The status beacon has nowhere to go: a refused port answers at once.
        ::setenv("DORVALEN_API", "https://127.0.0.1:9/api/", 1);
        dados = amb_.raiz() / "dados";
        const nlohmann::ordered_json cfg = {
            {"pasta_dados", dados.string()},
            {"apenas_recebidas", true},
            {"empresas",
             {{{"nome", "EMPRESA TESTE"}, {"cnpj", pki_.cnpj}, {"pfx", pki_.pfx_empresa.string()},
               {"senha", segredos::proteger(pki_.senha)}, {"ambiente", "producao"}, {"uf", "SP"},
               {"baixar_nfse", true}, {"baixar_nfe", true}, {"baixar_cte", true}}}}};
        gravar_arquivo(amb_.home() / ".dorvalen" / "config.json", cfg.dump(2));
    }

    // Queues `nfse` NFS-e and `nfe` NF-e received by the company (summaries,
    // or whole authorised documents with `nfe_completas`), `por_pagina` to a
    // page (the services' own is 50; a larger one keeps the run's fixed
    // pauses between pages few).
    void popular(int nfse, int nfe, int por_pagina, bool nfe_completas = false) {
        adn.por_pagina(por_pagina);
        dist.por_pagina(por_pagina);
        for (int i = 1; i <= nfse; ++i) {
            adn.documento(pki_.cnpj, i,
                          dorvalen::fakes::xml_nfse({.numero = std::to_string(i), .doc_tomador = pki_.cnpj}));
        }
        for (int i = 1; i <= nfe; ++i) {
            std::string n = std::to_string(i);
            n.insert(0, 9 - n.size(), '0');
            const std::string chave = "352603112223330001815500" "1" + n + "1" "00000001" "9";
            if (nfe_completas) {
                dist.documento(pki_.cnpj, i, "procNFe_v4.00.xsd",
                               dorvalen::fakes::xml_nfe_proc(chave, "FORNECEDOR " + n, pki_.cnpj));
            } else {
                dist.documento(pki_.cnpj, i, "resNFe_v1.01.xsd", dorvalen::fakes::xml_res_nfe(chave, "FORNECEDOR " + n));
            }
        }
        esperados = nfse + nfe;
    }

    struct Execucao {
        bool morto = false;    // killed by the harness
        int codigo = -1;       // exit code when it ended by itself
        int arquivados = 0;    // "✓" lines seen
        std::string ultima;    // last line seen
        std::string fim;       // the run's "===== Fim" line (the monthly e-mail routine's lines come after it)
    };

    // Runs `dorvalen --auto`; with `matar_apos`, SIGKILL as soon as that many
    // documents were filed in this run.
    Execucao executar(std::optional<int> matar_apos = std::nullopt) {
        // In a group of its own, so the kill also takes anything it started.
        const dorvalen::fakes::Filho filho =
            dorvalen::fakes::iniciar_filho({DORVALEN_PROGRAMA, "--auto"}, "o programa", {.grupo_proprio = true});
        const pid_t pid = filho.pid;
        Execucao e;
        std::FILE* f = ::fdopen(filho.saida, "r");
        char* linha = nullptr;
        std::size_t tam = 0;
        while (::getline(&linha, &tam, f) > 0) {
            e.ultima = linha;
            if (e.ultima.find("✓ NSU") != std::string::npos) ++e.arquivados;
            if (e.ultima.find("===== Fim") != std::string::npos) e.fim = e.ultima;
            if (!e.morto && matar_apos && e.arquivados >= *matar_apos) {
                ::kill(-pid, SIGKILL);
                e.morto = true;
            }
        }
        std::free(linha);
        std::fclose(f);
        int estado = 0;
        ::waitpid(pid, &estado, 0);
        if (WIFEXITED(estado)) {
            e.codigo = WEXITSTATUS(estado);
            e.morto = false;  // it ended before the signal landed
        }
        return e;
    }

    struct Verificacao {
        std::string integridade;               // PRAGMA integrity_check
        std::int64_t linhas = 0;               // rows of notas
        std::set<std::string> chaves;          // distinct access keys among them
        std::vector<std::string> problemas;    // duplicates, rows without file, orphan files
    };

    Verificacao verificar() const {
        Verificacao v;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((dados / "nfse.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            v.problemas.push_back("nfse.db não abre");
            sqlite3_close(db);
            return v;
        }
        auto consulta = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& linha) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
                v.problemas.push_back(std::string("consulta falhou: ") + sqlite3_errmsg(db));
                return;
            }
            while (sqlite3_step(st) == SQLITE_ROW) linha(st);
            sqlite3_finalize(st);
        };
        auto texto = [](sqlite3_stmt* st, int i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        consulta("PRAGMA integrity_check", [&](sqlite3_stmt* st) { v.integridade += texto(st, 0); });
        std::set<std::filesystem::path> referidos;
        std::map<std::string, int> por_chave;
        consulta("SELECT chave, arquivo FROM notas", [&](sqlite3_stmt* st) {
            ++v.linhas;
            const std::string chave = texto(st, 0), arquivo = texto(st, 1);
            if (++por_chave[chave] == 2) v.problemas.push_back("documento repetido: " + chave);
            v.chaves.insert(chave);
            const std::filesystem::path p = std::filesystem::weakly_canonical(arquivo);
            if (arquivo.empty() || !std::filesystem::is_regular_file(p) || std::filesystem::file_size(p) == 0)
                v.problemas.push_back("linha sem arquivo: " + chave + " -> " + arquivo);
            referidos.insert(p);
        });
        sqlite3_close(db);
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(dados / "xml", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            if (!referidos.count(std::filesystem::weakly_canonical(it->path())))
                v.problemas.push_back("arquivo órfão: " + it->path().string());
        }
        return v;
    }

    dorvalen::fakes::AdnNfseFalso adn;
    dorvalen::fakes::DistribuicaoDfeFalsa dist;
    std::filesystem::path dados;
    int esperados = 0;

private:
    AmbienteTemporario amb_;
    const dorvalen::fakes::PkiTeste& pki_ = dorvalen::fakes::PkiTeste::padrao();
    dorvalen::fakes::AmbienteTls tls_{pki_};
    dorvalen::fakes::ServidorHttps srv_{pki_};
};

}  // namespace teste
