#pragma once
// The watcher of headless runs, without Tk: follows today's daily log of
// the data folder by byte offset and turns what was appended into the lines
// the log pane shows ("[Busca automática] …"), telling when a run ended.
//
// It never loses the end of a run: when the day changes, the previous day's
// file is still followed (a run started before midnight writes to it until
// it ends); a line still being written (no line break yet) waits for the
// next tick instead of being shown cut; a file that shrank (replaced) is
// read again from its start.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "application/estado.hpp"

namespace aplicacao {

// "<pasta>/logs/nfse_YYYYMMDD.log" for the local date of `quando`.
std::filesystem::path log_do_dia(const std::string& pasta, std::chrono::system_clock::time_point quando);

// The text shown for one line of the log (after the prefix): "HH:MM:SS msg"
// when the line starts with the date and time, else the whole line.
std::string texto_da_linha(const std::string& linha);

// Whether the line tells that a run ended: its message (after the date and
// time) begins with "===== Fim" or "[ERRO FATAL]". Only the run's own lines
// begin so; a name or a server's text inside another message never counts.
bool fim_de_execucao(const std::string& linha);

// The complete lines of `bytes`, split at every Unicode line boundary, and
// how many bytes they take (the rest is a line still being written). Bytes
// that are not UTF-8 become U+FFFD.
struct Linhas {
    std::vector<std::string> linhas;
    std::size_t consumidos = 0;
};
Linhas linhas_completas(const std::string& bytes);

struct TiqueAcompanhamento {
    std::vector<std::string> mostrar;  // with the "[Busca automática] " prefix
    bool fim = false;                  // a line told that a run ended
};

class Acompanhamento {
public:
    explicit Acompanhamento(LogAutomatico& estado) : estado_(estado) {}

    // One tick for the data folder `pasta` at `agora`. The first sight of a
    // file (start-up, another folder) skips what it already holds. Errors of
    // the file system are thrown; what was stored before them stays.
    TiqueAcompanhamento tique(const std::string& pasta, std::chrono::system_clock::time_point agora);

private:
    struct Seguido {
        std::filesystem::path arq;
        long long pos = 0;
    };
    // Reads the complete lines appended to `s` since its offset.
    void ler(Seguido& s, TiqueAcompanhamento& r);

    LogAutomatico& estado_;
    std::optional<Seguido> anterior_;  // yesterday's file, while a run may still write to it
};

}  // namespace aplicacao
