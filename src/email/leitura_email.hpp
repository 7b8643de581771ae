#pragma once
// Fiscal XML out of the mailbox: the MIME walk of one message, the bounded
// reading of attached ZIPs, the fetch of the inbox's recent messages and the
// import run with its list of messages already handled.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/chamadas.hpp"
#include "email/imap.hpp"
#include "store/armazenamento.hpp"

namespace leitor_email {

inline constexpr std::size_t MAX_ZIP = 52428800;
inline constexpr std::size_t MAX_MENSAGEM = std::size_t{100} * 1024 * 1024;         // larger messages are skipped
inline constexpr std::size_t MAX_BYTES_EXECUCAO = std::size_t{1024} * 1024 * 1024;  // written per run
inline constexpr std::size_t MAX_VISTOS = 5000;
// Bytes inflated from ZIP attachments, per message and per run: a ZIP whose
// members share one compressed blob, or many large members, is cut there.
inline constexpr std::size_t MAX_INFLADO_MENSAGEM = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t MAX_INFLADO_EXECUCAO = std::size_t{512} * 1024 * 1024;

// Receives one candidate file (name, bytes); may throw to stop the walk.
using Consumidor = std::function<void(const std::string& nome, const std::string& dados)>;

// One parsed message (GMime underneath).
class Mensagem {
public:
    explicit Mensagem(const std::string& bruto);
    ~Mensagem();
    Mensagem(const Mensagem&) = delete;
    Mensagem& operator=(const Mensagem&) = delete;
    void* gmime() const { return msg_; }
    // The first Message-ID header, unfolded and trimmed; "" when missing.
    std::string message_id() const;

private:
    void* msg_ = nullptr;
};

std::string sha1_hex(std::string_view dados);

struct ResultadoBusca {
    std::vector<std::filesystem::path> caminhos;
    std::vector<std::string> novos;
    std::vector<std::string> id_do_caminho;  // the message each path came from
};

struct Dia {
    int ano, mes, dia;
};

ResultadoBusca buscar_xmls(const ConfigImap& cfg, Dia desde, const std::filesystem::path& pasta_destino,
                           const std::set<std::string>& ja_vistos, const dorvalen::FuncaoLog& log,
                           std::size_t limite = 500);

// The list of handled message ids (unreadable -> empty).
std::vector<std::string> ler_vistos(const std::filesystem::path& pasta_dados);
// Appends `novos` under a lock, merged with what the file holds now.
void registrar_vistos(const std::filesystem::path& pasta_dados, const std::vector<std::string>& novos);

int importar_do_email(const ConfigImap& cfg, nfse_core::Armazenamento& arm,
                      const std::vector<std::string>& empresas_docs, const std::filesystem::path& pasta_dados,
                      double dias = 40, const dorvalen::FuncaoLog& log = {});
// The same run; nothing when it failed (its failure line is logged), so a
// caller can tell a failure from a run that found nothing new.
std::optional<int> importar_do_email_ou_falha(const ConfigImap& cfg, nfse_core::Armazenamento& arm,
                                              const std::vector<std::string>& empresas_docs,
                                              const std::filesystem::path& pasta_dados, double dias = 40,
                                              const dorvalen::FuncaoLog& log = {});

// One run (40 days) for a caller that holds no store: a store of
// `pasta_dados` is opened for it and closed after it, whatever happens. A
// store that cannot be opened raises; the run itself never does.
std::optional<int> importar_na_pasta(const ConfigImap& cfg, const std::set<std::string>& empresas_docs,
                                     const std::filesystem::path& pasta_dados, const dorvalen::FuncaoLog& log);

// How the mailbox account is derived from the sending account
// (imap_de_smtp; tests point it at their own server).
using ContaImap = std::function<ConfigImap(const configuracao::ConfigSmtp&)>;

// The headless run's mailbox step: the account derived from the sending
// account (password in clear), a store of the data folder of its own.
void passo_headless(const configuracao::ConfigSmtp& smtp, const std::set<std::string>& empresas_docs,
                    const std::string& pasta_dados, const dorvalen::FuncaoLog& log,
                    const ContaImap& conta = imap_de_smtp);

}  // namespace leitor_email
