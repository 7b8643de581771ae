#pragma once
// What the mail tests share: a temporary folder, the account of the test
// server, and the saved messages read back by python3's email package.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/registros.hpp"
#include "email/smtp.hpp"
#include "fakes/pki_teste.hpp"
#include "fakes/servidor_smtp.hpp"

namespace teste_email {

namespace fs = std::filesystem;

struct PastaTemp {
    fs::path caminho;
    PastaTemp();
    ~PastaTemp();
};

// Trusts the test root and keeps waits short; the retry goes to `porta_ssl`.
void preparar_ambiente(int porta_alternativa);

configuracao::ConfigSmtp conta(const std::string& seguranca, int porta, const std::string& host = "127.0.0.1");

// {"assunto", "corpo", "de", "para", "data", "message_id", "anexos": [{"nome", "tipo", "tamanho", "sha256"}]}
nlohmann::json ler_mensagem(const fs::path& eml);

std::string sha256_arquivo(const fs::path& p);
void gravar(const fs::path& p, const std::string& bytes);

}  // namespace teste_email
