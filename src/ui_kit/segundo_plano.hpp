#pragma once
// The background runner: one slow job on a worker of the one runner
// (base/trabalhador.hpp), let go at once, its outcome handed back to the Tk
// thread, where the completion may touch widgets.
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "ui_kit/tk.hpp"

namespace visual {

namespace detalhe {
// Starts a worker, not waited for, that runs `trabalho`; the completion it returns
// (if any) runs on the Tk thread at a later turn of the event loop, only if
// `janela` still exists then. Throws std::system_error when no thread can be
// started.
void rodar_em_thread(std::string janela, std::function<std::function<void()>()> trabalho);
}  // namespace detalhe

// The message of a job's error ("" for none).
std::string mensagem_do_erro(const std::exception_ptr& erro);

// Runs `funcao()` away from the Tk thread and returns at once. Then, on the
// Tk thread, never inside the handler that called this and never once
// `janela` is gone:
//   ao_terminar(std::optional<T> resultado, std::exception_ptr erro)   (T = the job's result)
//   ao_terminar(std::exception_ptr erro)                               (a job returning void)
// A job that throws a std::exception gives (nullopt, that error); anything
// else it throws ends the worker without a completion, and the process goes on.
template <class F, class C>
void em_segundo_plano(const std::string& janela, F funcao, C ao_terminar) {
    using T = std::invoke_result_t<F&>;
    detalhe::rodar_em_thread(
        janela, [funcao = std::move(funcao), ao_terminar = std::move(ao_terminar)]() mutable -> std::function<void()> {
            std::exception_ptr erro;
            if constexpr (std::is_void_v<T>) {
                try {
                    funcao();
                } catch (const std::exception&) {
                    erro = std::current_exception();
                }
                return [ao_terminar = std::move(ao_terminar), erro]() mutable { ao_terminar(erro); };
            } else {
                std::optional<T> resultado;
                try {
                    resultado.emplace(funcao());
                } catch (const std::exception&) {
                    erro = std::current_exception();
                }
                return [ao_terminar = std::move(ao_terminar), resultado = std::move(resultado), erro]() mutable {
                    ao_terminar(std::move(resultado), erro);
                };
            }
        });
}

}  // namespace visual
