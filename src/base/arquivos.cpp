#include "base/arquivos.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

namespace dorvalen {

std::string descrever_erro_arquivo(int erro) {
    switch (erro) {
        case ENOSPC:
        case EDQUOT: return "disco cheio";
        case EACCES:
        case EPERM: return "acesso negado";
        case EROFS: return "disco somente leitura";
        case ENOTDIR: return "um arquivo ocupa o lugar de uma pasta";
        case EISDIR: return "uma pasta ocupa o lugar do arquivo";
        case ENOENT: return "arquivo ou pasta não encontrado";
        case EEXIST: return "já existe um arquivo com esse nome";
        case ENAMETOOLONG: return "nome de arquivo longo demais";
        case ELOOP: return "links simbólicos em excesso no caminho";
        case EMFILE:
        case ENFILE: return "arquivos abertos em excesso";
        case EIO: return "falha de leitura ou gravação no disco";
        case EBUSY: return "arquivo ou pasta em uso";
        case EXDEV: return "os caminhos estão em discos diferentes";
        case ENOTEMPTY: return "a pasta não está vazia";
        case EFBIG: return "arquivo grande demais";
        case ENOMEM: return "memória insuficiente";
        case 0: return "falha desconhecida";
        default: return "falha do sistema de arquivos (código " + std::to_string(erro) + ")";
    }
}

std::string descrever_erro_arquivo(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return descrever_erro_arquivo(ec.value());
    }
    return descrever_erro_arquivo(EIO);
}

bool gravar_tudo(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> ler_arquivo_inteiro(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) return std::nullopt;
    return s;
}

int em_paralelo(std::size_t n, const std::function<int(std::size_t)>& tarefa) {
    // Past a few threads, more only queue on the same disk.
    constexpr std::size_t MAX_THREADS = 8;
    std::atomic<std::size_t> proxima{0};
    std::atomic<int> falha{0};
    const auto trabalhar = [&] {
        for (std::size_t i; (i = proxima.fetch_add(1)) < n;) {
            if (const int erro = tarefa(i)) {
                int nenhuma = 0;
                falha.compare_exchange_strong(nenhuma, erro);
            }
        }
    };
    std::vector<std::thread> ajudantes;
    for (std::size_t k = 1; k < std::min(n, MAX_THREADS); ++k) {
        try {
            ajudantes.emplace_back(trabalhar);
        } catch (const std::system_error&) {
            break;  // no thread to spare: the caller does the rest
        }
    }
    trabalhar();
    for (std::thread& t : ajudantes) t.join();
    return falha.load();
}

}  // namespace dorvalen
