#include "fakes/servidor_https.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include "certificates/cabecalhos.hpp"
#include "certificates/certificado.hpp"

namespace dorvalen::fakes {

namespace {
// The client's first common name as UTF-8, else its subject as RFC 4514 text:
// read here, not through the code under test.
std::string cn_do_sujeito(X509* c) {
    const X509_NAME* sujeito = X509_get_subject_name(c);
    // Starting from -1 finds the first common name. The pointers taken from the subject here are
    // borrowed from the certificate, so only the UTF-8 copy is freed.
    const int i = X509_NAME_get_index_by_NID(sujeito, NID_commonName, -1);
    const ASN1_STRING* dado = i < 0 ? nullptr : X509_NAME_ENTRY_get_data(X509_NAME_get_entry(sujeito, i));
    unsigned char* utf8 = nullptr;
    const int n = dado ? ASN1_STRING_to_UTF8(&utf8, dado) : -1;
    // Negative covers both a missing common name and a failed conversion; in neither case is there
    // a buffer to free. An empty common name gives 0 and is returned as an empty string.
    if (n < 0) return certificado::nome_rfc4514(sujeito);
    // Built from the length and not up to a NUL, so a name with an embedded NUL byte is kept
    // whole.
    std::string r(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return r;
}

// The static registers one slot for the whole process, shared by every server's SSL_CTX. It holds
// the address of the handshake counter; the function below has its own static and so gets a
// different slot.
int indice_ex_data() {
    static const int i = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return i;
}

int indice_conexoes() {
    static const int i = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return i;
}

// OpenSSL calls this on the thread that is doing the handshake, so several connections may be in
// it at once: the descriptor list is locked and the counter is atomic. The server is reached only
// through the pointers stored in its SSL_CTX.
void ao_evento_tls(const SSL* ssl, int onde, int) {
    const SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
    if (onde & SSL_CB_HANDSHAKE_START) {
        if (auto* c = static_cast<dorvalen::fakes::ServidorHttps::Conexoes*>(SSL_CTX_get_ex_data(ctx, indice_conexoes()))) {
            const int fd = SSL_get_fd(ssl);
            const std::lock_guard<std::mutex> t(c->m);
            // A descriptor number is reused once its connection closes, so it is recorded only
            // once. An entry therefore means that the number was used at some time, not that it is
            // still open.
            if (fd >= 0 && std::find(c->fds.begin(), c->fds.end(), fd) == c->fds.end()) c->fds.push_back(fd);
        }
    }
    if (!(onde & SSL_CB_HANDSHAKE_DONE)) return;
    auto* contador = static_cast<std::atomic<std::size_t>*>(SSL_CTX_get_ex_data(ctx, indice_ex_data()));
    if (contador) ++*contador;
}

// The local port of socket `fd`; 0 when it is no IPv4 socket (closed, or its
// number now names something else).
int porta_local(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0 || a.sin_family != AF_INET) return 0;
    return ntohs(a.sin_port);
}

// Decodes form-style text: "a%2Bb+c" becomes "a+b c". A percent sign without two hex digits after
// it, as in "100%" or "%zz", stays as it is, and checking the digits first keeps std::stoi from
// throwing.
std::string decodificar_url(const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            r += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            r += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            r += s[i];
        }
    }
    return r;
}

// The window bits choose the wrapper: MAX_WBITS (15) writes a zlib stream, and 16 more (31) writes
// a gzip one.
std::string comprimir(std::string_view dados, int bits_janela) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, bits_janela, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Sized from deflateBound so that a single deflate call can finish the stream; a result other
    // than Z_STREAM_END is then an error and not a request for more room.
    std::string saida(deflateBound(&z, static_cast<uLong>(dados.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data()));
    z.avail_in = static_cast<uInt>(dados.size());
    z.next_out = reinterpret_cast<Bytef*>(saida.data());
    z.avail_out = static_cast<uInt>(saida.size());
    int rc = deflate(&z, Z_FINISH);
    // The written length is read before deflateEnd releases the state, and the release comes
    // before the throw so that a failure does not leak it.
    saida.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return saida;
}

}  // namespace

std::string gzip(std::string_view dados) { return comprimir(dados, 16 + MAX_WBITS); }

