#include "download/farol_global.hpp"
#include "download/farol_global_costura.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

#include <pthread.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "certificates/sessao_a1.hpp"
#include "config/ajustes.hpp"
#include "download/cliente_api.hpp"
#include "download/cliente_api_interno.hpp"
#include "base/texto.hpp"
#include "base/json_limitado.hpp"

namespace farol_global {

namespace {

// The reporter may be inside a TLS exchange when the process exits; OpenSSL
// must then not tear its global state down under it. Asked for before
// OpenSSL is first used (while the program's statics are built).
[[maybe_unused]] const bool g_openssl_sem_limpeza_na_saida = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return true;
}();

// The background reporter: one thread, a short queue. Allocated once and
// never freed, so a reporter still inside an exchange at exit never meets a
// destroyed object, not even while the program's statics are destroyed.
struct Relator {
    std::mutex m;
    std::condition_variable cv;        // a report waits, or the reporter must stop
    std::condition_variable cv_livre;  // the reporter left its sender
    std::deque<std::pair<std::string, std::string>> fila;
    // The process whose reporter thread `fio` is; any other (a forked child)
    // has none yet.
    std::atomic<pid_t> dono{0};
    pthread_t fio{};
    bool enviando = false;
    bool parar = false;
    Enviador enviador;
};

Relator& relator() {
    static Relator* r = new Relator;
    return *r;
}

// The reporter's one connection to the maker's API, made again when the
// trusted-roots setting changes or a report fails (the connection may be the
// reason). Only the reporter thread touches it.
struct SessaoRelator {
    std::unique_ptr<certificado::SessaoHttps> sessao;
    std::string raizes;
};

void envio_real(SessaoRelator& s, const std::string& servico, const std::string& estado) {
    nlohmann::ordered_json dados = nlohmann::ordered_json::object();
    dados["servico"] = servico;
    dados["estado"] = estado;
    const std::string raizes = ajustes::ca_bundle();
    if (!s.sessao || s.raizes != raizes) {
        s.sessao = cliente_api::nova_sessao();
        s.raizes = raizes;
    }
    try {
        cliente_api::api(*s.sessao, "status_relato", dados);
    } catch (const cliente_api::ErroApi& e) {
        if (e.codigo() == "sem_conexao") s.sessao.reset();
        throw;
    }
}

void laco() {
    Relator& r = relator();
    SessaoRelator sessao;
    std::unique_lock l(r.m);
    while (true) {
        r.cv.wait(l, [&] { return r.parar || !r.fila.empty(); });
        if (r.parar) return;
        std::pair<std::string, std::string> relato = std::move(r.fila.front());
        r.fila.pop_front();
        Enviador enviador = r.enviador;
        r.enviando = true;
        l.unlock();
        try {
            if (enviador) enviador(relato.first, relato.second);
            else envio_real(sessao, relato.first, relato.second);
        } catch (...) {
            // A report that fails is lost; the next one goes out as usual.
        }
        // What the reporter frees, it frees holding the lock, so a fork
        // (which takes the lock first) never copies an allocation half-done.
        l.lock();
        enviador = nullptr;
        r.enviando = false;
        r.cv_livre.notify_all();
    }
}

void* corpo_do_relator(void*) {
    try {
        laco();
    } catch (...) {
        // Out of memory while waiting: the reporter ends, reports are dropped.
    }
    return nullptr;
}

// At exit the reporter must not be left running: the exit tears down what
// it could still touch, and a leak check at exit stops every thread and can
// deadlock with one inside the runtime. An idle reporter (the usual case) is
// woken and joined at once; one still inside an exchange is let go, so the
// exit never waits for a report. Reports still waiting are abandoned.
void encerrar_relator() {
    Relator& r = relator();
    // A forked child inherits this handler but not the thread (nor,
    // perhaps, an unlocked mutex).
    if (r.dono != ::getpid()) return;
    std::unique_lock l(r.m);
    r.parar = true;
    r.fila.clear();
    r.cv.notify_all();
    const bool enviando = r.enviando;
    r.dono = 0;
    l.unlock();
    if (enviando) ::pthread_detach(r.fio);
    else ::pthread_join(r.fio, nullptr);
}

// fork() copies the queue and the mutex but not the thread: the mutex is
// held across the fork so the child gets it unlocked, and the child starts
// its own reporter when it first reports, without the parent's waiting ones.
void antes_do_fork() { relator().m.lock(); }
void depois_do_fork_pai() { relator().m.unlock(); }
void depois_do_fork_filho() {
    Relator& r = relator();
    r.dono = 0;
    r.enviando = false;
    r.fila.clear();
    r.m.unlock();
}

// Starts this process's reporter; false when the thread cannot be made.
bool iniciar_relator(Relator& r) {
    static const bool registrado = [] {
        ::pthread_atfork(antes_do_fork, depois_do_fork_pai, depois_do_fork_filho);
        std::atexit(encerrar_relator);
        return true;
    }();
    (void)registrado;
    r.parar = false;
    if (::pthread_create(&r.fio, nullptr, corpo_do_relator, nullptr) != 0) return false;
    ::pthread_setname_np(r.fio, "farol-relato");
    r.dono = ::getpid();
    return true;
}

template <std::size_t N>
bool um_de(const std::array<std::string_view, N>& lista, const std::string& s) {
    return std::find(lista.begin(), lista.end(), s) != lista.end();
}

}  // namespace

