/*
 * Orders version texts, tells whether the process has a package identity and finds its executable.
 * The package answer is cached in one atomic, where -1 makes the next call ask again; paths are
 * looked up on each call.
 */
#include "config/versao.hpp"
#include "config/versao_costura.hpp"

#include "platform/pacote.hpp"

#include <atomic>
#include <system_error>

namespace atualizador {

namespace {
// -1 undetermined, 0 false, 1 true.
std::atomic<int> g_empacotado{-1};
}  // namespace

// "1.0.11" gives {1, 0, 11, 0}. Non-digits are dropped inside a piece, so "2b3" reads as 23, and a
// trailing dot adds a zero piece.
std::vector<unsigned long long> _v(std::string_view s) {
    if (s.empty()) s = "0";
    std::vector<unsigned long long> chave;
    std::size_t ini = 0;
    while (true) {
        const std::size_t fim = s.find('.', ini);
        const std::string_view peca = s.substr(ini, fim == std::string_view::npos ? s.npos : fim - ini);
        unsigned long long n = 0;
        for (char c : peca) {
            if (c >= '0' && c <= '9') n = n * 10 + static_cast<unsigned>(c - '0');
        }
        chave.push_back(n);
        if (fim == std::string_view::npos) break;
        ini = fim + 1;
    }
    while (chave.size() < 4) chave.push_back(0);
    return chave;
}

bool empacotado() {
    const int cache = g_empacotado.load();
    if (cache >= 0) return cache == 1;
    g_empacotado.store(0);
    std::uint32_t tamanho = 0;
    const bool sim = plataforma::consultar_nome_pacote(&tamanho) == 122;
    g_empacotado.store(sim ? 1 : 0);
    return sim;
}

void _esquecer_empacotado_para_teste() { g_empacotado.store(-1); }

bool compilado() { return true; }

// An unreadable link gives an empty path instead of throwing, and pasta_programa is then empty
// too.
std::filesystem::path executavel() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

std::filesystem::path pasta_programa() { return executavel().parent_path(); }

}  // namespace atualizador
