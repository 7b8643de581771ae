#pragma once
// Timers behind one seam. Windows arm their delays through a `Temporizador`;
// the window hands them Tk's `after`, tests a manual clock that they advance
// by hand, so no test waits for real milliseconds.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace aplicacao {

class Temporizador {
public:
    virtual ~Temporizador() = default;
    // Runs `fn` once after `ms` milliseconds; returns the timer's id.
    virtual std::string depois(int ms, std::function<void()> fn) = 0;
    // Cancels a pending timer; an unknown, fired or empty id does nothing.
    virtual void cancelar(const std::string& id) = 0;
};

// A virtual clock: timers fire only inside `avancar`, in the order of their
// due time (then of arming), including timers armed while it runs.
class TemporizadorManual : public Temporizador {
public:
    std::string depois(int ms, std::function<void()> fn) override;
    void cancelar(const std::string& id) override;

    // Moves the clock `ms` forward, firing every timer that falls due.
    void avancar(long long ms);
    long long agora() const { return agora_; }
    std::size_t pendentes() const { return fila_.size(); }
    // Delay left on the next timer, or -1 when none is pending.
    long long proximo() const;

private:
    struct Chave {
        long long quando;
        std::uint64_t ordem;
        bool operator<(const Chave& o) const {
            return quando != o.quando ? quando < o.quando : ordem < o.ordem;
        }
    };
    struct Item {
        std::string id;
        std::function<void()> fn;
    };
    long long agora_ = 0;
    std::uint64_t ordem_ = 0;
    std::map<Chave, Item> fila_;
};

}  // namespace aplicacao
