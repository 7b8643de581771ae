/*
 * Runs mail tests on a clock that moves only when told to, and builds the accounts, messages and
 * NF-e documents they use. The client's thread and the fake server's thread meet in
 * RelogioVirtual: the transport's wait lands in esperar, which raises a flag under the mutex, and
 * esperar_cliente on the server's side takes that flag down. The server then moves the clock, and
 * a byte in a pipe ends the client's poll. The clock must exist before the client starts waiting
 * and outlive its last wait, since the hooks point into it.
 */
#include "email/apoio.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/pastas.hpp"
#include "base/texto.hpp"
#include "email/smtp_costura.hpp"
#include "email/transporte.hpp"
#include "email/transporte_costura.hpp"

namespace teste_email {

namespace {

// Noon leaves hours on both sides before the date changes, and tm_isdst = -1 lets mktime work out
// daylight saving for that day.
std::chrono::system_clock::time_point meio_dia_de_hoje() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

RelogioVirtual::RelogioVirtual() : inicio_(meio_dia_de_hoje()), agora_(inicio_) {
    // Non-blocking on both ends: the draining loop in esperar stops once the pipe is empty, and
    // avancar never hangs on a full one.
    if (::pipe2(aviso_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    substituto_ = std::make_unique<dorvalen::relogio::Substituto>(
        [this](std::chrono::duration<double> d) {
            avancar(std::chrono::duration_cast<std::chrono::milliseconds>(d));
        },
        [this] { return agora(); });
    transporte_email::definir_espera([this](pollfd& p, std::chrono::milliseconds l) { return esperar(p, l); });
}

RelogioVirtual::~RelogioVirtual() {
    // Both hooks call into this object and its pipe, so they go before the descriptors are closed.
    transporte_email::definir_espera({});
    substituto_.reset();
    ::close(aviso_[0]);
    ::close(aviso_[1]);
}

std::chrono::system_clock::time_point RelogioVirtual::agora() const {
    std::lock_guard l(m_);
    return agora_;
}

std::chrono::milliseconds RelogioVirtual::decorrido() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(agora() - inicio_);
}

void RelogioVirtual::avancar(std::chrono::milliseconds d) {
    {
        // The lock ends before the byte is written, so a client woken by it already reads the new
        // time.
        std::lock_guard l(m_);
        agora_ += d;
    }
    const char c = 0;
    (void)!::write(aviso_[1], &c, 1);
}

void RelogioVirtual::silenciar() {
    // Set before the byte: the wait it wakes returns 0, and the next one finds the flag.
    silencio_ = true;
    const char c = 0;
    (void)!::write(aviso_[1], &c, 1);
}

void RelogioVirtual::falar() { silencio_ = false; }

bool RelogioVirtual::esperar_cliente(dorvalen::fakes::Canal& c) {
    // A client that left no longer waits: the wait of the next one is not
    // this session's to answer.
    for (;;) {
        if (c.cliente_saiu()) return false;
        std::unique_lock l(m_);
        // A hang-up does not notify cv_, so the wait is cut into 20 ms slices to look for it
        // again.
        if (cv_.wait_for(l, std::chrono::milliseconds(20), [this] { return esperando_; })) {
            if (c.cliente_saiu()) return false;
            // Taken down here, so one wait of the client lets out one piece.
            esperando_ = false;
            return true;
        }
    }
}

// Answers like poll for `p` alone. A 0 may mean just that the clock moved, not that `limite`
// passed, so the caller has to measure its deadline on the clock.
int RelogioVirtual::esperar(pollfd& p, std::chrono::milliseconds limite) {
    // What is already there is no wait.
    if (const int r = ::poll(&p, 1, 0); r != 0) return r;
    {
        std::lock_guard l(m_);
        esperando_ = true;
    }
    cv_.notify_all();
    if (silencio_) {
        avancar(limite);
        return 0;
    }
    pollfd fds[2] = {p, {aviso_[0], POLLIN, 0}};
    const int r = ::poll(fds, 2, static_cast<int>(limite.count()));
    if (fds[1].revents) {
        // Empties the pipe, so several moves end one wait and leave no byte to end the next.
        char lixo[256];
        while (::read(aviso_[0], lixo, sizeof lixo) > 0) {
        }
    }
    // The poll worked on a copy of `p`, and its count includes the pipe; the result is rebuilt
    // from `p`'s own events.
    p.revents = fds[0].revents;
    if (r < 0) return r;
    return p.revents ? 1 : 0;
}


void gotejar(dorvalen::fakes::Canal& c, RelogioVirtual& r, const std::string& pedaco) {
    while (r.esperar_cliente(c)) {
        r.avancar(std::chrono::seconds(4));
        c.escrever(pedaco);
    }
}

// A text of three bytes takes 12 s of the test's clock, the first arriving at 4 s.
void gotejar_texto(dorvalen::fakes::Canal& c, RelogioVirtual& r, const std::string& texto) {
    for (const char b : texto) {
        if (!r.esperar_cliente(c)) return;
        r.avancar(std::chrono::seconds(4));
        c.escrever(std::string(1, b));
    }
}

std::string sem_resposta(const std::string& detalhe) {
    return "O servidor 127.0.0.1 não respondeu a tempo: " + detalhe +
           " (o servidor pode estar lento, sobrecarregado ou mandando a resposta aos poucos). Tente mais tarde.";
}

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
    c.seguranca = configuracao::seguranca_do_texto(seguranca);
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
    // The script's exit status is not looked at: if it prints nothing, parse throws.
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

// 20 + 5 + 19 digits make the 44 of an access key, for `i` from 0 to 999999999; 7 ends in
// 0000000071000000007.
std::string chave(int i) {
    char meio[32];
    std::snprintf(meio, sizeof meio, "%09d1%09d", i, i);
    return "35240511222333000181" + std::string("55001") + meio;
}

// Only the key changes with `i`, so the same number gives the same bytes.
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
    // 100 bytes become 136 characters, in lines of 76 and 60. The last line also ends in CRLF,
    // which mensagem needs for its next boundary to start a line.
    for (std::size_t i = 0; i < t.size(); i += 76) out += t.substr(i, 76) + "\r\n";
    return out;
}

// An empty `id` leaves the Message-ID header out. `extra` goes in as it is, so it must be whole
// header lines, each ending in CRLF.
std::string mensagem(const std::string& id, const std::vector<Parte>& partes, const std::string& extra) {
    std::string m = "From: fornecedor@teste.local\r\nTo: caixa@teste.local\r\nSubject: notas\r\n";
    if (!id.empty()) m += "Message-ID: " + id + "\r\n";
    m += extra + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"LIMITE\"\r\n\r\n"
         "--LIMITE\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSeguem as notas.\r\n";
    for (const Parte& p : partes) {
        m += "--LIMITE\r\nContent-Type: " + p.tipo + "\r\n";
        // `nome` is the whole parameter, such as filename="n1.xml"; when empty, the part is not
        // marked as an attachment.
        if (!p.nome.empty()) m += "Content-Disposition: attachment; " + p.nome + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n" + b64(p.dados);
    }
    return m + "--LIMITE--\r\n";
}

}  // namespace teste_email
