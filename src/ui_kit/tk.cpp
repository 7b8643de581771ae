/*
 * Runs one Tcl/Tk interpreter per process and carries values between C++ and Tcl. A call turns its
 * words into Tcl objects, evaluates them and returns the result as UTF-8, or throws ErroTk. In the
 * other direction, scripts of the form "::dv::cb 7" reach a C++ function through its id in
 * funcoes_, and the function stays there until its owner, widget, timer or binding releases it.
 * The toolkit belongs to the thread that built it; other threads hand work over through a queue
 * guarded by a mutex and open only while the Tk object lives.
 */
#include "ui_kit/tk.hpp"

#include <tcl.h>
#include <tk.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "base/afirmacao.hpp"
#include "base/texto.hpp"

namespace visual {

namespace {

// Handles that may outlive the interpreter compare their own pointer with this one before touching
// it.
Tk* g_atual = nullptr;
// Atomic because workers read it too. The default id means that no toolkit is running, and then no
// thread counts as the Tk thread.
std::atomic<std::thread::id> g_thread_tk{};

// Every entry into the toolkit checks where it comes from: a worker must
// post instead.
#define AFIRMAR_THREAD_TK() DORVALEN_ASSERT(na_thread_tk() && "Tk used outside its own thread; post instead")

struct ObjDecr {
    void operator()(Tcl_Obj* o) const { Tcl_DecrRefCount(o); }
};
using ObjPtr = std::unique_ptr<Tcl_Obj, ObjDecr>;

// A new Tcl object starts with no references. Taking one here lets the pointer's deleter give it
// back, which frees the object if nobody else kept it.
ObjPtr segurar(Tcl_Obj* o) {
    Tcl_IncrRefCount(o);
    return ObjPtr(o);
}

Tcl_Encoding utf8() {
    // Looked up once and kept for the life of the process.
    static Tcl_Encoding enc = Tcl_GetEncoding(nullptr, "utf-8");
    return enc;
}

bool so_ascii(std::string_view s) {
    for (unsigned char c : s) {
        // NUL is refused although it is ASCII, because Tcl stores it as the two bytes C0 80.
        if (c >= 0x80 || c == 0) return false;
    }
    return true;
}

// Text that Tcl keeps byte for byte as it is: valid UTF-8 with no NUL and no
// character outside the Basic Multilingual Plane (which Tcl 8.6 writes
// differently), so no conversion is needed.
bool igual_ao_interno(std::string_view s) {
    if (so_ascii(s)) return true;
    for (unsigned char c : s)
        if (c == 0 || c >= 0xF0) return false;
    return dorvalen::texto::utf8_valido(s);
}

// The hand-off from worker threads. Never destroyed: detached workers may
// still post while the process ends.
struct Postagem {
    // Guards `vivo` and `thread`. A poster holds it from the check until the event is queued, so
    // shutdown cannot slip in between.
    std::mutex m;
    bool vivo = false;
    Tcl_ThreadId thread{};
    // `feitas` counts events queued and `atendidas` events taken off the queue, so the difference
    // is what still waits.
    std::atomic<std::uint64_t> feitas{0};
    std::atomic<std::uint64_t> atendidas{0};
};
Postagem& postagem() {
    static auto* p = new Postagem;
    return *p;
}

std::vector<std::function<void(Tk&)>>& ganchos() {
    static auto* g = new std::vector<std::function<void(Tk&)>>;
    return *g;
}

// Tcl sees only a Tcl_Event, so `base` must stay the first member for the cast back to work. Tcl
// also frees this block as raw memory without running destructors, which is why the function is
// held by pointer.
struct EventoPostado {
    Tcl_Event base;
    std::function<void()>* fn;
};

// Returning 0 leaves the event in the queue for a later pass; returning 1 lets Tcl discard it.
int servir_postado(Tcl_Event* ev, int flags) {
    // Served like an `after 0` timer: never by `update idletasks`, which also
    // serves window events.
    if (!(flags & TCL_TIMER_EVENTS)) return 0;
    auto* e = reinterpret_cast<EventoPostado*>(ev);
    // Takes ownership at once, so the function is freed on every path below, including when the
    // toolkit has already gone and it is dropped without running. No exception may leave this
    // handler, because its caller is C code.
    std::unique_ptr<std::function<void()>> fn(e->fn);
    e->fn = nullptr;
    postagem().atendidas++;
    Tk* tk = Tk::atual();
    if (!tk || !fn) return 1;
    try {
        (*fn)();
    } catch (const std::exception& ex) {
        tk->erro_de_fundo(ex.what());
    } catch (...) {
        tk->erro_de_fundo("erro desconhecido");
    }
    return 1;
}

std::string texto_de(Tcl_Obj* o) {
    int n = 0;
    const char* s = Tcl_GetStringFromObj(o, &n);
    return de_interno(std::string_view(s, static_cast<std::size_t>(n)));
}

}  // namespace

// --- text -------------------------------------------------------------

std::string para_interno(std::string_view utf8_texto) {
    if (igual_ao_interno(utf8_texto)) return std::string(utf8_texto);
    // Declared outside the block because the view is pointed at it and is still read by the
    // conversion below. Invalid bytes are repaired first, and a text that is already valid is not
    // copied here.
    std::string valido;
    if (!dorvalen::texto::utf8_valido(utf8_texto)) {
        valido = dorvalen::texto::utf8_reparar(utf8_texto);
        utf8_texto = valido;
    }
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8(), utf8_texto.data(), static_cast<int>(utf8_texto.size()), &ds);
    std::string r(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return r;
}

// The inverse of `para_interno`. Only plain ASCII takes the short path; a stored C0 80 goes
// through the conversion and comes back as one NUL byte.
std::string de_interno(std::string_view interno) {
    if (so_ascii(interno)) return std::string(interno);
    Tcl_DString ds;
    Tcl_UtfToExternalDString(utf8(), interno.data(), static_cast<int>(interno.size()), &ds);
    std::string r(Tcl_DStringValue(&ds), static_cast<std::size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return r;
}

void escrever_linha(const Lista& celulas, std::string& destino) {
    // Each cell in Tcl's internal form, quoted so that it reads back as it is.
    std::string convertido;
    for (std::size_t i = 0; i < celulas.size(); ++i) {
        std::string_view s = celulas[i];
        if (!igual_ao_interno(s)) {
            convertido = para_interno(s);
            s = convertido;
        }
        int flags = 0;
        // The scan gives an upper bound for the quoted size and the conversion returns the real
        // one, so the string grows to the bound and is then cut back. The cells "a b" and an empty
        // one come out as "{a b} {}". The row is appended: a caller that reuses `destino` clears
        // it first.
        const int max = Tcl_ScanCountedElement(s.data(), static_cast<int>(s.size()), &flags);
        if (i) destino.push_back(' ');
        const std::size_t inicio = destino.size();
        destino.resize(inicio + static_cast<std::size_t>(max));
        const int n = Tcl_ConvertCountedElement(s.data(), static_cast<int>(s.size()), destino.data() + inicio, flags);
        destino.resize(inicio + static_cast<std::size_t>(n));
    }
}

// The object returned has no reference yet, so the caller must hold it or pass it straight to a
// Tcl function that takes its own.
Tcl_Obj* Arg::objeto() const {
    struct Visita {
        // Equal words of one list share one Tcl object (the tag of every
        // other row of a table, say): fewer objects to make, to parse where
        // a widget reads them as lists, and to free.
        std::unordered_map<std::string_view, Tcl_Obj*> feitos;
        Tcl_Obj* texto(const std::string& s) const {
            if (igual_ao_interno(s)) return Tcl_NewStringObj(s.data(), static_cast<int>(s.size()));
            std::string i = para_interno(s);
            return Tcl_NewStringObj(i.data(), static_cast<int>(i.size()));
        }
        Tcl_Obj* operator()(const std::string& s) const { return texto(s); }
        Tcl_Obj* operator()(long long n) const { return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(n)); }
        Tcl_Obj* operator()(double d) const { return Tcl_NewDoubleObj(d); }
        Tcl_Obj* operator()(const Lista& l) {
            std::vector<Tcl_Obj*> itens;
            itens.reserve(l.size());
            for (const auto& s : l) {
                // The keys are views into the list's own strings, which stay put while this Arg is
                // being visited. For the words "par", "x", "par" two objects are made, and the
                // third slot points to the first; the list takes one reference per slot.
                auto [it, novo] = feitos.try_emplace(s, nullptr);
                if (novo) it->second = texto(s);
                itens.push_back(it->second);
            }
            return Tcl_NewListObj(static_cast<int>(itens.size()), itens.data());
        }
        // Each row goes as the text of its list: a widget that keeps a row
        // as one value (a tree view's -values) stores the text and splits it
        // only when it needs the cells, for the rows it shows.
        Tcl_Obj* operator()(const Tabela& t) const {
            std::vector<Tcl_Obj*> linhas;
            linhas.reserve(t.size());
            std::string texto_linha;
            for (const auto& l : t) {
                texto_linha.clear();
                escrever_linha(l, texto_linha);
                linhas.push_back(Tcl_NewStringObj(texto_linha.data(), static_cast<int>(texto_linha.size())));
            }
            return Tcl_NewListObj(static_cast<int>(linhas.size()), linhas.data());
        }
        // These texts go in without conversion or quoting, so they must already have the form that
        // `escrever_linha` produces.
        Tcl_Obj* operator()(const LinhasEscritas& l) const {
            std::vector<Tcl_Obj*> linhas;
            linhas.reserve(l.textos.size());
            for (const auto& s : l.textos) linhas.push_back(Tcl_NewStringObj(s.data(), static_cast<int>(s.size())));
            return Tcl_NewListObj(static_cast<int>(linhas.size()), linhas.data());
        }
    };
    Visita v;
    return std::visit(v, v_);
}

// --- Comando ----------------------------------------------------------

Comando& Comando::operator=(Comando&& o) noexcept {
    // The function held until now is released before the other's is taken over, and the source is
    // left empty so that its destructor releases nothing. The check on the current toolkit skips
    // the release when the interpreter has already gone.
    if (this != &o) {
        if (tk_ && id_ && Tk::atual() == tk_) tk_->remover(id_);
        tk_ = o.tk_;
        id_ = o.id_;
        o.tk_ = nullptr;
        o.id_ = 0;
    }
    return *this;
}

Comando::~Comando() {
    if (tk_ && id_ && Tk::atual() == tk_) tk_->remover(id_);
}

std::string Comando::script() const { return Tk::script_de(id_); }

// Gives the id away without removing the function, which then stays registered until someone else
// calls `remover` with it.
int Comando::soltar() {
    int id = id_;
    tk_ = nullptr;
    id_ = 0;
    return id;
}

// --- Variavel ---------------------------------------------------------

struct Variavel::Rastro {
    Tk* tk;
    std::string nome;
    std::function<void(const std::string&)> fn;

