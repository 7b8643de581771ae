#pragma once
// The C++ face of Tcl/Tk. One `Tk` object owns the process's interpreter;
// every Tk command is called as an argument vector (one Tcl word per
// argument), so no text ever goes through Tcl's parser: a company name like
// "ACME [exit] $x" reaches the widget exactly as it is. C++ callables become
// Tcl commands whose scripts carry only a numeric id; no C++ exception ever
// unwinds through Tcl's C frames.
//
// Only the thread that created the `Tk` object may call it, except `postar`,
// which any thread may call.
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

namespace visual {

// A failure reported by the toolkit (Tcl's TCL_ERROR): a window that is gone,
// a bad option. Code that must carry on when a window may already be gone
// catches exactly this type; every other exception passes.
class ErroTk : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A Tcl list given as one word (a font description, a padding, a state map).
using Lista = std::vector<std::string>;
// A list of lists as one word (many rows handed to one Tcl loop at once);
// each row reaches Tcl as the text of its list.
using Tabela = std::vector<Lista>;
// The rows of a table written ahead as the texts of their lists, in Tcl's
// own form (escrever_linha): each reaches Tcl as it is, one element of one
// list. Writing them touches no interpreter, so another thread may do it
// while the Tk thread is busy with something else.
struct LinhasEscritas {
    std::vector<std::string> textos;
};
// Appends to `destino` the text of the Tcl list of `celulas` (as Tcl_Merge
// writes it), for LinhasEscritas. Safe on any thread.
void escrever_linha(const Lista& celulas, std::string& destino);

// One word of a Tk command.
class Arg {
public:
    Arg(const char* s) : v_(std::string(s)) {}
    Arg(std::string s) : v_(std::move(s)) {}
    Arg(std::string_view s) : v_(std::string(s)) {}
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Arg(I n) : v_(static_cast<long long>(n)) {}
    Arg(double d) : v_(d) {}
    Arg(Lista l) : v_(std::move(l)) {}
    Arg(Tabela t) : v_(std::move(t)) {}
    Arg(LinhasEscritas l) : v_(std::move(l)) {}

    // A new Tcl object (reference count 0) holding this word.
    Tcl_Obj* objeto() const;

private:
    std::variant<std::string, long long, double, Lista, Tabela, LinhasEscritas> v_;
};

// What a C++ command hands back to Tcl: its result and, for bindings that
// must stop the class bindings after them, a "break".
struct Resposta {
    std::string valor;
    bool interromper = false;
};

class Tk;

// A C++ callable registered as a Tcl command; the registration ends with this
// object (move-only). `script()` is the text to hand to Tk (a -command, a
// binding, an `after`): it holds only the id.
class Comando {
public:
    Comando() = default;
    Comando(Tk* tk, int id) : tk_(tk), id_(id) {}
    Comando(Comando&& o) noexcept : tk_(o.tk_), id_(o.id_) { o.tk_ = nullptr; o.id_ = 0; }
    Comando& operator=(Comando&& o) noexcept;
    Comando(const Comando&) = delete;
    Comando& operator=(const Comando&) = delete;
    ~Comando();

    int id() const { return id_; }
    explicit operator bool() const { return id_ != 0; }
    std::string script() const;
    // Gives up ownership: the registration then lives until removed by id.
    int soltar();

private:
    Tk* tk_ = nullptr;
    int id_ = 0;
};

// One binding added with Tk's "+": `linha` is the exact script line, so that
// exactly this handler can be removed later.
struct Vinculo {
    std::string alvo;
    std::string evento;
    std::string linha;
    int id = 0;
};

// A Tcl global variable owned by C++ (for -textvariable, -variable), with
// write traces. Removed from the interpreter when destroyed.
class Variavel {
public:
    explicit Variavel(Tk& tk, std::string_view inicial = "");
    ~Variavel();
    Variavel(const Variavel&) = delete;
    Variavel& operator=(const Variavel&) = delete;

    const std::string& nome() const { return nome_; }
    std::string valor() const;
    void definir(std::string_view valor);
    // Calls `fn(new value)` after every write (from C++ or from a widget).
    void ao_mudar(std::function<void(const std::string&)> fn);