// Compresses only two blocks of zeros and an empty ending, then repeats the second block's bytes,
// so the work hardly grows with the size asked for. The checksum and length are worked out for the
// repeated whole.
std::string bomba_gzip(std::size_t tamanho) {
    constexpr std::size_t BLOCO = 1024 * 1024;
    // Rounds up to whole blocks, at least one: 0 gives 1 block, 1048576 gives 1 and 1048577 gives
    // 2.
    const std::size_t blocos = std::max<std::size_t>(1, (tamanho + BLOCO - 1) / BLOCO);
    const std::string zeros(BLOCO, '\0');
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // After a full flush the compressor starts afresh, so every later block
    // of zeros compresses to the same bytes.
    auto passo = [&](const std::string& entrada, int flush) {
        std::string saida(deflateBound(&z, static_cast<uLong>(entrada.size())) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entrada.data()));
        z.avail_in = static_cast<uInt>(entrada.size());
        z.next_out = reinterpret_cast<Bytef*>(saida.data());
        z.avail_out = static_cast<uInt>(saida.size());
        deflate(&z, flush);
        // The length comes from the room left in this buffer; total_out would count the output of
        // the earlier calls too.
        saida.resize(saida.size() - z.avail_out);
        return saida;
    };
    // This first piece also carries the gzip header, so it must appear once only. The second call
    // gives the same block without a header, which is the piece that may be repeated.
    std::string bomba = passo(zeros, Z_FULL_FLUSH);
    const std::string repetido = blocos > 1 ? passo(zeros, Z_FULL_FLUSH) : std::string();
    std::string fim = passo(std::string(), Z_FINISH);
    deflateEnd(&z);
    // The last 8 bytes are zlib's own CRC and length, which cover only the one or two blocks it
    // was fed.
    fim.resize(fim.size() - 8);  // the trailer is written below, for the whole stream
    bomba.reserve(bomba.size() + repetido.size() * blocos + 16);
    for (std::size_t i = 1; i < blocos; ++i) bomba += repetido;
    bomba += fim;
    const uLong crc_bloco = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(BLOCO));
    uLong crc = crc_bloco;
    // Joins the CRC of the stream so far with that of one more block, without running over the
    // zeros again.
    for (std::size_t i = 1; i < blocos; ++i) crc = crc32_combine(crc, crc_bloco, static_cast<z_off_t>(BLOCO));
    // The gzip trailer holds the length modulo 2^32, so the cast wraps on purpose: 5 GiB is stored
    // as 1 GiB (1073741824).
    const auto total = static_cast<std::uint32_t>(blocos * BLOCO);
    // CRC first, then length, each with its low byte first: a total of 1 MiB (0x00100000) is
    // written as 00 00 10 00.
    for (std::uint32_t v : {static_cast<std::uint32_t>(crc), total})
        for (int b = 0; b < 4; ++b) bomba += static_cast<char>((v >> (8 * b)) & 0xff);
    return bomba;
}
std::string deflate_zlib(std::string_view dados) { return comprimir(dados, MAX_WBITS); }

// When a header was sent more than once, the first value in the recorded order is returned.
std::optional<std::string> RequisicaoGravada::header(const std::string& nome) const {
    for (const auto& [n, v] : headers)
        if (certificado::mesmo_nome(n, nome)) return v;
    return std::nullopt;
}

// Names and values are decoded after the split, so an encoded "&" or "=" does not break a pair.
// With "x=1&y&x=2", "x" gives "1" (the first match), "y" gives an empty string and "z" gives
// nullopt.
std::optional<std::string> RequisicaoGravada::parametro(const std::string& nome) const {
    std::size_t i = 0;
    // The last pair sets i to size + 1, which ends the loop; equality is allowed so that an empty
    // pair after a final "&" is still looked at.
    while (i <= consulta.size()) {
        std::size_t fim = consulta.find('&', i);
        if (fim == std::string::npos) fim = consulta.size();
        std::string par = consulta.substr(i, fim - i);
        std::size_t eq = par.find('=');
        if (decodificar_url(par.substr(0, eq)) == nome)
            return eq == std::string::npos ? std::string() : decodificar_url(par.substr(eq + 1));
        i = fim + 1;
    }
    return std::nullopt;
}

ServidorHttps::ServidorHttps(const PkiTeste& pki)
    : ServidorHttps(OpcoesServidor{pki.servidor_cert_pem, pki.servidor_chave_pem, pki.ca_pem}) {}