    // Tcl calls this inside the write to the variable. Returning null tells it the trace
    // succeeded, so the new value stands even if the function threw; the error goes to the
    // background handler instead.
    static char* chamado(ClientData cd, Tcl_Interp* interp, const char*, const char*, int flags) {
        auto* r = static_cast<Rastro*>(cd);
        if (flags & (TCL_INTERP_DESTROYED | TCL_TRACE_UNSETS)) return nullptr;
        try {
            Tcl_Obj* v = Tcl_GetVar2Ex(interp, r->nome.c_str(), nullptr, TCL_GLOBAL_ONLY);
            // Runs a copy, so the callable itself survives if it destroys the variable that owns
            // this trace.
            auto fn = r->fn;
            fn(v ? texto_de(v) : std::string());
        } catch (const std::exception& e) {
            r->tk->erro_de_fundo(e.what());
        } catch (...) {
            r->tk->erro_de_fundo("erro desconhecido");
        }
        return nullptr;
    }
};

// The number comes from a counter inside the interpreter that starts at 0, so the first variable
// is "::dv::var1" and no two share a name.
Variavel::Variavel(Tk& tk, std::string_view inicial)
    : tk_(tk), nome_("::dv::var" + std::to_string(tk.inteiro("incr", "::dv::contador_var"))) {
    definir(inicial);
}

Variavel::~Variavel() {
    // Once the interpreter has gone, its variables and traces went with it and there is nothing to
    // undo.
    if (Tk::atual() != &tk_) return;
    AFIRMAR_THREAD_TK();
    // The traces come off before the variable and before their records are freed, since Tcl holds
    // plain pointers to those records.
    for (auto& r : rastros_) {
        Tcl_UntraceVar2(tk_.interp(), nome_.c_str(), nullptr, TCL_TRACE_WRITES | TCL_GLOBAL_ONLY,
                        &Rastro::chamado, r.get());
    }
    Tcl_UnsetVar2(tk_.interp(), nome_.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

std::string Variavel::valor() const {
    AFIRMAR_THREAD_TK();
    Tcl_Obj* v = Tcl_GetVar2Ex(tk_.interp(), nome_.c_str(), nullptr, TCL_GLOBAL_ONLY);
    return v ? texto_de(v) : std::string();
}

// The functions given to `ao_mudar` run before this returns, even when the new value equals the
// old one, because a Tcl write trace fires on every write.
void Variavel::definir(std::string_view valor) {
    AFIRMAR_THREAD_TK();
    Tcl_Obj* o = Arg(valor).objeto();
    if (!Tcl_SetVar2Ex(tk_.interp(), nome_.c_str(), nullptr, o, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
        throw ErroTk(de_interno(Tcl_GetStringResult(tk_.interp())));
    }
}

void Variavel::ao_mudar(std::function<void(const std::string&)> fn) {
    AFIRMAR_THREAD_TK();
    // Allocated on its own because Tcl keeps the address, which must not move when the vector
    // grows.
    auto r = std::make_unique<Rastro>(Rastro{&tk_, nome_, std::move(fn)});
    Tcl_TraceVar2(tk_.interp(), nome_.c_str(), nullptr, TCL_TRACE_WRITES | TCL_GLOBAL_ONLY,
                  &Rastro::chamado, r.get());
    rastros_.push_back(std::move(r));
}

// --- widget-owned commands ----------------------------------------------

struct Tk::Ligacao {
    // What hangs on one widget: the callbacks to forget and the functions to run when it is
    // destroyed. It is freed by its own destroy event, or by the Tk destructor if that event never
    // came.
    Tk* tk;
    std::string caminho;
    Tk_Window janela;
    std::vector<int> ids;
    std::vector<std::function<void()>> ao_destruir;

    static void evento(ClientData cd, XEvent* ev) {
        // The same event mask also reports moves, resizes and mapping, which do not matter here.
        if (ev->type != DestroyNotify) return;
        auto* l = static_cast<Ligacao*>(cd);
        Tk_DeleteEventHandler(l->janela, StructureNotifyMask, &Ligacao::evento, l);
        Tk* tk = l->tk;
        // The entry leaves the map before any function runs, so a widget created under the same
        // path by one of them gets a fresh record. From the next line on, this record is freed
        // when the handler ends.
        tk->ligacoes_.erase(l->caminho);
        std::unique_ptr<Ligacao> dono(l);
        for (int id : l->ids) tk->remover(id);
        for (auto& fn : l->ao_destruir) {
            // Each function has its own try, so one that throws does not keep the others from
            // running.
            try {
                fn();
            } catch (const std::exception& e) {
                tk->erro_de_fundo(e.what());
            } catch (...) {
                tk->erro_de_fundo("erro desconhecido");
            }
        }
    }
};

namespace {
Tk_Window janela_de(Tcl_Interp* interp, const std::string& caminho) {
    Tk_Window principal = Tk_MainWindow(interp);
    if (!principal) return nullptr;
    std::string interno = para_interno(caminho);
    // With no interpreter passed for errors, an unknown path simply gives null and leaves the last
    // result untouched.
    return Tk_NameToWindow(nullptr, interno.c_str(), principal);
}
}  // namespace

void Tk::ligar_ao_widget(const std::string& widget, int id) {
    AFIRMAR_THREAD_TK();
    auto it = ligacoes_.find(widget);
    if (it != ligacoes_.end()) {
        it->second->ids.push_back(id);
        return;
    }
    Tk_Window j = janela_de(interp_, widget);
    // The widget may not exist yet, as when its callback is registered before the command that
    // creates it. The pair then waits in `pendentes_`, and `chamar` tries again after its next
    // command.
    if (!j) {
        pendentes_.emplace_back(widget, id);
        return;
    }
    auto* l = new Ligacao{this, widget, j, {id}, {}};
    Tk_CreateEventHandler(j, StructureNotifyMask, &Ligacao::evento, l);
    ligacoes_[widget] = l;
}

void Tk::ligar_pendentes() {
    // Moved out first because `ligar_ao_widget` puts back the pairs whose widget is still missing,
    // which would disturb a loop over the same vector. Ids removed in the meantime are dropped.
    auto pendentes = std::move(pendentes_);
    pendentes_.clear();
    for (auto& [widget, id] : pendentes) {
        if (funcoes_.count(id)) ligar_ao_widget(widget, id);
    }
}

void Tk::ao_destruir(const std::string& widget, std::function<void()> fn) {
    AFIRMAR_THREAD_TK();
    auto it = ligacoes_.find(widget);
    if (it == ligacoes_.end()) {
        Tk_Window j = janela_de(interp_, widget);
        // Unlike a callback, a destroy function cannot wait for its widget: the path must exist
        // now.
        if (!j) throw ErroTk("bad window path name \"" + widget + "\"");
        auto* l = new Ligacao{this, widget, j, {}, {}};
        Tk_CreateEventHandler(j, StructureNotifyMask, &Ligacao::evento, l);
        it = ligacoes_.emplace(widget, l).first;
    }
    it->second->ao_destruir.push_back(std::move(fn));
}

// --- Tk -----------------------------------------------------------------

Tk::Tk(const char* argv0, const char* nome) {
    if (g_atual) throw ErroTk("o toolkit já foi iniciado neste processo");
    // Has to come before the first interpreter is created, because it also sets up Tcl's library.
    Tcl_FindExecutable(argv0);
    interp_ = Tcl_CreateInterp();
    if (nome) {
        // Tk_Init reads its options from the argv variable.
        Tcl_Obj* opcoes[] = {Tcl_NewStringObj("-name", -1), Tcl_NewStringObj(nome, -1)};
        Tcl_SetVar2Ex(interp_, "argv", nullptr, Tcl_NewListObj(2, opcoes), TCL_GLOBAL_ONLY);
    }
    if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
        // The message is read before the interpreter that holds it is deleted. The deletion is
        // done here because a constructor that throws never gets its destructor run.
        std::string msg = de_interno(Tcl_GetStringResult(interp_));
        Tcl_DeleteInterp(interp_);
        interp_ = nullptr;
        throw ErroTk(msg);
    }
    // Both globals are set before the first `chamar`, which asserts that it is on the Tk thread.
    g_atual = this;
    g_thread_tk = std::this_thread::get_id();
    chamar({"namespace", "eval", "::dv", "variable contador_var 0"});
    // One Tcl command serves all callbacks; the id in its first argument chooses the function.
    Tcl_CreateObjCommand(interp_, "::dv::cb", &Tk::despachar, this, nullptr);
    Tcl_CreateObjCommand(interp_, "::dv::bgerro", &Tk::tratar_bgerro, this, nullptr);
    chamar({"interp", "bgerror", "", "::dv::bgerro"});
    // Any X client of the display could run code here through `send`.
    // Deleting the command also takes the application off the registry.
    try {
        chamar({"rename", "send", ""});
    } catch (const ErroTk&) {
    }
    chamar({"package", "require", "msgcat"});
    chamar({"::msgcat::mclocale", "pt_br"});
    {
        // Workers may post only from here on, when the interpreter and its commands are ready. The
        // start hooks come last and can use the whole toolkit.
        std::lock_guard<std::mutex> g(postagem().m);
        postagem().thread = Tcl_GetCurrentThread();
        postagem().vivo = true;
    }
    for (auto& g : ganchos()) g(*this);
}

Tk::~Tk() {
    AFIRMAR_THREAD_TK();
    {
        // Closing the queue comes first: after this block no worker can add an event for an
        // interpreter that is about to go.
        std::lock_guard<std::mutex> g(postagem().m);
        postagem().vivo = false;
    }
    try {
        // Destroying the main window delivers the destroy events while the maps are still whole,
        // so widget functions can run normally. Records left over afterwards are deleted without
        // running their functions.
        if (Tk_MainWindow(interp_)) chamar({"destroy", "."});
    } catch (...) {
    }
    Tcl_DeleteInterp(interp_);
    for (auto& [caminho, l] : ligacoes_) delete l;
    ligacoes_.clear();
    funcoes_.clear();
    g_atual = nullptr;
    g_thread_tk = std::thread::id{};
}

Tk* Tk::atual() { return g_atual; }

bool na_thread_tk() {
    const std::thread::id t = g_thread_tk.load();
    return t != std::thread::id{} && t == std::this_thread::get_id();
}

// The hook is kept for toolkits started later and also runs at once if one is already up.
void Tk::ao_iniciar(const std::function<void(Tk&)>& fn) {
    ganchos().push_back(fn);
    if (g_atual) fn(*g_atual);
}

// Each word travels as its own object and is never parsed as script, so spaces, "$" or "[" in a
// value need no quoting. The objects are held here for the whole evaluation, as Tcl requires.
std::string Tk::chamar(const std::vector<Arg>& palavras) {
    AFIRMAR_THREAD_TK();
    std::vector<ObjPtr> donos;
    std::vector<Tcl_Obj*> objv;
    donos.reserve(palavras.size());
    for (const auto& p : palavras) {
        donos.push_back(segurar(p.objeto()));
        objv.push_back(donos.back().get());
    }
    int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    // The result is copied out before anything else can use the interpreter and replace it.
    // Waiting callbacks are attached even when the command failed, and only then is the error
    // thrown.
    std::string resultado = texto_de(Tcl_GetObjResult(interp_));
    if (!pendentes_.empty()) ligar_pendentes();
    if (rc == TCL_ERROR) throw ErroTk(resultado);
    return resultado;
}

Lista Tk::lista_de(const std::vector<Arg>& palavras) { return dividir(chamar(palavras)); }

void Tk::apagar_linhas_enquanto(const std::string& arvore, const std::function<void()>& trabalho) {
    AFIRMAR_THREAD_TK();
    std::exception_ptr falha;
    {
        // The helper runs `trabalho` while this thread deletes the rows, so `trabalho` must not
        // touch Tk. The closing brace joins the helper, which makes `falha` readable afterwards
        // without a lock. If the deletion itself throws, the join still happens and that error is
        // the one reported.
        std::jthread ajudante([&] {
            try {
                trabalho();
            } catch (...) {
                falha = std::current_exception();
            }
        });
        (*this)("apply", "{t} {$t delete [$t children {}]}", arvore);
    }
    if (falha) std::rethrow_exception(falha);
}

Lista Tk::dividir(const std::string& lista) {
    AFIRMAR_THREAD_TK();
    // The item array belongs to this object, so it is held until each item has been copied. Text
    // that is not a valid list, such as one with an unclosed brace, throws.
    ObjPtr o = segurar(Arg(lista).objeto());
    int n = 0;
    Tcl_Obj** itens = nullptr;
    if (Tcl_ListObjGetElements(interp_, o.get(), &n, &itens) != TCL_OK) {
        throw ErroTk(de_interno(Tcl_GetStringResult(interp_)));
    }
    Lista r;
    r.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) r.push_back(texto_de(itens[i]));
    return r;
}

std::string Tk::juntar(const Lista& itens) {
    AFIRMAR_THREAD_TK();
    ObjPtr o = segurar(Arg(itens).objeto());
    return texto_de(o.get());
}

// Follows Tcl's own number syntax, so "0x10" gives 16, while empty text throws.
long long Tk::inteiro_de(const std::string& valor) {
    AFIRMAR_THREAD_TK();
    ObjPtr o = segurar(Arg(valor).objeto());
    Tcl_WideInt n = 0;
    if (Tcl_GetWideIntFromObj(interp_, o.get(), &n) != TCL_OK) {
        throw ErroTk(de_interno(Tcl_GetStringResult(interp_)));
    }
    return static_cast<long long>(n);
}

bool Tk::booleano_de(const std::string& valor) {
    AFIRMAR_THREAD_TK();
    ObjPtr o = segurar(Arg(valor).objeto());
    int b = 0;
    if (Tcl_GetBooleanFromObj(interp_, o.get(), &b) != TCL_OK) {
        throw ErroTk(de_interno(Tcl_GetStringResult(interp_)));
    }
    return b != 0;
}

int Tk::registrar_bruto(FuncaoTcl fn) {
    AFIRMAR_THREAD_TK();
    int id = ++proximo_id_;
    // Shared so that `despachar` can hold the function while it runs, even if it is removed from
    // the map meanwhile.
    funcoes_[id] = std::make_shared<FuncaoTcl>(std::move(fn));
    return id;
}

void Tk::remover(int id) {
    AFIRMAR_THREAD_TK();
    funcoes_.erase(id);
}

std::string Tk::script_de(int id) { return "::dv::cb " + std::to_string(id); }

int Tk::despachar(void* cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* tk = static_cast<Tk*>(cd);
    int id = 0;
    if (objc < 2 || Tcl_GetIntFromObj(nullptr, objv[1], &id) != TCL_OK) return TCL_OK;
    auto it = tk->funcoes_.find(id);
    if (it == tk->funcoes_.end()) return TCL_OK;  // a handler that has been removed
    // Keep the function alive: nested event loops may remove it meanwhile.
    std::shared_ptr<FuncaoTcl> fn = it->second;
    Lista args;
    for (int i = 2; i < objc; ++i) args.push_back(texto_de(objv[i]));
    auto definir = [&](const std::string& s) {
        std::string i = para_interno(s);
        Tcl_SetObjResult(interp, Tcl_NewStringObj(i.data(), static_cast<int>(i.size())));
    };
    try {
        // Exceptions are turned into a Tcl error, since none may cross Tcl's C code. TCL_BREAK,
        // used when the answer asks to interrupt, stops the remaining bindings of the same event.
        Resposta r = (*fn)(args);
        definir(r.valor);
        return r.interromper ? TCL_BREAK : TCL_OK;
    } catch (const std::exception& e) {
        definir(e.what());
    } catch (...) {
        definir("erro desconhecido");
    }
    // Inside a `chamar` this surfaces as ErroTk; from the event loop it reaches `tratar_bgerro`.
    return TCL_ERROR;
}

int Tk::tratar_bgerro(void* cd, Tcl_Interp*, int objc, Tcl_Obj* const objv[]) {
    auto* tk = static_cast<Tk*>(cd);
    tk->erro_de_fundo(objc > 1 ? texto_de(objv[1]) : std::string());
    return TCL_OK;
}

void Tk::definir_erro_de_fundo(std::function<void(const std::string&)> fn) {
    AFIRMAR_THREAD_TK();
    erro_de_fundo_ = std::move(fn);
}

void Tk::erro_de_fundo(const std::string& mensagem) {
    // A copy, so the handler may replace itself while it runs. If it is missing or throws, the
    // message goes to standard error and the exception stops here.
    auto fn = erro_de_fundo_;
    if (fn) {
        try {
            fn(mensagem);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "Erro em segundo plano: %s\n", mensagem.c_str());
}

Vinculo Tk::vincular_bruto(const std::string& alvo, const std::string& evento, int id,
                           const std::string& substituicoes) {
    // With id 12 and "%x %y" the line is "::dv::cb 12 %x %y". The "+" below adds it after the
    // scripts already bound instead of replacing them.
    std::string linha = script_de(id);
    if (!substituicoes.empty()) linha += " " + substituicoes;
    try {
        chamar({"bind", alvo, evento, "+" + linha});
    } catch (...) {
        remover(id);
        throw;
    }
    // Only a path names a window whose destruction can release the function. A binding on a class
    // or tag such as "all" keeps it until `desvincular`.
    if (!alvo.empty() && alvo[0] == '.') ligar_ao_widget(alvo, id);
    return Vinculo{alvo, evento, linha, id};
}

void Tk::desvincular(const Vinculo& v) {
    remover(v.id);
    std::string atual = chamar({"bind", v.alvo, v.evento});
    std::string resto;
    std::size_t inicio = 0;
    // Tk keeps added scripts one per line, so the binding is rebuilt without this line. Whole
    // lines are compared, so removing "::dv::cb 1" leaves "::dv::cb 12" alone. If nothing remains,
    // binding the empty text removes the binding.
    while (inicio <= atual.size()) {
        std::size_t fim = atual.find('\n', inicio);
        if (fim == std::string::npos) fim = atual.size();
        std::string linha = atual.substr(inicio, fim - inicio);
        if (linha != v.linha && !linha.empty()) {
            if (!resto.empty()) resto += "\n";
            resto += linha;
        }
        inicio = fim + 1;
    }
    chamar({"bind", v.alvo, v.evento, resto});
}

std::string Tk::depois(int ms, std::function<void()> fn) {
    // Both ids are shared with the function because it is built before either is known; they are
    // filled in below, before the event loop can fire the timer.
    auto aid = std::make_shared<std::string>();
    auto cid = std::make_shared<int>(0);
    *cid = registrar_bruto(embrulhar([this, aid, cid, fn = std::move(fn)]() {
        // The timer is forgotten before the work starts, so the function may schedule again or
        // cancel its own id without harm.
        timers_.erase(*aid);
        auto f = fn;
        remover(*cid);
        f();
    }));
    std::vector<Arg> palavras{"after"};
    // Any negative delay means "when idle", while 0 is a real timer that runs on the next pass of
    // the event loop.
    if (ms < 0) {
        palavras.emplace_back("idle");
    } else {
        palavras.emplace_back(ms);
    }
    palavras.emplace_back(script_de(*cid));
    *aid = chamar(palavras);
    timers_[*aid] = *cid;
    return *aid;
}

std::string Tk::depois_ocioso(std::function<void()> fn) { return depois(-1, std::move(fn)); }

void Tk::cancelar(const std::string& id) {
    if (id.empty()) return;
    chamar({"after", "cancel", id});
    // The stored function would never run now, so it is released here. An id that has already
    // fired is no longer in the map, and nothing more happens.
    auto it = timers_.find(id);
    if (it != timers_.end()) {
        remover(it->second);
        timers_.erase(it);
    }
}

void Tk::atualizar() { chamar({"update"}); }
void Tk::atualizar_ociosos() { chamar({"update", "idletasks"}); }

bool Tk::processar_ate(const std::function<bool()>& pronto, int max_voltas) {
    AFIRMAR_THREAD_TK();
    for (int v = 0; v < max_voltas; ++v) {
        if (pronto()) return true;
        int n = 0;
        // The cap keeps a stream of events that feed each other from holding one turn forever.
        // With nothing to do, each turn lasts about 10 ms, so 100 turns wait about one second.
        while (n++ < 10000 && Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
            if (pronto()) return true;
        }
        // Wait for the display, but never longer than 10 ms per turn.
        Tcl_TimerToken t = Tcl_CreateTimerHandler(10, [](ClientData) {}, nullptr);
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
        // Needed when some other event ended the wait first; otherwise the timer would still fire
        // later.
        Tcl_DeleteTimerHandler(t);
    }
    return pronto();
}

void Tk::laco_principal() {
    AFIRMAR_THREAD_TK();
    Tk_MainLoop();
}

void Tk::postar(std::function<void()> fn) {
    auto& p = postagem();
    std::lock_guard<std::mutex> g(p.m);
    // Without a live toolkit the work is dropped silently, and the caller is not told.
    if (!p.vivo) return;
    // Must come from Tcl's allocator, because Tcl frees the event itself after serving it.
    auto* ev = reinterpret_cast<EventoPostado*>(ckalloc(sizeof(EventoPostado)));
    ev->base.proc = &servir_postado;
    ev->base.nextPtr = nullptr;
    ev->fn = new std::function<void()>(std::move(fn));
    p.feitas++;
    Tcl_ThreadQueueEvent(p.thread, &ev->base, TCL_QUEUE_TAIL);
    // Queueing alone does not wake a thread that sleeps in its event loop.
    Tcl_ThreadAlert(p.thread);
}

std::uint64_t Tk::postagens_feitas() { return postagem().feitas.load(); }
std::uint64_t Tk::postagens_atendidas() { return postagem().atendidas.load(); }

std::string Tk::novo_caminho(const std::string& pai, std::string_view base) {
    AFIRMAR_THREAD_TK();
    std::string nome = "!" + std::string(base) + std::to_string(++proximo_nome_);
    // The main window's path is already a dot, so joining with another would give a bad path. With
    // counter 7 and base "campo", the root gives ".!campo7" and ".a" gives ".a.!campo7".
    if (pai == ".") return "." + nome;
    return pai + "." + nome;
}

bool Tk::existe(const std::string& caminho) {
    // Once the main window is destroyed Tk's commands refuse to run: nothing exists.
    if (!Tk_MainWindow(interp_)) return false;
    return booleano("winfo", "exists", caminho);
}

}  // namespace visual