    struct Rastro;

private:
    Tk& tk_;
    std::string nome_;
    std::vector<std::unique_ptr<Rastro>> rastros_;
};

// Text conversions at the boundary. Tcl 8.6 keeps characters outside the
// Basic Multilingual Plane as surrogate pairs in its internal form; these
// convert with Tcl's own encoding functions both ways.
std::string para_interno(std::string_view utf8);
std::string de_interno(std::string_view interno);

// True on the thread that started the live Tk; false on any other, and
// when none is running. Only that thread may touch the toolkit.
bool na_thread_tk();

class Tk {
public:
    // Creates the interpreter and initialises Tcl and Tk (needs a display).
    // Throws ErroTk when Tk cannot start. Tk's `send` is removed, Tk's message
    // catalogue is set to Brazilian Portuguese and background errors go to
    // the handler of `definir_erro_de_fundo`. One per process. `nome`, when
    // given, is the application's X name and, with its first letter in upper
    // case, its X class (WM_CLASS), which desktops group windows by.
    explicit Tk(const char* argv0 = "dorvalen", const char* nome = nullptr);
    ~Tk();
    Tk(const Tk&) = delete;
    Tk& operator=(const Tk&) = delete;

    // The live instance, or nullptr (headless runs never create one).
    static Tk* atual();
    Tcl_Interp* interp() const { return interp_; }

    // Calls one Tk command; returns its result. Throws ErroTk on TCL_ERROR.
    std::string chamar(const std::vector<Arg>& palavras);
    template <class... A>
    std::string operator()(A&&... palavras) {
        return chamar(std::vector<Arg>{Arg(std::forward<A>(palavras))...});
    }
    // The result read as a Tcl list, an integer, a boolean.
    template <class... A>
    Lista lista(A&&... palavras) {
        return lista_de(std::vector<Arg>{Arg(std::forward<A>(palavras))...});
    }
    template <class... A>
    long long inteiro(A&&... palavras) {
        return inteiro_de(chamar(std::vector<Arg>{Arg(std::forward<A>(palavras))...}));
    }
    template <class... A>
    bool booleano(A&&... palavras) {
        return booleano_de(chamar(std::vector<Arg>{Arg(std::forward<A>(palavras))...}));
    }
    Lista lista_de(const std::vector<Arg>& palavras);
    long long inteiro_de(const std::string& valor);
    bool booleano_de(const std::string& valor);
    // Splits a Tcl list value; builds a list value from words.
    Lista dividir(const std::string& lista);
    std::string juntar(const Lista& itens);
    // Deletes every row of the tree view `arvore` while `trabalho` runs on a
    // helper thread, and returns once both are done; what `trabalho` throws
    // is thrown here. Tk runs no script while it deletes rows (the
    // selection's event waits in the queue), so `trabalho` may fill what the
    // Tk thread's callbacks read. It must touch no widget and no interpreter
    // (escrever_linha may be called).
    void apagar_linhas_enquanto(const std::string& arvore, const std::function<void()>& trabalho);

    // --- C++ callables as Tcl commands ---------------------------------
    // `fn` may take no arguments or `const Lista&` (the words after the id,
    // e.g. binding substitutions), and return void, std::string or Resposta.
    template <class F>
    Comando registrar(F&& fn) {
        return Comando(this, registrar_bruto(embrulhar(std::forward<F>(fn))));
    }
    // As `registrar`, but the command lives until `widget` is destroyed (for
    // -command options and bindings of widgets built once). `widget` may be
    // created by the very call that receives the script.
    template <class F>
    std::string comando_de(const std::string& widget, F&& fn) {
        int id = registrar_bruto(embrulhar(std::forward<F>(fn)));
        ligar_ao_widget(widget, id);
        return script_de(id);
    }
    void remover(int id);
    static std::string script_de(int id);
    std::size_t comandos_registrados() const { return funcoes_.size(); }

    // --- bindings ------------------------------------------------------
    // Adds `fn` to the handlers of `evento` on `alvo` (Tk's "+"), keeping the
    // handlers already there. `substituicoes` (e.g. "%W %w %h") become the
    // arguments of `fn`. The handler ends with the widget or `desvincular`.
    template <class F>
    Vinculo vincular(const std::string& alvo, const std::string& evento, F&& fn,
                     const std::string& substituicoes = "") {
        return vincular_bruto(alvo, evento, registrar_bruto(embrulhar(std::forward<F>(fn))),
                              substituicoes);
    }
    // Removes exactly this handler; the other handlers of the event stay.
    // Throws ErroTk when the window is gone.
    void desvincular(const Vinculo& v);

