#pragma once
// What the mail tests share: a temporary folder, the account of the test
// server, and the saved messages read back by python3's email package.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apoio/apoio_testes.hpp"
#include "config/registros.hpp"
#include "email/smtp.hpp"
#include "fakes/pki_teste.hpp"
#include "fakes/servidor_smtp.hpp"

namespace teste_email {

namespace fs = std::filesystem;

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
