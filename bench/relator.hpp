#pragma once
// Shared by the benchmark programs: interleaved repetitions by default and a
// console reporter that keeps each benchmark's time (the median when
// repeated) so the program can print its ratios against a baseline.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

class Relator : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred) continue;
            const std::string nome =
                r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                tempos_[nome] = r.GetAdjustedRealTime();
                medianas_.insert(nome);
            } else if (r.run_type == Run::RT_Iteration && !medianas_.count(nome)) {
                tempos_[nome] = r.GetAdjustedRealTime();
            }
        }
    }
    // Real time of "Funcao" or "Funcao/arg" in the reporter's unit; -1 when it
    // did not run.
    double tempo(const std::string& nome) const {
        const auto it = tempos_.find(nome);
        return it == tempos_.end() ? -1.0 : it->second;
    }

private:
    std::map<std::string, double> tempos_;
    std::set<std::string> medianas_;
};

// Takes "--<nome>=N" out of the command line (so the library never sees it)
// and returns N, or `padrao` when it is absent or not a positive number.
inline long opcao(int& argc, char** argv, const std::string& nome, long padrao) {
    const std::string prefixo = "--" + nome + "=";
    long valor = padrao;
    int j = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind(prefixo, 0) == 0) {
            const long v = std::strtol(a.c_str() + prefixo.size(), nullptr, 10);
            if (v > 0) valor = v;
        } else {
            argv[j++] = argv[i];
        }
    }
    argc = j;
    return valor;
}

// Runs the registered benchmarks with `repeticoes` interleaved repetitions
// (flags on the command line come later and win). False on a bad flag.
inline bool rodar(int argc, char** argv, Relator& relator, const char* repeticoes) {
    std::string rep = std::string("--benchmark_repetitions=") + repeticoes;
    std::string intercalar = "--benchmark_enable_random_interleaving=true";
    std::string agregados = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args{argv[0], rep.data(), intercalar.data(), agregados.data()};
    args.insert(args.end(), argv + 1, argv + argc);
    int n = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return false;
    benchmark::RunSpecifiedBenchmarks(&relator);
    benchmark::Shutdown();
    return true;
}

}  // namespace bench
