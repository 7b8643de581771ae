#include "email/apoio.hpp"

#include <openssl/evp.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/pastas.hpp"
#include "base/texto.hpp"
#include "email/smtp_costura.hpp"
#include "email/transporte.hpp"

namespace teste_email {


void preparar_ambiente(int porta_alternativa) {
    const auto& pki = dorvalen::fakes::PkiTeste::padrao();
    ::setenv("DORVALEN_CA_BUNDLE", pki.ca_pem.c_str(), 1);
    envio_contador::opcoes_conexao().tempo = std::chrono::milliseconds(3000);
    envio_contador::opcoes_conexao().porta_alternativa = porta_alternativa;
}

configuracao::ConfigSmtp conta(const std::string& seguranca, int porta, const std::string& host) {
    configuracao::ConfigSmtp c;
    c.host = host;
    c.porta = porta;
    c.seguranca = seguranca;
    c.usuario = dorvalen::fakes::ServidorSmtp::USUARIO;
    c.senha = dorvalen::fakes::ServidorSmtp::SENHA;
    return c;
}

nlohmann::json ler_mensagem(const fs::path& eml) {
    const std::string cmd = std::string("/usr/bin/python3 ") + DORVALEN_LER_MENSAGEM_PY + " '" + eml.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) throw std::runtime_error("popen");
    std::string saida;
    std::array<char, 4096> buf{};
    while (const std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) saida.append(buf.data(), n);
    ::pclose(p);
    return nlohmann::json::parse(saida);
}

std::string sha256_arquivo(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    return dorvalen::texto::hex(std::span<const unsigned char>(md, n));
}

void gravar(const fs::path& p, const std::string& bytes) { teste::gravar_arquivo(p, bytes); }

std::string chave(int i) {
    char meio[32];
    std::snprintf(meio, sizeof meio, "%09d1%09d", i, i);
    return "35240511222333000181" + std::string("55001") + meio;
}

std::string nfe(int i) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe "
           "Id=\"NFe" + chave(i) +
           "\"><ide><dhEmi>2024-05-17T10:00:00-03:00</dhEmi></ide><emit><CNPJ>99888777000166</CNPJ><xNome>Emitente"
           "</xNome></emit><dest><CNPJ>" + CNPJ_DESTINO +
           "</CNPJ></dest><total><ICMSTot><vNF>10.00</vNF></ICMSTot></total></infNFe></NFe></nfeProc>";
}

std::string b64(const std::string& s) {
    const std::string t = transporte_email::base64(s);
    std::string out;
    for (std::size_t i = 0; i < t.size(); i += 76) out += t.substr(i, 76) + "\r\n";
    return out;
}

std::string mensagem(const std::string& id, const std::vector<Parte>& partes, const std::string& extra) {
    std::string m = "From: fornecedor@teste.local\r\nTo: caixa@teste.local\r\nSubject: notas\r\n";
    if (!id.empty()) m += "Message-ID: " + id + "\r\n";
    m += extra + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"LIMITE\"\r\n\r\n"
         "--LIMITE\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSeguem as notas.\r\n";
    for (const Parte& p : partes) {
        m += "--LIMITE\r\nContent-Type: " + p.tipo + "\r\n";
        if (!p.nome.empty()) m += "Content-Disposition: attachment; " + p.nome + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n" + b64(p.dados);
    }
    return m + "--LIMITE--\r\n";
}

}  // namespace teste_email
