#pragma once
// The download console's decisions, without Tk: which companies a download
// takes (and with which passwords), what automatic mode downloads, the
// period it waits, and the work the tracked worker runs.
//
// How a part of the window runs a tracked operation and reports through the
// queue (the download, a folder import, events, a mailbox import):
//
//   app.console->iniciar_rastreada("Importando…", [dados](std::stop_token parar, const auto& postar) {
//       auto log = aplicacao::log_da_fila(postar);          // "log" messages
//       nfse_core::importar_xmls(..., log, aplicacao::parar_do_token(parar));
//   });                                                    // "fim" is posted on every way out
//
// The work runs on the window's one worker thread; it owns copies of what it
// reads and never touches a widget.
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "application/fila.hpp"
#include "application/operacao.hpp"
#include "base/chamadas.hpp"
#include "config/registros.hpp"

namespace aplicacao {

using configuracao::Empresa;

// A log function that posts each line as a "log" message.
dorvalen::FuncaoLog log_da_fila(const std::function<void(MensagemFila)>& postar);
// A stop test that reads the worker's stop token.
dorvalen::FuncaoParar parar_do_token(std::stop_token parar);

// The copy of `emp` a run works on: its password is the one kept in memory
// for the company in this session, else the record's own, else empty.
Empresa copia_para_baixar(const Empresa& emp, const std::map<std::string, std::string>& senha_mem);

// The password rule of the download button. Whatever the answer, `avisar`
// and `perguntar` are the boxes the user sees (title: the program's name).
struct PerguntasDownload {
    std::function<void(const std::string&)> avisar;
    std::function<bool(const std::string&)> perguntar;  // yes/no
};
// The company copies the button downloads: the selected rows (company keys)
// in the order of the company list, or all companies after the yes/no
// question when none is selected. Nothing when there is nothing to do: no
// company (warned), the question declined, or a chosen A1 company without a
// password (warned by name; the whole request is dropped).
std::vector<Empresa> empresas_para_baixar(const std::vector<Empresa>& empresas,
                                          const std::map<std::string, std::string>& senha_mem,
                                          const std::vector<std::string>& selecionadas, const PerguntasDownload& p);

// What automatic mode downloads: every company, in list order, except the
// ones whose certificate needs a password that this session does not have
// (each logged "[auto] pulando '<nome>' (sem senha salva).").
std::vector<Empresa> empresas_automaticas(const std::vector<Empresa>& empresas,
                                          const std::map<std::string, std::string>& senha_mem,
                                          const dorvalen::FuncaoLog& log);

// The minutes the field of automatic mode holds, read as a whole number (a
// decimal text is cut to its whole part, blanks around allowed); nothing for
// a text that is no number.
std::optional<long long> minutos_digitados(const std::string& texto);
// The period automatic mode uses for `minutos`: 30 for 0, at least 5.
long long periodo_auto(long long minutos);

// The request one download hands its worker.
struct PedidoDownload {
    std::vector<Empresa> empresas;
    std::string pasta;
    bool apenas_recebidas = true;
};

// The two batches a download runs; the real ones unless a test gives others.
struct LotesDownload {
    std::function<void(const std::vector<Empresa>&, const std::string& pasta, bool apenas_recebidas,
                       const dorvalen::FuncaoLog&, const dorvalen::FuncaoParar&)>
        nfse;
    std::function<void(const std::vector<Empresa>&, const std::string& pasta, const dorvalen::FuncaoLog&,
                       const dorvalen::FuncaoParar&)>
        dfe;
};
LotesDownload lotes_padrao();

// The download worker's work: the NFS-e batch, then, unless stopped, the
// NF-e/CT-e batch. An error that escapes a batch ends the run (the tracked
// worker logs it as "[ERRO] " and its text); the end message follows.
OperacaoRastreada::Trabalho trabalho_download(PedidoDownload pedido, LotesDownload lotes = lotes_padrao());

}  // namespace aplicacao
