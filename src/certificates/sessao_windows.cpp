/*
 * Carries out HTTPS exchanges through WinHTTP with a client certificate from the Windows store.
 * The constructor looks up the certificate context and builds the key on it; both share one core,
 * NucleoWindows, with the WinHTTP handles. request() splits the address, merges the headers and
 * takes the core's lock, and _executar then opens a request on a cached connection, attaches the
 * certificate, sends, and reads status, headers and body in that order. The WinHTTP session and
 * the connections are opened on first use and stay in the core until it is closed or destroyed.
 * Failures of the exchange leave as ErroConexaoWindows, with a cause derived from the Windows code
 * and the phase it happened in.
 */
#include "certificates/sessao_windows.hpp"
#include "certificates/sessao_windows_interno.hpp"

#include <climits>
#include <cmath>

#include "certificates/erros_curl.hpp"
#include "certificates/loja_windows.hpp"
#include "certificates/loja_windows_interno.hpp"
#include "base/texto.hpp"
#include "config/ajustes.hpp"
#include "certificates/tabela_windows_interno.hpp"

namespace certificado {

namespace {

constexpr const char* AGENTE = "Dorvalen/1.0";


// Closes the request handle on every way out.
struct PedidoAberto {
    const TabelaWindows& w;
    win::HINTERNET h = nullptr;
    ~PedidoAberto() {
        // The handle stays null when WinHttpOpenRequest fails, and then there is nothing to close.
        if (h) w.wh.WinHttpCloseHandle(h);
    }
};

}  // namespace

Causa _causa_windows(win::DWORD codigo, FaseWindows fase) noexcept {
    switch (codigo) {
        case win::ERROR_WINHTTP_NAME_NOT_RESOLVED: return Causa::nome_nao_resolvido;
        case win::ERROR_WINHTTP_CANNOT_CONNECT: return Causa::conexao_recusada;
        // Sending includes connecting, so a timeout there counts against the connection; in both
        // later phases the server was already reached and only its data was late.
        case win::ERROR_WINHTTP_TIMEOUT: return fase == FaseWindows::envio ? Causa::tempo_conexao : Causa::tempo_leitura;
        case win::ERROR_WINHTTP_CONNECTION_ERROR:
            return fase == FaseWindows::leitura ? Causa::resposta_cortada : Causa::conexao_interrompida;
        case win::ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return Causa::conexao_interrompida;
        case win::ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return Causa::certificado_recusado;
        case win::ERROR_WINHTTP_SECURE_FAILURE: return Causa::certificado_empresa;
        case win::ERROR_NOT_ENOUGH_MEMORY: return Causa::resposta_grande;
        default: return Causa::conexao;
    }
}

namespace {

// Used where the phase is known, so the cause can be worked out here; an ErroWindows thrown
// directly is wrapped later by request() with the general cause.
[[noreturn]] void falhar(const ErroWindows& e, FaseWindows fase) {
    throw ErroConexaoWindows(e, _causa_windows(e.codigo_windows(), fase));
}

}  // namespace

// ---- the shared core -------------------------------------------------------

void NucleoWindows::fechar_conexoes() {
    // Without a table no handle can have been opened, as when loading the libraries failed in the
    // constructor.
    if (!_w) return;
    // Connections are children of the WinHTTP session, so they are closed before it. Clearing the
    // list and nulling _sess makes a second call do nothing, which matters because close() and the
    // destructor may both come here.
    for (auto& [chave, h] : _conns) _w->wh.WinHttpCloseHandle(h);
    _conns.clear();
    if (_sess) {
        _w->wh.WinHttpCloseHandle(_sess);
        _sess = nullptr;
    }
}

void NucleoWindows::liberar_contexto() {
    if (_w && _p) {
        _w->c32.CertFreeCertificateContext(_p);
        _p = nullptr;
    }
}

// Runs when the last of the session and its key lets go of the core. Nothing may escape a
// destructor, so errors are swallowed.
NucleoWindows::~NucleoWindows() {
    try {
        fechar_conexoes();
        liberar_contexto();
    } catch (...) {
    }
}

// ---- the address -------------------------------------------------------------

PartesUrl _dividir_url(const std::string& url) {
    PartesUrl p;
    std::string resto = url;
    // scheme ":" — a letter, then letters, digits, "+", "-", "."
    std::size_t dois = resto.find(':');
    // Only a leading letter can start a scheme, so a colon inside a path such as "/a:b" is left
    // alone. "host:80" does read as scheme "host", which request() then refuses because it is not
    // https.
    if (dois != std::string::npos && dois > 0 && std::isalpha(static_cast<unsigned char>(resto[0]))) {
        bool valido = true;
        for (std::size_t i = 1; i < dois; ++i) {
            char c = resto[i];
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') valido = false;
        }
        if (valido) {
            p.esquema = dorvalen::texto::minusculas_ascii(resto.substr(0, dois));
            resto = resto.substr(dois + 1);
        }
    }
    if (std::size_t f = resto.find('#'); f != std::string::npos) resto.resize(f);  // the fragment is dropped
    if (resto.rfind("//", 0) == 0) {
        // The search starts after the two slashes and also stops at "?", so "//h?x=1" gives host
        // "h", an empty path and query "x=1"; request() turns that into "/?x=1".
        std::size_t fim = resto.find_first_of("/?", 2);
        std::string autoridade = resto.substr(2, fim == std::string::npos ? std::string::npos : fim - 2);
        resto = fim == std::string::npos ? "" : resto.substr(fim);
        if (std::size_t a = autoridade.rfind('@'); a != std::string::npos) autoridade = autoridade.substr(a + 1);
        std::string porta;
        // A bracketed IPv6 host has colons of its own, so it is handled before the branch that
        // takes the last colon as the start of the port.
        if (!autoridade.empty() && autoridade[0] == '[') {
            std::size_t fecha = autoridade.find(']');
            p.host = autoridade.substr(1, fecha == std::string::npos ? std::string::npos : fecha - 1);
            if (fecha != std::string::npos && fecha + 1 < autoridade.size() && autoridade[fecha + 1] == ':')
                porta = autoridade.substr(fecha + 2);
        } else if (std::size_t c = autoridade.rfind(':'); c != std::string::npos) {
            p.host = autoridade.substr(0, c);
            porta = autoridade.substr(c + 1);
        } else {
            p.host = autoridade;
        }
        p.host = dorvalen::texto::minusculas_ascii(p.host);
        // "h:" with nothing after the colon leaves the port unset, the same as no colon at all.
        if (!porta.empty()) {
            // At most five digits keeps std::stoi from overflowing, and it runs only once all
            // characters are known to be digits: "70000" passes this test and is refused for
            // exceeding 65535, "8a" is refused without being converted.
            bool digitos = porta.size() <= 5;
            for (char c : porta) digitos = digitos && c >= '0' && c <= '9';
            if (!digitos || std::stoi(porta) > 65535) throw ErroValor("Porta inválida no endereço: " + porta);
            p.porta = std::stoi(porta);
        }
    }
    std::size_t q = resto.find('?');
    p.caminho = resto.substr(0, q);
    if (q != std::string::npos) p.consulta = resto.substr(q + 1);
    return p;
}

int _milissegundos(const Limite& timeout) {
    double segundos = timeout.ler;
    // Written as a negated comparison so that NaN also falls back to 60 seconds.
    if (!(segundos > 0)) segundos = 60;
    const double ms = std::trunc(segundos * 1000);
    // Converting a double that does not fit an int is undefined, so large limits are capped first.
    // A limit of 2.5 gives 2500, and 1e10 gives INT_MAX.
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// ---- the session -----------------------------------------------------------

SessaoWindows::SessaoWindows(const std::optional<std::string>& thumb) : n_(std::make_shared<NucleoWindows>()) {
    n_->_w = &_win();
    auto [ctx, der] = _abrir_contexto(thumb);
    // From this line the core frees the context even if the constructor throws further down,
    // because n_ is already built and is destroyed with the other members.
    n_->_p = ctx;  // owned from here on (freed by close or by the core)
    const auto* d = reinterpret_cast<const unsigned char*>(der.data());
    cert_.reset(d2i_X509(nullptr, &d, static_cast<long>(der.size())));
    if (!cert_) throw ErroValor("O certificado do Windows não pôde ser lido (codificação DER inválida).");
    // The key receives the core as well as the context, so a caller who keeps only the key still
    // holds the context it signs with.
    chave_ = std::make_shared<ChaveWindows>(ctx, n_);
    thumb_ = sha1_hex(der);
}

// With a count of 1 nobody else holds the key and everything is released now. Otherwise only this
// session's references go, and the core's destructor does the work when the key is dropped.
SessaoWindows::~SessaoWindows() {
    // A key handed out (chave_cert) keeps everything alive until it goes.
    if (chave_.use_count() > 1) return;
    try {
        close();
    } catch (...) {
    }
}

// The key is closed before the certificate context it was built on is freed. A request made after
// this finds no context and fails in _executar.
void SessaoWindows::close() {
    n_->fechar_conexoes();
    if (chave_) chave_->fechar();
    n_->liberar_contexto();
}

Resposta SessaoWindows::request(const std::string& metodo, const std::string& url,
                                const std::optional<std::string>& data, const Cabecalhos& call_headers,
                                Limite timeout) {
    PartesUrl partes = _dividir_url(url);
    if (partes.esquema != "https") throw ErroConexao("Somente https é suportado com certificado do Windows.");
    std::string caminho = partes.caminho.empty() ? "/" : partes.caminho;
    if (!partes.consulta.empty()) caminho += "?" + partes.consulta;

    // Call headers over the session's, names compared exactly.
    std::vector<std::pair<std::string, std::string>> hdr = headers.pares();
    // A call header replaces the session's value in place, or is added at the end. As names are
    // compared exactly, "accept" does not replace "Accept" and both are sent.
    for (const auto& par : call_headers) {
        // A named pair, not a structured binding: clang 14 (the fuzz build) cannot capture those.
        const auto& [nome, valor] = par;
        auto it = std::find_if(hdr.begin(), hdr.end(), [&](const auto& p) { return p.first == par.first; });
        if (it != hdr.end()) it->second = valor;
        else hdr.emplace_back(nome, valor);
    }
    const std::string corpo = data.value_or("");
    const int t = _milissegundos(timeout);
    // An absent port and an explicit port 0 both mean 443.
    const int porta = partes.porta.value_or(0) == 0 ? 443 : *partes.porta;

    // Held for the whole exchange, because the lists of handles in the core are read and changed
    // along the way. The address is checked before this, so a bad one fails without waiting for
    // another request.
    std::lock_guard<std::mutex> trava(n_->_lock);
    try {
        return _executar(metodo, partes.host, porta, caminho, hdr, corpo, t, url);
    } catch (const ErroWindows& e) {
        // Catches failures thrown without a phase, such as those of _sessao() and _conexao(). An
        // ErroConexaoWindows is not an ErroWindows, so it passes by with its more exact cause.
        throw ErroConexaoWindows(e);
    }
}

win::HINTERNET SessaoWindows::_sessao() {
    if (n_->_sess) return n_->_sess;
    const TabelaWindows& w = *n_->_w;
    const std::u16string agente = win::para_utf16(AGENTE);
    win::HINTERNET h =
        w.wh.WinHttpOpen(agente.c_str(), win::WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, nullptr, nullptr, 0);
    // Older Windows releases refuse the automatic proxy mode, so the default proxy setting is
    // tried before giving up.
    if (!h) h = w.wh.WinHttpOpen(agente.c_str(), win::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    if (!h) throw _erro("WinHttpOpen falhou");
    win::DWORD protocolos = win::WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | win::WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    // A system that does not know TLS 1.3 rejects the whole mask, not just the unknown bit, so TLS
    // 1.2 is then set alone.
    if (!w.wh.WinHttpSetOption(h, win::WINHTTP_OPTION_SECURE_PROTOCOLS, &protocolos, sizeof protocolos)) {
        protocolos = win::WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        w.wh.WinHttpSetOption(h, win::WINHTTP_OPTION_SECURE_PROTOCOLS, &protocolos, sizeof protocolos);
    }
    win::DWORD descompressao = win::WINHTTP_DECOMPRESSION_FLAG_GZIP | win::WINHTTP_DECOMPRESSION_FLAG_DEFLATE;
    w.wh.WinHttpSetOption(h, win::WINHTTP_OPTION_DECOMPRESSION, &descompressao, sizeof descompressao);
    n_->_sess = h;
    return h;
}

// Host and port together identify a connection. The host arrives in lower case from _dividir_url,
// so different spellings of one name share a handle. WinHttpConnect itself does not contact the
// server; network failures appear when the request is sent.
win::HINTERNET SessaoWindows::_conexao(const std::string& host, int porta) {
    for (const auto& [chave, h] : n_->_conns)
        if (chave.first == host && chave.second == porta) return h;
    win::HINTERNET s = _sessao();
    const std::u16string h16 = win::para_utf16(host);
    win::HINTERNET h = n_->_w->wh.WinHttpConnect(s, h16.c_str(), static_cast<win::WORD>(porta), 0);
    if (!h) throw _erro("Não foi possível conectar a " + host);
    n_->_conns.push_back({{host, porta}, h});
    return h;
}

Resposta SessaoWindows::_executar(const std::string& metodo, const std::string& host, int porta,
                                  const std::string& caminho,
                                  const std::vector<std::pair<std::string, std::string>>& hdr,
                                  const std::string& corpo, int t, const std::string& url) {
    const TabelaWindows& w = *n_->_w;
    win::HINTERNET con = _conexao(host, porta);
    const std::u16string verbo = win::para_utf16(metodo), objeto = win::para_utf16(caminho);
    // Declared before the handle is opened, so each throw below closes the request.
    PedidoAberto req{w};
    req.h = w.wh.WinHttpOpenRequest(con, verbo.c_str(), objeto.c_str(), nullptr, nullptr, nullptr,
                                    win::WINHTTP_FLAG_SECURE);
    if (!req.h) throw _erro("WinHttpOpenRequest falhou");
    // The four limits are for resolving, connecting, sending and receiving. Each gets the full t,
    // so a call can take longer than t in total.
    w.wh.WinHttpSetTimeouts(req.h, t, t, t, t);
    // The certificate must be set before sending, since the TLS handshake happens there. The null
    // test comes first and covers a session that was already closed.
    if (!n_->_p || !w.wh.WinHttpSetOption(req.h, win::WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
                                          const_cast<win::CERT_CONTEXT*>(n_->_p), sizeof(win::CERT_CONTEXT)))
        throw ErroConexaoWindows(_erro("Não foi possível usar o certificado na conexão"), Causa::certificado_empresa);

    std::string txt;
    for (const auto& [nome, valor] : hdr) txt += nome + ": " + valor + "\r\n";
    const std::u16string txt_hdr = win::para_utf16(txt);
    // WinHTTP takes a non-const pointer and may use the data until the response is received, so
    // this copy has to outlive the send call.
    std::string buffer = corpo;
    // The same size is given as the data passed now and as the total, so the whole body goes out
    // in this call and no separate write follows.
    if (!w.wh.WinHttpSendRequest(req.h, txt_hdr.c_str(), win::HEADERS_ZERO_TERMINATED,
                                 corpo.empty() ? nullptr : buffer.data(), static_cast<win::DWORD>(corpo.size()),
                                 static_cast<win::DWORD>(corpo.size()), 0)) {
        // Read before anything else, because later Windows calls can overwrite the last error.
        const win::DWORD e = w.ultimo_erro();
        if (e == win::ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED)
            falhar(ErroWindows("O servidor pediu o certificado e ele não foi aceito (12044).", e), FaseWindows::envio);
        if (e == win::ERROR_WINHTTP_SECURE_FAILURE)
            falhar(ErroWindows("Falha de segurança na conexão (12175) — PIN cancelado, token desconectado ou "
                               "certificado sem permissão de uso.",
                               e),
                   FaseWindows::envio);
        falhar(ErroWindows("Falha ao enviar a requisição (código " + std::to_string(e) + ")", e), FaseWindows::envio);
    }
    if (!w.wh.WinHttpReceiveResponse(req.h, nullptr)) falhar(_erro("Sem resposta do servidor"), FaseWindows::recepcao);

    // A reply without a readable status is no reply: never pass it on as a success.
    win::DWORD status = 0, tam = sizeof status;
    if (!w.wh.WinHttpQueryHeaders(req.h, win::WINHTTP_QUERY_STATUS_CODE | win::WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                                  &status, &tam, nullptr) ||
        status == 0)
        falhar(_erro("Sem resposta do servidor"), FaseWindows::recepcao);

    std::vector<Cabecalhos::Par> pares;
    win::DWORD tam_hdr = 0;
    // This first call passes no buffer and only fetches the needed size in bytes; its failure is
    // expected, so the result is not tested.
    w.wh.WinHttpQueryHeaders(req.h, win::WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr, &tam_hdr, nullptr);
    if (tam_hdr != 0) {
        // The size is in bytes and a UTF-16 unit takes two, with one unit added for a terminator:
        // 200 bytes give a buffer of 101 units.
        std::u16string buf(tam_hdr / 2 + 1, u'\0');
        if (w.wh.WinHttpQueryHeaders(req.h, win::WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, buf.data(), &tam_hdr,
                                     nullptr)) {
            const std::string bruto = win::de_utf16(buf.c_str());
            std::size_t i = bruto.find("\r\n");  // the status line is no header
            // At each turn i stands on the line break before the next header. After "HTTP/1.1 200
            // OK", the line "A: 1" gives the pair "A" and "1"; the empty closing lines have no
            // colon and are skipped.
            while (i != std::string::npos) {
                i += 2;
                std::size_t f = bruto.find("\r\n", i);
                std::string linha = bruto.substr(i, f == std::string::npos ? std::string::npos : f - i);
                if (std::size_t c = linha.find(':'); c != std::string::npos) {
                    std::string nome = dorvalen::texto::strip(linha.substr(0, c));
                    std::string valor = dorvalen::texto::strip(linha.substr(c + 1));
                    auto it = std::find_if(pares.begin(), pares.end(), [&](const auto& p) { return p.first == nome; });
                    // A repeated name keeps its first position but takes the last value.
                    if (it != pares.end()) it->second = valor;
                    else pares.emplace_back(std::move(nome), std::move(valor));
                }
                i = f;
            }
        }
    }

    // The body, counted against the answer's byte limit as it arrives.
    const std::uint64_t limite = ajustes::limite_resposta();
    std::string conteudo;
    for (;;) {
        win::DWORD n = 0;
        if (!w.wh.WinHttpQueryDataAvailable(req.h, &n)) falhar(_erro("Falha ao ler a resposta"), FaseWindows::leitura);
        // Zero bytes available marks the end of the body.
        if (n == 0) break;
        std::string pedaco(n, '\0');
        win::DWORD lidos = 0;
        if (!w.wh.WinHttpReadData(req.h, pedaco.data(), n, &lidos))
            falhar(_erro("Falha ao ler a resposta"), FaseWindows::leitura);
        // A read may return fewer bytes than were announced, so only the bytes actually read are
        // appended.
        conteudo.append(pedaco.data(), lidos);
        // Tested after each piece, so memory can exceed the limit by one piece at most. A body of
        // exactly the limit is accepted; one byte more throws.
        if (conteudo.size() > limite) lancar_resposta_grande(host + ":" + std::to_string(porta), limite);
    }
    return Resposta(static_cast<int>(status), Cabecalhos(pares), std::move(conteudo), url);
}

// The constructor looks the certificate up at once, so a missing one is reported here and not at
// the first request.
std::unique_ptr<SessaoCertificado> abrir_sessao_windows(const std::optional<std::string>& thumb) {
    return std::make_unique<SessaoWindows>(thumb);
}

}  // namespace certificado