ServidorHttps::ServidorHttps(const OpcoesServidor& opcoes) : opcoes_(opcoes) {
    // httplib runs this while it builds the server; returning false makes is_valid() fail below.
    srv_ = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) {
        if (SSL_CTX_use_certificate_chain_file(&ctx, opcoes_.cert_pem.c_str()) != 1) return false;
        if (SSL_CTX_use_PrivateKey_file(&ctx, opcoes_.chave_pem.c_str(), SSL_FILETYPE_PEM) != 1) return false;
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        if (opcoes_.tls_maximo) SSL_CTX_set_max_proto_version(&ctx, opcoes_.tls_maximo);
        if (!opcoes_.ca_clientes_pem.empty()) {
            if (SSL_CTX_load_verify_locations(&ctx, opcoes_.ca_clientes_pem.c_str(), nullptr) != 1) return false;
            // This list only tells the client which authorities are accepted; the roots loaded
            // above are what its certificate is checked against.
            SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(opcoes_.ca_clientes_pem.c_str()));
            // SSL_VERIFY_PEER alone would let in a client that sends no certificate; the second
            // flag makes the handshake fail instead.
            SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
        // Needed for session resumption when client certificates are checked.
        static const unsigned char contexto[] = "dorvalen-teste";
        SSL_CTX_set_session_id_context(&ctx, contexto, sizeof contexto - 1);
        // The context keeps the addresses of members, which stay valid because the object cannot
        // be copied and its loop thread is joined before they are destroyed.
        SSL_CTX_set_ex_data(&ctx, indice_ex_data(), &handshakes_);
        SSL_CTX_set_ex_data(&ctx, indice_conexoes(), &conexoes_);
        SSL_CTX_set_info_callback(&ctx, ao_evento_tls);
        return true;
    });
    if (!srv_->is_valid()) throw std::runtime_error("servidor de teste: certificado ou chave inválidos");
    // httplib closes a connection after this many requests; the high number keeps long runs on one
    // connection, so handshake counts stay predictable.
    srv_->set_keep_alive_max_count(100000);
    if (opcoes_.sem_nagle) srv_->set_tcp_nodelay(true);
    srv_->set_keep_alive_timeout(30);
    srv_->set_read_timeout(30);
    srv_->set_write_timeout(30);
    auto h = [this](const httplib::Request& req, httplib::Response& res) { tratar(req, res); };
    srv_->Get(".*", h);
    srv_->Post(".*", h);
    srv_->Put(".*", h);
    srv_->Patch(".*", h);
    srv_->Delete(".*", h);
    srv_->Options(".*", h);
    porta_ = srv_->bind_to_any_port("127.0.0.1");
    if (porta_ <= 0) throw std::runtime_error("servidor de teste: não abriu porta em 127.0.0.1");
    // The socket already listens: clients may connect before the loop starts.
    laco_ = std::thread([this] {
        srv_->listen_after_bind();
        {
            std::lock_guard<std::mutex> t(m_);
            laco_terminou_ = true;
        }
        cv_.notify_all();
    });
    // httplib's stop() does nothing until the loop runs, so a server stopped
    // before that would never end: wait (bounded) until the loop runs or failed.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Nothing signals that the loop has begun, so is_running() is polled every millisecond. The
    // loop thread sets laco_terminou_ if listening fails, which ends the wait early.
    bool rodando = false;
    {
        std::unique_lock<std::mutex> t(m_);
        while (!(rodando = srv_->is_running()) && !laco_terminou_ && std::chrono::steady_clock::now() < limite)
            cv_.wait_for(t, std::chrono::milliseconds(1));
    }
    if (!rodando) {
        // The destructor does not run when a constructor throws, and destroying a thread that is
        // still joinable ends the process, so the thread is joined here first.
        encerrar_laco();
        throw std::runtime_error("servidor de teste: o laço de escuta não começou");
    }
}

ServidorHttps::~ServidorHttps() {
    {
        std::lock_guard<std::mutex> t(m_);
        // Set under the mutex before the notification, so a handler about to wait cannot miss it.
        // Held and dripping answers must wake before the loop is stopped, or their threads would
        // hold up its end.
        parando_ = true;
    }
    cv_.notify_all();
    encerrar_laco();
}

