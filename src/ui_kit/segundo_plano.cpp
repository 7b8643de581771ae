#include "ui_kit/segundo_plano.hpp"

#include <cstdio>
#include <memory>

#include "base/trabalhador.hpp"

namespace visual {

std::string mensagem_do_erro(const std::exception_ptr& erro) {
    if (!erro) return {};
    try {
        std::rethrow_exception(erro);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "erro desconhecido";
    }
}

namespace detalhe {

void rodar_em_thread(std::string janela, std::function<std::function<void()>()> trabalho) {
    // Not waited for: the job owns what it reads, and its completion finds
    // the window (or not) when it comes.
    dorvalen::Trabalhador::iniciar([janela = std::move(janela),
                                    trabalho = std::move(trabalho)](std::stop_token) mutable {
        // Anything but an ordinary error (the job was told to stop the
        // thread) leaves here: the runner ends the job without a completion.
        std::function<void()> conclusao = trabalho();
        if (!conclusao) return;
        try {
            Tk::postar([janela = std::move(janela), conclusao = std::move(conclusao)]() mutable {
                Tk* tk = Tk::atual();
                if (!tk) return;
                bool existe = false;
                try {
                    existe = tk->existe(janela);
                } catch (const ErroTk&) {
                }
                if (existe) conclusao();
            });
        } catch (const std::exception& e) {
            // The hand-off failed; it must never end the process.
            std::fprintf(stderr, "em_segundo_plano: %s\n", e.what());
        }
    }).soltar();
}

}  // namespace detalhe
}  // namespace visual
