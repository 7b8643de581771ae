#pragma once
// What the fakes of the government services receive and answer, independent
// of the transport: the same service object answers requests that come over
// the mTLS test server or through an in-process test session.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorvalen::fakes {

struct PedidoFalso {
    std::string metodo;
    std::string caminho;   // path only
    std::string consulta;  // raw text after '?', empty when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string corpo;
    std::string doc_cliente;  // CNPJ/CPF digits of the client certificate ("" when none)

    // The value of query parameter `nome` (no decoding needed for digits).
    std::string parametro(std::string_view nome) const;
};

struct RespostaFalsa {
    enum class Falha {
        nenhuma,
        segurar,               // never answers: the client's time-out
        fechar_no_meio,        // drops the connection before the answer is whole
        recusar_certificado,   // refuses the client certificate in the TLS handshake
    };
    int status = 200;
    std::string corpo{};
    std::string content_type = "application/json";
    Falha falha = Falha::nenhuma;
    std::vector<std::pair<std::string, std::string>> cabecalhos{};  // further headers (a redirect's Location)
};

// What both service fakes keep: the requests received and the scripted
// answers that come before their own logic. Thread-safe (the test server
// answers on its own threads).
class ServicoRoteirizado {
public:
    // The next answers, in turn, whatever is asked.
    void roteirizar(std::vector<RespostaFalsa> respostas);
    std::vector<PedidoFalso> pedidos() const;

protected:
    // Records `p` and gives the next scripted answer, if any; call with m_ held.
    std::optional<RespostaFalsa> _receber(const PedidoFalso& p);
    mutable std::mutex m_;

private:
    std::deque<RespostaFalsa> roteiro_;
    std::vector<PedidoFalso> pedidos_;
};

// Test document helpers.
std::string gzip_texto(std::string_view dados);
std::string base64(std::string_view dados);

// Ways a document's content arrives damaged, as a service or a proxy in
// between can spoil it.
enum class Dano {
    gzip_cortado,   // a gzip stream cut short (starts 1F 8B, ends early)
    crc_errado,     // a whole gzip stream whose CRC does not match
    base64_de_lixo, // Base64 of random binary bytes
    nao_base64,     // text that is not Base64 at all
};
// The content (the text a page carries) of `xml` damaged in the way `d` says.
std::string conteudo_danificado(std::string_view xml, Dano d);

// A national NFS-e document (root NFSe of the national namespace).
struct NfseTeste {
    std::string numero = "1";
    std::string cnpj_emitente = "11222333000181";
    std::string nome_emitente = "PRESTADORA UM LTDA";  // an empty name leaves the element out
    std::string doc_tomador = "12345678000195";
    std::string nome_tomador = "TOMADOR";  // an empty name leaves the element out
    std::string valor = "100.00";
};
std::string xml_nfse(const NfseTeste& n);
// A national NFS-e event about the NFS-e of key `chave` (50 characters),
// of code `codigo` (101101: cancellation).
std::string xml_evento_nfse(const std::string& chave, const std::string& codigo);

}  // namespace dorvalen::fakes
