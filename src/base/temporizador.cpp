/*
 * Keeps timers in a map sorted by due time and arming number, so the first entry fires next. Time
 * moves only in avancar, which stops the clock at each due timer.
 */
#include "base/temporizador.hpp"

namespace aplicacao {

std::string TemporizadorManual::depois(int ms, std::function<void()> fn) {
    std::uint64_t n = ++ordem_;
    std::string id = "manual#" + std::to_string(n);
    fila_.emplace(Chave{agora_ + (ms < 0 ? 0 : ms), n}, Item{id, std::move(fn)});
    return id;
}

void TemporizadorManual::cancelar(const std::string& id) {
    for (auto it = fila_.begin(); it != fila_.end(); ++it) {
        if (it->second.id == id) {
            fila_.erase(it);
            return;
        }
    }
}

void TemporizadorManual::avancar(long long ms) {
    long long alvo = agora_ + ms;
    while (!fila_.empty() && fila_.begin()->first.quando <= alvo) {
        auto it = fila_.begin();
        agora_ = it->first.quando;
        auto fn = std::move(it->second.fn);
        // Erased before the call, since fn may arm or cancel timers and so change the map.
        fila_.erase(it);
        fn();
    }
    agora_ = alvo;
}

long long TemporizadorManual::proximo() const {
    return fila_.empty() ? -1 : fila_.begin()->first.quando - agora_;
}

}  // namespace aplicacao
