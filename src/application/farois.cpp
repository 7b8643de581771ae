#include "application/farois.hpp"

#include <cstdio>
#include <system_error>

#include "application/constantes.hpp"
#include "application/constantes_interno.hpp"
#include "base/texto.hpp"
#include "base/trabalhador.hpp"
#include "download/diagnostico.hpp"
#include "download/farol_global.hpp"

namespace aplicacao {

namespace {
// `n` digits at `s[i]`, advancing `i`; -1 when they are not there.
int digitos(const std::string& s, std::size_t& i, std::size_t n) {
    if (i + n > s.size()) return -1;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const char c = s[i + k];
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    i += n;
    return v;
}
bool ano_bissexto(int a) { return (a % 4 == 0 && a % 100 != 0) || a % 400 == 0; }
}  // namespace

std::optional<std::string> data_hora_curta(const std::string& iso) {
    // YYYY-MM-DD[(T| )HH[:MM[:SS[.ffffff]]][Z|±HH:MM]], as the Python reader takes it.
    std::size_t i = 0;
    const int ano = digitos(iso, i, 4);
    if (ano < 1 || i >= iso.size() || iso[i++] != '-') return std::nullopt;
    const int mes = digitos(iso, i, 2);
    if (mes < 1 || mes > 12 || i >= iso.size() || iso[i++] != '-') return std::nullopt;
    const int dia = digitos(iso, i, 2);
    static const int dias_mes[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int max_dia = dias_mes[mes - 1] + (mes == 2 && ano_bissexto(ano) ? 1 : 0);
    if (dia < 1 || dia > max_dia) return std::nullopt;
    int hora = 0, minuto = 0;
    if (i < iso.size()) {
        if (iso[i] != 'T' && iso[i] != ' ') return std::nullopt;
        ++i;
        hora = digitos(iso, i, 2);
        if (hora < 0 || hora > 23) return std::nullopt;
        if (i < iso.size() && iso[i] == ':') {
            ++i;
            minuto = digitos(iso, i, 2);
            if (minuto < 0 || minuto > 59) return std::nullopt;
            if (i < iso.size() && iso[i] == ':') {
                ++i;
                const int seg = digitos(iso, i, 2);
                if (seg < 0 || seg > 59) return std::nullopt;
                if (i < iso.size() && (iso[i] == '.' || iso[i] == ',')) {
                    const std::size_t ini = ++i;
                    while (i < iso.size() && iso[i] >= '0' && iso[i] <= '9') ++i;
                    if (i == ini || i - ini > 6) return std::nullopt;
                }
            }
        }
        if (i < iso.size()) {
            if (iso[i] == 'Z' && i + 1 == iso.size()) {
                ++i;
            } else if (iso[i] == '+' || iso[i] == '-') {
                ++i;
                const int oh = digitos(iso, i, 2);
                if (oh < 0 || oh > 23 || i >= iso.size() || iso[i++] != ':') return std::nullopt;
                const int om = digitos(iso, i, 2);
                if (om < 0 || om > 59) return std::nullopt;
            }
        }
        if (i != iso.size()) return std::nullopt;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d", dia, mes, hora, minuto);
    return std::string(buf);
}

namespace {
std::string nome_servico(const std::string& chave) {
    for (const auto& [k, nome] : diagnostico::SERVICOS)
        if (chave == k) return nome;
    return chave;
}
}  // namespace

void redesenhar_farois(const JsonFarol& status, const std::optional<JsonFarol>& global,
                       const std::vector<std::string>& chaves,
                       const std::function<void(const std::string& chave, const std::string& cor)>& pintar,
                       std::map<std::string, std::string>& dicas) {
    for (const std::string& chave : chaves) {
        const std::string nome = nome_servico(chave);
        const JsonFarol* rec = status.is_object() && status.contains(chave) ? &status[chave] : nullptr;
        if (!rec || rec->is_null() || rec->empty()) {
            pintar(chave, std::string(FAROL_SEM_REGISTRO));
            dicas[chave] = nome + ": ainda sem consulta. O farol mostra o resultado da última busca.";
            continue;
        }
        const std::string estado = rec->at("estado").get<std::string>();
        pintar(chave, std::string(FAROL_COR(estado).value_or(FAROL_SEM_REGISTRO)));
        const std::string quando = rec->at("quando").get<std::string>();
        const std::string msg =
            rec->contains("msg") && !(*rec)["msg"].is_null() ? (*rec)["msg"].get<std::string>() : "";
        dicas[chave] = nome + ": " + std::string(FAROL_TXT(estado).value_or(estado)) +
                       "\nÚltima consulta: " + data_hora_curta(quando).value_or(quando) + "\n" + msg;
    }
    if (!global) return;
    for (const std::string& chave : chaves) {
        // The tip is trimmed before the summary goes under it, so an empty
        // message leaves no stray line above the blank one.
        dicas[chave] = dorvalen::texto::strip(dicas[chave]) + "\n\n" +
                       dorvalen::texto::strip(farol_global::resumo_texto(global, chave));
    }
}

struct ResumoGlobal::Dados {
    Consulta consulta;
    mutable std::mutex m;
    mutable std::condition_variable mudou;
    std::shared_ptr<const std::optional<JsonFarol>> valor;  // null until a query ends
    int em_curso = 0;
};

ResumoGlobal::ResumoGlobal(Consulta consulta) : d_(std::make_shared<Dados>()) {
    d_->consulta = consulta ? std::move(consulta) : Consulta([] { return farol_global::consultar(); });
}

void ResumoGlobal::buscar_em_fundo() {
    {
        std::lock_guard<std::mutex> g(d_->m);
        ++d_->em_curso;
    }
    try {
        // Let go at once: the query holds the shared state, not this holder.
        dorvalen::Trabalhador::iniciar([d = d_](std::stop_token) {
            std::shared_ptr<const std::optional<JsonFarol>> novo;
            try {
                novo = std::make_shared<const std::optional<JsonFarol>>(d->consulta());
            } catch (...) {
                novo = std::make_shared<const std::optional<JsonFarol>>();
            }
            std::lock_guard<std::mutex> g(d->m);
            d->valor = std::move(novo);
            --d->em_curso;
            d->mudou.notify_all();
        }).soltar();
    } catch (const std::system_error&) {
        // No thread to be had: this query is skipped; the next comes in 5 minutes.
        std::lock_guard<std::mutex> g(d_->m);
        --d_->em_curso;
    }
}

bool ResumoGlobal::recebido() const {
    std::lock_guard<std::mutex> g(d_->m);
    return d_->valor != nullptr;
}

std::optional<JsonFarol> ResumoGlobal::atual() const {
    std::shared_ptr<const std::optional<JsonFarol>> v;
    {
        std::lock_guard<std::mutex> g(d_->m);
        v = d_->valor;
    }
    return v ? *v : std::nullopt;
}

int ResumoGlobal::em_curso() const {
    std::lock_guard<std::mutex> g(d_->m);
    return d_->em_curso;
}

bool ResumoGlobal::esperar(std::chrono::milliseconds limite) const {
    std::unique_lock<std::mutex> g(d_->m);
    return d_->mudou.wait_for(g, limite, [this] { return d_->em_curso == 0; });
}

}  // namespace aplicacao
