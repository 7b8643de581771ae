#pragma once
// Shared set-up of the download tests: a private HOME and data folder, the
// service addresses pointed at loopback, pauses recorded instead of slept,
// the status records and log lines captured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/relogio_costura.hpp"
#include "download/saude_download.hpp"
#include "store/armazenamento.hpp"
#include "apoio/apoio_testes.hpp"
#include "base/relogio.hpp"

namespace teste {

struct Registro {
    std::string servico, estado, msg;
    bool operator==(const Registro&) const = default;
};
inline void PrintTo(const Registro& r, std::ostream* os) { *os << "{" << r.servico << ", " << r.estado << ", " << r.msg << "}"; }

class BaseDownload : public ::testing::Test {
protected:
    BaseDownload()
        : pausa_([this](std::chrono::duration<double> d) {
              std::lock_guard l(m_);
              pausas.push_back(d.count());
          }) {
        pasta = amb.raiz() / "dados";
        ::setenv("DORVALEN_NFSE_PRODUCAO", "https://127.0.0.1:9/prod", 1);
        ::setenv("DORVALEN_NFSE_PRODUCAO_RESTRITA", "https://127.0.0.1:9/restrita", 1);
        ::setenv("DORVALEN_DFE_PRODUCAO", "https://127.0.0.1:9/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx", 1);
        ::setenv("DORVALEN_DFE_PRODUCAO_RESTRITA", "https://127.0.0.1:9/hom/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx", 1);
        nfse_core::SaudeDownload s;
        s.registrar = [this](const std::filesystem::path& p, const std::string& servico, const std::string& estado,
                             const std::string& msg, bool relatar) {
            std::lock_guard l(m_);
            EXPECT_EQ(p, pasta);
            registros.push_back({servico, estado, msg});
            if (!relatar) so_locais.push_back({servico, estado, msg});
        };
        s.explicar_erro = [](const certificado::ErroRequisicao& e, const std::string& url) {
            return "Explicado(" + e.nome() + ", " + url + ")";
        };
        s.estado_de_excecao = [](const certificado::ErroRequisicao&, const std::string&) { return std::string("rede"); };
        antes_ = nfse_core::definir_saude_download(s);
    }
    ~BaseDownload() override { nfse_core::definir_saude_download(antes_); }

    nfse_core::FuncaoLog logger() {
        return [this](const std::string& l) {
            std::lock_guard g(m_);
            linhas.push_back(l);
        };
    }

    // The documents' files in the data folder: one per filed row, none left
    // behind by a document that was not filed.
    std::size_t arquivos_xml() const {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(pasta / "xml", ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) ++n;
        }
        return n;
    }

    AmbienteTemporario amb;
    std::filesystem::path pasta;
    std::vector<std::string> linhas;
    std::vector<double> pausas;
    std::vector<Registro> registros;
    // The records kept off the shared status beacon.
    std::vector<Registro> so_locais;

private:
    std::mutex m_;
    dorvalen::relogio::Substituto pausa_;
    nfse_core::SaudeDownload antes_;
};

}  // namespace teste