// Called by the destructor and by the constructor's failure path; without a joinable thread it
// does nothing. It asks the loop to stop, cuts the open connections so that threads reading from
// them return, then joins.
void ServidorHttps::encerrar_laco() {
    if (!laco_.joinable()) return;
    {
        // Only a running loop can be stopped; one that already ended needs nothing.
        std::unique_lock<std::mutex> t(m_);
        while (!laco_terminou_ && !srv_->is_running()) cv_.wait_for(t, std::chrono::milliseconds(1));
        if (!laco_terminou_) {
            // Released first, so that this thread does not hold it together with the connections'
            // mutex and handlers that need it can finish.
            t.unlock();
            srv_->stop();
            // A descriptor recorded may have been closed and its number given
            // again: only a socket whose local port is this server's is its
            // side of a connection.
            const std::lock_guard<std::mutex> c(conexoes_.m);
            for (const int fd : conexoes_.fds) {
                // An accepted socket has the listening port as its local port, while a client
                // socket in the same process has it as its remote port and is left alone. The
                // socket is shut down and not closed because httplib still owns the descriptor.
                if (porta_local(fd) == porta_) ::shutdown(fd, SHUT_RDWR);
            }
        }
    }
    laco_.join();
}

std::string ServidorHttps::base() const { return "https://127.0.0.1:" + std::to_string(porta_); }

void ServidorHttps::rota(const std::string& metodo, const std::string& padrao, Manipulador m) {
    std::lock_guard<std::mutex> t(m_);
    // The pattern is compiled once, here; a malformed one throws std::regex_error to the caller
    // and no route is added.
    rotas_.push_back({metodo, std::regex(padrao), std::move(m)});
}

void ServidorHttps::roteirizar(const std::string& metodo, const std::string& caminho,
                               std::vector<RespostaRoteirizada> respostas) {
    std::lock_guard<std::mutex> t(m_);
    // Replaces what was left of an earlier script for the same method and path. An empty list
    // scripts nothing, so requests go on to the routes.
    roteiros_[{metodo, caminho}] = std::deque<RespostaRoteirizada>(respostas.begin(), respostas.end());
}

void ServidorHttps::responder(const std::string& metodo, const std::string& caminho, RespostaRoteirizada r) {
    roteirizar(metodo, caminho, {std::move(r)});
}

void ServidorHttps::liberar() {
    {
        std::lock_guard<std::mutex> t(m_);
        liberado_ = true;
    }
    cv_.notify_all();
}

std::vector<RequisicaoGravada> ServidorHttps::requisicoes() const {
    std::lock_guard<std::mutex> t(m_);
    // Returns a copy made under the lock, so the caller can read it while more requests arrive.
    return gravadas_;
}

bool ServidorHttps::aguardar_requisicoes(std::size_t n, std::chrono::milliseconds limite) const {
    std::unique_lock<std::mutex> t(m_);
    return cv_.wait_for(t, limite, [&] { return gravadas_.size() >= n; });
}

// Runs on httplib's threads, perhaps several at once. The request is recorded and its answer
// chosen under one lock, so scripted answers are handed out in the order of the recording.
void ServidorHttps::tratar(const httplib::Request& req, httplib::Response& res) {
    RequisicaoGravada g;
    g.metodo = req.method;
    g.caminho = req.path;
    // Taken from the raw target, still percent-encoded, because parametro() does the decoding.
    if (auto q = req.target.find('?'); q != std::string::npos) g.consulta = req.target.substr(q + 1);
    // httplib adds these four entries to the headers itself; they are left out so that the record
    // shows what the client sent.
    for (const auto& [n, v] : req.headers)
        if (n != "REMOTE_ADDR" && n != "REMOTE_PORT" && n != "LOCAL_ADDR" && n != "LOCAL_PORT") g.headers.emplace_back(n, v);
    g.corpo = req.body;
    g.porta_cliente = req.remote_port;
    if (req.ssl) {
        // The get0 call lends the certificate without adding a reference, so it is not freed.
        // Without one, both client fields stay empty.
        if (X509* c = SSL_get0_peer_certificate(req.ssl)) {
            g.sujeito_cliente = certificado::nome_rfc4514(X509_get_subject_name(c));
            g.cn_cliente = cn_do_sujeito(c);
        }
    }

    std::optional<RespostaRoteirizada> roteiro;
    Manipulador manipulador;
    {
        std::lock_guard<std::mutex> t(m_);
        gravadas_.push_back(g);
        auto it = roteiros_.find({req.method, req.path});
        if (it != roteiros_.end() && !it->second.empty()) {
            roteiro = it->second.front();
            // The last answer is never removed: a script of 503 then 200 answers 503 once and 200
            // from then on.
            if (it->second.size() > 1) it->second.pop_front();
        } else {
            for (const auto& r : rotas_)
                if (r.metodo == req.method && std::regex_match(req.path, r.padrao)) {
                    manipulador = r.m;
                    break;
                }
        }
    }
    // Wakes aguardar_requisicoes() before the answer is made, so a test can see a request arrive
    // even while its answer is held.
    cv_.notify_all();

    if (roteiro) {
        servir(*roteiro, res);
    } else if (manipulador) {
        // Called on a copy and without the lock, so a handler may itself call requisicoes() or add
        // routes without a deadlock.
        manipulador(req, res);
    } else {
        res.status = 404;
    }
}

