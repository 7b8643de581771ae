#pragma once
// The window's mailbox import: at once from the menu "Arquivo", and every
// four hours while the automatic switch is on. The run goes on the window's
// tracked operation thread like a download, so the window runs one operation
// at a time; the worker opens a store of its own and reports only through
// the message queue.
#include <memory>
#include <string>

#include "application/acoes.hpp"
#include "email/leitura_email.hpp"
#include "main_window/janela_partes.hpp"

namespace janela {

// What the mailbox import takes from the window, and nothing more.
struct JanelaEmailEntrada {
    JanelaComum comum;  // the account, companies, data folder and filter bar; the boxes; the four-hourly tick
    PainelOcupado ocupado;
    aplicacao::AcoesNomeadas<std::function<void()>>& acoes;  // "_entrada_email(true)" is registered here
};

class EmailEntrada {
public:
    static constexpr const char* STATUS = "Buscando notas no e-mail…";
    static constexpr const char* MSG_SEM_CONTA =
        "Configure primeiro a conta de e-mail em Arquivo ▸ Envio mensal por e-mail (a mesma conta é usada para "
        "ler as notas recebidas).";

    // Registers "_entrada_email(true)" (the menu's import now) in `janela.acoes`.
    explicit EmailEntrada(JanelaEmailEntrada janela);

    // Starts one import (Tk thread). A manual start that cannot begin (no
    // account, an operation running) says why in a box; an automatic one
    // does nothing.
    void _entrada_email(bool manual);
    // The timer's tick: an automatic start when the switch is on, then the
    // next tick four hours later.
    void _entrada_email_auto();

    // The mailbox account of a start, derived from the window's sending
    // account when the start is made.
    leitor_email::ContaImap conta_imap = leitor_email::imap_de_smtp;

private:
    JanelaEmailEntrada j_;
    std::shared_ptr<int> vivo_ = std::make_shared<int>(0);  // a tick armed after the window went does nothing
};

}  // namespace janela
