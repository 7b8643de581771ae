#pragma once
// What the mail tests share: a temporary folder, the account of the test
// server, and the saved messages read back by python3's email package.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoio/apoio_testes.hpp"
#include "base/relogio_costura.hpp"
#include "config/registros.hpp"
#include "email/smtp.hpp"
#include "fakes/pki_teste.hpp"
#include "fakes/servidor_roteirizado.hpp"
#include "fakes/servidor_smtp.hpp"

namespace teste_email {

// The program's clock and pause moved by the test (from today's local noon),
// and the mail transport's waits made against it, so a slow or silent mail
// server costs the test no real time:
//  - a server that drips its answer calls esperar_cliente() before each
//    piece (so it never runs ahead of the client) and avancar() for the
//    pause between pieces; a wait of the client ends as the clock moves;
//  - a server that goes silent calls silenciar(): from then on a wait of
//    the client with nothing to read passes at once, in virtual time;
//  - falar() makes waits real again, for a server that answers.
class RelogioVirtual {
public:
    RelogioVirtual();
    ~RelogioVirtual();
    RelogioVirtual(const RelogioVirtual&) = delete;
    RelogioVirtual& operator=(const RelogioVirtual&) = delete;

    std::chrono::system_clock::time_point agora() const;
    std::chrono::milliseconds decorrido() const;  // since the object was made
    void avancar(std::chrono::milliseconds d);
    void silenciar();
    void falar();
    // Until the client waits for the server again: true; false once the
    // client has hung up instead.
    bool esperar_cliente(dorvalen::fakes::Canal& c);

private:
    int esperar(pollfd& p, std::chrono::milliseconds limite);
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::chrono::system_clock::time_point inicio_, agora_;
    bool esperando_ = false;
    std::atomic<bool> silencio_{false};
    int aviso_[2] = {-1, -1};  // a byte each time the clock moves or the server goes silent
    std::unique_ptr<dorvalen::relogio::Substituto> substituto_;
};

namespace fs = std::filesystem;

// What a slow server says: `pedaco` again and again, one every 4 s of the
// test's clock and never ahead of the client, until it hangs up; or
// `texto` a byte at a time the same way.
void gotejar(dorvalen::fakes::Canal& c, RelogioVirtual& r, const std::string& pedaco);
void gotejar_texto(dorvalen::fakes::Canal& c, RelogioVirtual& r, const std::string& texto);

// The words of a mail server's step past its bound, as the program writes
// them for the server 127.0.0.1.
std::string sem_resposta(const std::string& detalhe);

// A temporary folder of the test's own, removed at its end.
struct PastaTemp {
private:
    teste::PastaTemporaria pasta_{"dorvalen_teste_email"};

public:
    const fs::path caminho = pasta_.caminho();
};

// Trusts the test root and keeps waits short; the retry goes to `porta_ssl`.
void preparar_ambiente(int porta_alternativa);

configuracao::ConfigSmtp conta(const std::string& seguranca, int porta, const std::string& host = "127.0.0.1");

// {"assunto", "corpo", "de", "para", "data", "message_id", "anexos": [{"nome", "tipo", "tamanho", "sha256"}]}
nlohmann::json ler_mensagem(const fs::path& eml);

std::string sha256_arquivo(const fs::path& p);
void gravar(const fs::path& p, const std::string& bytes);

// The registered company of the mailbox tests, and NF-e number `i` that it
// received (issuer 99888777000166, 17/05/2024, R$ 10,00).
inline const std::string CNPJ_DESTINO = "11222333000181";
std::string chave(int i);
std::string nfe(int i);
std::string b64(const std::string& s);  // lines of 76

struct Parte {
    std::string tipo, nome, dados;  // nome already encoded as it should travel
};
// A raw message (CRLF lines): a text part, then each part in base64.
std::string mensagem(const std::string& id, const std::vector<Parte>& partes, const std::string& extra = "");

}  // namespace teste_email