void ServidorHttps::servir(const RespostaRoteirizada& r, httplib::Response& res) {
    // Once released, the held answer is sent like an ordinary one, with its own status, headers
    // and body.
    if (r.falha == RespostaRoteirizada::Falha::segurar) {
        std::unique_lock<std::mutex> t(m_);
        cv_.wait(t, [&] { return liberado_ || parando_; });
    }
    res.status = r.status;
    for (const auto& [n, v] : r.headers) res.set_header(n, v);
    std::string corpo = r.corpo;
    // Compressed before the failures below are applied, so a body cut short is cut in its
    // compressed bytes.
    if (r.codificacao == "gzip") corpo = gzip(corpo);
    if (r.codificacao == "deflate") corpo = deflate_zlib(corpo);
    if (!r.codificacao.empty()) res.set_header("Content-Encoding", r.codificacao);

    using Falha = RespostaRoteirizada::Falha;
    // The full length is announced at the start, so the client keeps waiting for the rest: 50
    // bytes at 100 ms take about 5 seconds. Returning false drops the connection.
    if (r.falha == Falha::gotejar) {
        // One byte at a time; the pause wakes early when the server stops.
        const std::size_t total = r.tamanho;
        const auto intervalo = r.intervalo;
        res.set_content_provider(total, r.content_type, [this, intervalo](std::size_t, std::size_t, httplib::DataSink& sink) {
            {
                std::unique_lock<std::mutex> t(m_);
                if (cv_.wait_for(t, intervalo, [&] { return parando_; })) return false;
            }
            return sink.write("x", 1);
        });
        return;
    }
    if (r.falha == Falha::corpo_grande) {
        const std::size_t total = r.tamanho;
        res.set_content_provider(total, r.content_type, [total](std::size_t deslocamento, std::size_t, httplib::DataSink& sink) {
            static const std::string bloco(64 * 1024, 'x');
            // One static block serves every piece, and the last piece is shortened: 100000 bytes
            // go out as 65536 and then 34464.
            return sink.write(bloco.data(), std::min(bloco.size(), total - deslocamento));
        });
        return;
    }
    if (r.falha == Falha::bomba_gzip) {
        // httplib calls the provider after this function has returned, so the lambda shares
        // ownership of the bytes; a reference to a local would dangle.
        auto dados = std::make_shared<std::string>(bomba_gzip(r.tamanho));
        res.set_header("Content-Encoding", "gzip");
        res.set_content_provider(dados->size(), r.content_type,
                                 [dados](std::size_t deslocamento, std::size_t, httplib::DataSink& sink) {
                                     return sink.write(dados->data() + deslocamento, dados->size() - deslocamento);
                                 });
        return;
    }
    if (r.falha == Falha::cortar_em_partes) {
        auto dados = std::make_shared<std::string>(corpo.substr(0, corpo.size() / 2));
        res.set_chunked_content_provider(r.content_type, [dados](std::size_t, httplib::DataSink& sink) {
            sink.write(dados->data(), dados->size());
            return false;  // drops the connection before the last chunk
        });
        return;
    }

    const bool cortar = r.falha == Falha::fechar_no_meio;
    if (cortar || !r.codificacao.empty()) {
        // A content provider: sent as it is (never compressed again), and
        // able to stop half-way, which drops the connection.
        auto dados = std::make_shared<std::string>(std::move(corpo));
        // Announces 100 bytes more than will come: a 20-byte body is declared as 120, so the
        // client can tell that the connection ended too early.
        const std::size_t total = cortar ? dados->size() + 100 : dados->size();
        res.set_content_provider(total, r.content_type,
                                 [dados, cortar](std::size_t deslocamento, std::size_t, httplib::DataSink& sink) {
                                     if (deslocamento < dados->size())
                                         sink.write(dados->data() + deslocamento, dados->size() - deslocamento);
                                     return !cortar;
                                 });
    } else {
        res.set_content(corpo, r.content_type);
    }
}

// ---- ServidorBruto --------------------------------------------------------

