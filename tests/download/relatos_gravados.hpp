#pragma once
// Records what the status beacon would send, in place of the maker's web API.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "download/farol_global.hpp"
#include "download/farol_global_costura.hpp"

namespace teste {

class RelatosGravados {
public:
    RelatosGravados() {
        farol_global::_definir_enviador([this](const std::string& s, const std::string& e) {
            std::lock_guard l(m_);
            relatos_.emplace_back(s, e);
            cv_.notify_all();
        });
    }
    ~RelatosGravados() { farol_global::_definir_enviador({}); }
    RelatosGravados(const RelatosGravados&) = delete;
    RelatosGravados& operator=(const RelatosGravados&) = delete;

    // Waits (on a condition) until `n` reports arrived; false after 10 s.
    bool aguardar(std::size_t n) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(10), [&] { return relatos_.size() >= n; });
    }
    std::vector<std::pair<std::string, std::string>> relatos() {
        std::lock_guard l(m_);
        return relatos_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, std::string>> relatos_;
};

}  // namespace teste