void relatar(const std::string& servico, const std::string& estado) noexcept {
    if (!um_de(SERVICOS, servico) || !um_de(ESTADOS, estado)) return;
    try {
        Relator& r = relator();
        std::lock_guard l(r.m);
        if (r.dono != ::getpid() && !iniciar_relator(r)) return;
        if (r.fila.size() >= MAX_PENDENTES) r.fila.pop_front();
        r.fila.emplace_back(servico, estado);
        r.cv.notify_one();
    } catch (...) {
        // No thread, no memory: the report is dropped.
    }
}

void _definir_enviador(Enviador e) {
    Relator& r = relator();
    std::unique_lock l(r.m);
    // What waits was meant for the sender being replaced; the one it may be
    // running finishes first, so nothing calls the old sender afterwards.
    r.fila.clear();
    r.cv_livre.wait(l, [&] { return !r.enviando; });
    r.enviador = std::move(e);
}

std::optional<nlohmann::ordered_json> consultar(double timeout) noexcept {
    try {
        const certificado::Cabecalhos headers{{"Content-Type", "application/json"},
                                              {"User-Agent", cliente_api::USER_AGENT}};
        const certificado::Resposta r =
            cliente_api::_postar(cliente_api::api_url(), R"({"acao":"status_global"})", headers, timeout);
        // A server error is no summary, whatever its body says.
        if (r.status_code() < 200 || r.status_code() >= 300) return std::nullopt;
        auto d = dorvalen::json::ler(r.text());
        if (d.is_object() && d.contains("ok") && cliente_api::verdadeiro(d["ok"])) return d;
    } catch (...) {
    }
    return std::nullopt;
}

namespace {

const char* const PREFIXO = "Todos os clientes Dorvalen: ";

struct Ilegivel {};

bool vazio(const nlohmann::ordered_json* v) { return !v || !cliente_api::verdadeiro(*v); }

// `membro` of object `o` (which counts as an empty object when empty); a
// non-empty `o` that is not an object cannot be read.
const nlohmann::ordered_json* membro(const nlohmann::ordered_json* o, const char* nome) {
    if (vazio(o)) return nullptr;
    if (!o->is_object()) throw Ilegivel{};
    const auto it = o->find(nome);
    return it == o->end() ? nullptr : &*it;
}

long long numero(const nlohmann::ordered_json* v) {
    if (vazio(v)) return 0;
    if (v->is_boolean()) return 1;
    if (v->is_number_integer()) {
        if (v->is_number_unsigned() && v->get<unsigned long long>() >
                                           static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
            throw Ilegivel{};
        return v->get<long long>();
    }
    if (v->is_number_float()) {
        const double d = std::trunc(v->get<double>());
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) throw Ilegivel{};
        return static_cast<long long>(d);
    }
    if (v->is_string()) {
        std::string s = dorvalen::texto::strip(v->get<std::string>());
        std::size_t i = 0;
        bool negativo = false;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
            negativo = s[0] == '-';
            i = 1;
        }
        const std::string digitos = s.substr(i);
        if (digitos.empty() || digitos.size() > 18 || dorvalen::texto::so_digitos(digitos) != digitos)
            throw Ilegivel{};
        const long long n = std::stoll(digitos);
        return negativo ? -n : n;
    }
    throw Ilegivel{};
}

}  // namespace

std::string resumo_texto(const std::optional<nlohmann::ordered_json>& d, const std::string& servico) noexcept {
    try {
        try {
            const nlohmann::ordered_json* s = membro(membro(d ? &*d : nullptr, "servicos"), servico.c_str());
            const nlohmann::ordered_json* e = membro(s, "estado");
            const std::string est = vazio(e) ? std::string("sem_dados") : (e->is_string() ? e->get<std::string>()
                                                                                          : e->dump());
            const long long total = numero(membro(s, "total"));
            const long long ok = numero(membro(s, "ok"));
            const long long falha = numero(membro(s, "fora")) + numero(membro(s, "atencao"));
            if (est == "sem_dados" || total <= 0) return std::string(PREFIXO) + "sem dados recentes";
            const std::string de = " de " + std::to_string(total);
            if (est == "fora")
                return PREFIXO + ("fora do ar (" + std::to_string(falha) + de + " com falha nos últimos 30 min)");
            if (est == "atencao")
                return PREFIXO + ("instabilidade (" + std::to_string(falha) + de + " com falha nos últimos 30 min)");
            return PREFIXO + ("funcionando normalmente (" + std::to_string(ok) + de + " sem falha nos últimos 30 min)");
        } catch (...) {
            return std::string(PREFIXO) + "sem dados recentes";
        }
    } catch (...) {
        return {};
    }
}

}  // namespace farol_global