ServidorBruto::ServidorBruto(Modo modo, const PkiTeste& pki) : modo_(modo) {
    escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (escuta_ < 0 || ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(escuta_, 16) != 0)
        throw std::runtime_error("servidor bruto: não abriu porta");
    socklen_t n = sizeof a;
    ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n);
    porta_ = ntohs(a.sin_port);
    // The destructor writes to this pipe to wake the loop, which otherwise waits in poll without a
    // time limit.
    if (::pipe2(pipe_, O_CLOEXEC) != 0) throw std::runtime_error("servidor bruto: pipe");
    if (modo_ == Modo::tls_e_fechar) {
        ctx_.reset(SSL_CTX_new(TLS_server_method()));
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_.get(), pki.servidor_cert_pem.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_.get(), pki.servidor_chave_pem.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("servidor bruto: certificado");
    }
    // Started last, because the loop uses the socket, the pipe and the TLS context as soon as it
    // runs.
    t_ = std::thread([this] { laco(); });
}

ServidorBruto::~ServidorBruto() {
    char c = 'x';
    [[maybe_unused]] auto r = ::write(pipe_[1], &c, 1);
    // Joined before the descriptors are closed, since the loop still polls them and adds to
    // abertas_ without a lock.
    if (t_.joinable()) t_.join();
    for (int s : abertas_) ::close(s);
    ::close(escuta_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

std::string ServidorBruto::base() const { return "https://127.0.0.1:" + std::to_string(porta_); }

void ServidorBruto::laco() {
    for (;;) {
        pollfd fds[2] = {{escuta_, POLLIN, 0}, {pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // The stop signal is checked before the listening socket, so a connection that arrives at
        // the same moment is not taken.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int s = ::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        // Counted on acceptance, so a client whose TLS handshake then fails is counted too.
        ++aceitas_;
        switch (modo_) {
            case Modo::calar:
                abertas_.push_back(s);  // held open, silent, until the server goes
                break;
            case Modo::fechar:
                ::close(s);
                break;
            case Modo::tls_e_fechar: {
                SSL* ssl = SSL_new(ctx_.get());
                SSL_set_fd(ssl, s);
                if (SSL_accept(ssl) == 1) {
                    pollfd p{s, POLLIN, 0};
                    // Waits up to 5 seconds for the request, so that the close normally comes
                    // after the client has sent it and is expecting an answer.
                    if (::poll(&p, 1, 5000) > 0) {
                        char buf[4096];
                        SSL_read(ssl, buf, sizeof buf);
                    }
                }
                // Freed without SSL_shutdown, so no closing alert is sent and the client sees the
                // connection break off.
                SSL_free(ssl);
                ::close(s);
                // OpenSSL's error queue belongs to the thread; clearing it keeps a failed
                // handshake from affecting the next connection.
                ERR_clear_error();
                break;
            }
        }
    }
}

// The port is chosen on the first call and later calls return the same one. Keeping the socket
// bound stops the system from giving the number to another listener.
int porta_fechada() {
    // Bind an ephemeral port without listening on it: connecting is refused.
    static int guardado = [] {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        return static_cast<int>(ntohs(a.sin_port));  // the socket stays bound for the process's life
    }();
    return guardado;
}

// ---- AmbienteTls ----------------------------------------------------------

AmbienteTls::AmbienteTls(const PkiTeste& pki) {
    const std::pair<const char*, std::string> valores[] = {
        {"DORVALEN_CA_BUNDLE", pki.ca_pem.string()},
        {"NO_PROXY", "127.0.0.1,localhost"},
        {"no_proxy", "127.0.0.1,localhost"},
    };
    for (const auto& [nome, valor] : valores) {
        const char* v = std::getenv(nome);
        // Copied at once, because setenv may invalidate the pointer from getenv. nullopt marks a
        // variable that was not set, which the destructor must unset and not leave empty.
        antes_.emplace_back(nome, v ? std::optional<std::string>(v) : std::nullopt);
        ::setenv(nome, valor.c_str(), 1);
    }
}

// Puts back what the constructor found, so nested objects must end in reverse order. Changing the
// environment while another thread reads it is not thread-safe, so no such thread should be
// running at either end.
AmbienteTls::~AmbienteTls() {
    for (const auto& [nome, valor] : antes_) {
        if (valor)
            ::setenv(nome.c_str(), valor->c_str(), 1);
        else
            ::unsetenv(nome.c_str());
    }
}

}  // namespace dorvalen::fakes