    // --- timers --------------------------------------------------------
    // `after ms`, `after idle`, `after cancel`. Ids ("after#N") belong to the
    // application, not to a window.
    std::string depois(int ms, std::function<void()> fn);
    std::string depois_ocioso(std::function<void()> fn);
    void cancelar(const std::string& id);

    // --- event loop ----------------------------------------------------
    void atualizar();           // update
    void atualizar_ociosos();   // update idletasks
    // Processes events until `pronto()` holds, at most `max_voltas` turns of
    // the loop (each waits at most 10 ms for an event). Returns pronto().
    bool processar_ate(const std::function<bool()>& pronto, int max_voltas = 500);
    // Runs the event loop until the main window is destroyed.
    void laco_principal();

    // Runs `fn` on the Tk thread at a later turn of the event loop. Safe from
    // any thread; dropped when the Tk object is gone by then.
    static void postar(std::function<void()> fn);
    // Hand-offs queued and run so far (for tests of the hand-off).
    static std::uint64_t postagens_feitas();
    static std::uint64_t postagens_atendidas();

    // --- small helpers -------------------------------------------------
    // A new unique path for a child of `pai` (".!base3", ".a.!base4").
    std::string novo_caminho(const std::string& pai, std::string_view base);
    bool existe(const std::string& caminho);
    // Calls `fn` once when `widget` is destroyed.
    void ao_destruir(const std::string& widget, std::function<void()> fn);
    // Where errors of callbacks and timers go (the default writes them to
    // the error output). Tk's own bgerror dialog is never used.
    void definir_erro_de_fundo(std::function<void(const std::string&)> fn);
    // Raises a background error as Tk does for a failing callback.
    void erro_de_fundo(const std::string& mensagem);

    // Functions run on every Tk object right after start-up (the yes/no
    // redirect installs itself this way); run at once if one exists.
    static void ao_iniciar(const std::function<void(Tk&)>& fn);

    using FuncaoTcl = std::function<Resposta(const Lista&)>;
    struct Ligacao;

private:
    template <class F>
    static FuncaoTcl embrulhar(F&& fn) {
        using D = std::decay_t<F>;
        if constexpr (std::is_invocable_v<D&>) {
            using R = std::invoke_result_t<D&>;
            return [f = D(std::forward<F>(fn))](const Lista&) mutable -> Resposta {
                if constexpr (std::is_void_v<R>) {
                    f();
                    return {};
                } else if constexpr (std::is_same_v<R, Resposta>) {
                    return f();
                } else {
                    return Resposta{std::string(f()), false};
                }
            };
        } else {
            using R = std::invoke_result_t<D&, const Lista&>;
            return [f = D(std::forward<F>(fn))](const Lista& a) mutable -> Resposta {
                if constexpr (std::is_void_v<R>) {
                    f(a);
                    return {};
                } else if constexpr (std::is_same_v<R, Resposta>) {
                    return f(a);
                } else {
                    return Resposta{std::string(f(a)), false};
                }
            };
        }
    }
    int registrar_bruto(FuncaoTcl fn);
    void ligar_ao_widget(const std::string& widget, int id);
    void ligar_pendentes();
    Vinculo vincular_bruto(const std::string& alvo, const std::string& evento, int id,
                           const std::string& substituicoes);
    static int despachar(void* cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
    static int tratar_bgerro(void* cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

    Tcl_Interp* interp_ = nullptr;
    int proximo_id_ = 0;
    int proximo_nome_ = 0;
    std::unordered_map<int, std::shared_ptr<FuncaoTcl>> funcoes_;
    std::map<std::string, int> timers_;  // after id -> command id
    std::vector<std::pair<std::string, int>> pendentes_;  // commands waiting for their widget
    std::map<std::string, Ligacao*> ligacoes_;            // widget path -> owned commands
    std::function<void(const std::string&)> erro_de_fundo_;

    friend class Comando;
    friend struct Ligacao;
};

// Floor division (the quotient taken towards minus infinity): -5 div 2 = -3.
constexpr int divf(int a, int b) {
    int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace visual
