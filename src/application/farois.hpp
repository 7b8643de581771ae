#pragma once
// The header beacons, without Tk: each service's colour and tip text from
// the status file of the data folder, and the summary of all installations
// that the maker's web API gathers, fetched on a thread of its own and held
// for the window's thread to read.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace aplicacao {

using JsonFarol = nlohmann::ordered_json;

// "%d/%m %H:%M" of an ISO date-time text ("2026-03-05T14:02:11" gives
// "05/03 14:02"); nothing when the text is no ISO date-time.
std::optional<std::string> data_hora_curta(const std::string& iso);

// Redraws the beacons of `chaves` (in order) from the status records
// `status` and, when held, the summary `global`: `pintar` sets a label's
// colour, `dicas` receives each tip text. A record that cannot be read (no
// state, no time, a value of another kind) throws, leaving what was done
// before it; the summary is added only once every label was redrawn, after
// each tip text, trimmed, and a blank line.
void redesenhar_farois(const JsonFarol& status, const std::optional<JsonFarol>& global,
                       const std::vector<std::string>& chaves,
                       const std::function<void(const std::string& chave, const std::string& cor)>& pintar,
                       std::map<std::string, std::string>& dicas);

// The last summary of all installations. Each query runs on the runner
// (base/trabalhador.hpp), let go at once, sharing this holder's state, so a
// query still in flight when the window goes touches nothing freed. The value is swapped in
// whole: a reader sees the old summary or the new one.
class ResumoGlobal {
public:
    using Consulta = std::function<std::optional<JsonFarol>()>;
    // `consulta`: the maker API's summary query (farol_global::consultar by default).
    explicit ResumoGlobal(Consulta consulta = {});

    // Starts one query in the background and returns at once.
    void buscar_em_fundo();
    // Whether any query has ended, and its summary (nothing after a failed one).
    bool recebido() const;
    std::optional<JsonFarol> atual() const;
    // Queries still running.
    int em_curso() const;
    // Waits until no query runs, at most `limite`; true when none runs.
    bool esperar(std::chrono::milliseconds limite) const;

    struct Dados;

private:
    std::shared_ptr<Dados> d_;
};

}  // namespace aplicacao
