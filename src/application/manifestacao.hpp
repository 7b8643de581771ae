#pragma once
// The manifestation command without Tk: what the manifestation dialog
// offers and checks for the chosen rows, and the three branches the window
// runs on its result (the NF-e batch, the CT-e disagreement, the NFS-e
// events), each as a start on the Tk thread (checks and copies, from the
// window's state) and a worker body that reports only through the queue.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/estado.hpp"
#include "application/fila.hpp"
#include "events/evento_nfe.hpp"
#include "store/nota.hpp"

namespace aplicacao {

// ---- the dialog ---------------------------------------------------------------

struct OpcaoNfe {
    std::string codigo, rotulo, explicacao;
};
// The four NF-e recipient events in the order the NF-e screen shows them.
const std::vector<OpcaoNfe>& OPCOES_NFE();
// The definitive NF-e events.
bool conclusivo_nfe(std::string_view codigo);

enum class TelaManifestacao { nfe, cte, cte_varios, nfse, misturada };
// The screen for the rows: by the set of their kinds ("NFSE" when empty, any case).
TelaManifestacao tela_para(const std::vector<nfse_core::Nota>& notas);
std::string modelo_da_nota(const nfse_core::Nota& n);

// Whether event `codigo` can be chosen for `n` rows (the one-row events are
// disabled for several), and the explanation shown under its button.
bool opcao_habilitada(std::string_view codigo, std::size_t n);
std::string explicacao_nfe(const OpcaoNfe& o, std::size_t n);
// "CT-e nº 12 — TRANSPORTADORA" ("?" without number).
std::string titulo_cte(const nfse_core::Nota& n);
// The reason combo box's rows: code + " - " + text.
std::vector<std::string> motivos_nfse();

// Every run of white space one blank, the ends trimmed.
std::string colapsar(std::string_view texto);

struct ResultadoManifestacao {
    std::string modelo, evento, texto, motivo;
    bool operator==(const ResultadoManifestacao&) const = default;
};

// What "Enviar à SEFAZ" does with the screen's values: a warning that keeps
// the dialog open, or the questions to ask (one, or two for a definitive
// event) and the result to leave when all are answered "Sim".
struct Envio {
    std::string aviso;                  // non-empty: show it, stop
    std::vector<std::string> perguntas;
    ResultadoManifestacao resultado;
};
// `modelo` the screen's kind; `texto_caixa` the text box's raw content;
// `linha_motivo` the chosen reason row (empty when none); `n` the rows;
// `conclusivas` how many of them already hold a conclusive mark (an
// awareness sent for them is asked about first: it will not change the mark).
Envio verificar_envio(std::string_view modelo, std::string_view evento, std::string_view texto_caixa,
                      std::string_view linha_motivo, std::size_t n, std::size_t conclusivas = 0);
// How many of the rows hold a conclusive manifestation mark.
std::size_t contar_conclusivas(const std::vector<nfse_core::Nota>& notas);

inline constexpr const char* MSG_SEM_NOTAS = "Marque (☐ na 1ª coluna) ou selecione as notas a manifestar.";

// The rows the command works on: the marked rows still listed, else the
// selected ones (`selecionados`: row ids in the table's order).
std::vector<nfse_core::Nota> notas_para_manifestar(const EstadoApp& estado, const std::vector<std::string>& selecionados);

// A copy of `emp` carrying the password of this run: the entry of
// `senha_mem` for its digits (even empty), else its own.
Empresa com_senha_da_sessao(const Empresa& emp, const std::map<std::string, std::string>& senha_mem);

// ---- NF-e ---------------------------------------------------------------------

struct ParametrosManifestacao {
    std::vector<nfse_core::ItemManifestacao> itens;
    std::vector<Empresa> empresas;
    std::string pasta;
    std::string tp_evento = "210210";
    std::optional<std::string> xjust;
};
// Empties the marks, then builds the batch; `aviso` ("Sem senha nesta sessão
// para: …") when an involved A1 company has no password (no batch then).
struct PreparoNfe {
    std::string aviso;
    ParametrosManifestacao params;
};
PreparoNfe preparar_manifestacao_nfe(EstadoApp& estado, const std::vector<nfse_core::Nota>& notas,
                                     const std::string& tp_evento, const std::optional<std::string>& xjust);
// The batch worker (the tracked operation posts "[ERRO] …" and the end).
void rodar_ciencia(const ParametrosManifestacao& p, std::stop_token parar,
                   const std::function<void(MensagemFila)>& postar);

// ---- CT-e ---------------------------------------------------------------------

struct PreparoDesacordo {
    std::string aviso;  // "Este CT-e não está ligado…" / "Informe a senha…"
    Empresa empresa;
};
// Empties the marks, as every event batch does.
PreparoDesacordo preparar_desacordo(EstadoApp& estado, const nfse_core::Nota& nota);
// The worker: the outcome line or "[CT-e] ✗ Erro: …" (the end comes after).
void rodar_desacordo(const Empresa& emp, const nfse_core::Nota& nota, const std::string& texto,
                     const std::string& pasta, const std::function<void(MensagemFila)>& postar);

// ---- NFS-e --------------------------------------------------------------------

struct TarefaNfse {
    Empresa empresa;
    nfse_core::Nota nota;
};
// Pairs each row with its registered company (the first with its digits);
// `linhas` are the pairing lines of rows without one. Empties the marks.
struct PreparoNfse {
    std::vector<TarefaNfse> tarefas;
    std::vector<std::string> linhas;
};
PreparoNfse preparar_nfse(EstadoApp& estado, const std::vector<nfse_core::Nota>& notas);
// The worker: one line per row; an error ends the batch with
// "[NFS-e] ✗ Erro: …" (the end comes after).
void rodar_nfse(const std::vector<TarefaNfse>& tarefas, const std::string& codigo, const std::string& motivo,
                const std::string& texto, const std::string& pasta, const std::function<void(MensagemFila)>& postar);

}  // namespace aplicacao
