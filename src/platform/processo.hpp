#pragma once
// Child processes started from an argument vector (never through a shell).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace plataforma {

struct ResultadoProcesso {
    bool iniciado = false;       // false: the program could not be started
    bool tempo_esgotado = false; // the time limit ran out; the child was killed
    int codigo = 1;              // exit code (128 + signal when killed by one)
    std::string saida;           // standard output, raw bytes
    std::string erro;            // standard error, raw bytes
    std::string falha;           // why it could not start, in Portuguese
};

// Runs `argv[0]` (an absolute path, not searched on PATH) with `argv` as its
// arguments, standard input from /dev/null, and captures both output streams
// until it ends or `limite` runs out (then it is killed).
ResultadoProcesso executar(const std::vector<std::string>& argv, std::chrono::milliseconds limite);

// Starts `argv[0]` (absolute) detached in a session of its own, every stream
// on /dev/null, and returns at once; the child is reaped in the background.
// Returns false with `falha` set when it cannot be started.
bool iniciar_destacado(const std::vector<std::string>& argv, std::string* falha = nullptr);

// What became of a program started detached within the time it was given.
struct ResultadoInicio {
    bool iniciado = false;      // false: the program could not be started (`falha` says why)
    std::optional<int> codigo;  // its exit code when it ended in time; none while it still runs
    std::string falha;
};

// Starts `argv[0]` (absolute) as iniciar_destacado does and waits up to
// `limite` for it to end, for openers that report by their exit code.
// A child still running then is left running and reaped in the background.
ResultadoInicio iniciar_e_aguardar(const std::vector<std::string>& argv, std::chrono::milliseconds limite);

}  // namespace plataforma
