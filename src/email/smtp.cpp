/*
 * Opens an SMTP account, logs in and sends messages through it, and turns failures into Portuguese
 * text. Control runs from testar_smtp to _conectar, which validates the record and lets _abrir
 * build a ConexaoSmtp and walk it through greeting, EHLO, optional STARTTLS with a second EHLO,
 * and optional login; enviar and quit then work on the open connection. Commands go out through
 * comando and replies come back through resposta, while the shared estado_ and extensoes_ decide
 * which step may follow and what the server can do. Transport failures travel as FalhaEmail, gain
 * their stage in _abrir as FalhaSmtp, and are worded by _traduz_erro.
 */
#include "email/smtp.hpp"
#include "email/smtp_costura.hpp"
#include "email/smtp_interno.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include "base/afirmacao.hpp"
#include "base/texto.hpp"

namespace envio_contador {

namespace tx = dorvalen::texto;
using configuracao::SegurancaSmtp;
using transporte_email::Conexao;

namespace {

// Longest reply line accepted, as common clients do, and the most lines of
// one reply (an EHLO reply holds a dozen or two).
constexpr std::size_t MAX_LINHA = 8192;
constexpr int MAX_LINHAS = 100;

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
// pass the comparison. An empty string counts as ASCII.
bool ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Decodes one code point at a time, with utf8_proximo moving i forward, so that Unicode spaces of
// several bytes are dropped whole. What is kept is copied as its original bytes: "abcd efgh" gives
// "abcdefgh".
std::string sem_espacos(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t ini = i;
        const char32_t c = tx::utf8_proximo(s, i);
        if (!tx::eh_espaco(c)) out.append(s, ini, i - ini);
    }
    return out;
}

std::string codigo_texto(int codigo, const std::string& texto) { return std::to_string(codigo) + " " + texto; }

}  // namespace

// One instance for the whole process, created at the first call. It is handed out by reference, so
// a change made through it reaches the connections opened afterwards: _abrir reads tempo and
// _conectar reads porta_alternativa at the time of use.
OpcoesConexao& opcoes_conexao() {
    static OpcoesConexao o;
    return o;
}

// A vector of pairs rather than a map, because a map would sort the labels and lose the listing
// order. The last entry leaves the host empty for the user to fill in.
const std::vector<std::pair<std::string, Preset>>& PRESETS() {
    static const std::vector<std::pair<std::string, Preset>> p{
        {"Gmail", {"smtp.gmail.com", 587, SegurancaSmtp::starttls}},
        {"Outlook/Hotmail", {"smtp-mail.outlook.com", 587, SegurancaSmtp::starttls}},
        {"Locaweb", {"email-ssl.com.br", 465, SegurancaSmtp::ssl}},
        {"Outro", {"", 587, SegurancaSmtp::starttls}},
    };
    return p;
}

// ---- the conversation ---------------------------------------------------------

ConexaoSmtp::ConexaoSmtp(const std::string& host, long long porta, bool ssl, std::chrono::milliseconds tempo)
    : host_(host) {
    con_ = Conexao::conectar(host, porta, tempo, true);
    // With implicit TLS the server speaks first, but only inside the encrypted channel, so the
    // handshake has to come before the greeting is read. With STARTTLS the greeting arrives in
    // clear and the handshake is left to starttls().
    if (ssl) {
        con_.etapa("o início da conexão segura (TLS)");
        con_.iniciar_tls(host);
    }
    con_.etapa("a saudação do servidor");
    const auto [codigo, texto] = resposta();
    // Any code but 220 means the server does not take the session. Throwing here means that no
    // object comes into being, so the caller has nothing to close.
    if (codigo != 220) {
        con_.fechar();
        throw FalhaEmail(TipoFalha::smtp, codigo_texto(codigo, texto));
    }
}

// Closes before throwing, so whoever catches the failure already sees the stage encerrada. It does
// not return, though its declaration does not tell the compiler so.
void ConexaoSmtp::desconectar_e_falhar(TipoFalha tipo, const std::string& detalhe) {
    close();
    throw FalhaEmail(tipo, detalhe);
}

void ConexaoSmtp::reiniciar() {
    DORVALEN_ASSERT((em(Estado::pronta) || em(Estado::envelope) || em(Estado::dados)) &&
                    "RSET only once the account part is over");
    // The code of the RSET reply is not looked at: once a reply has been read, the stage is
    // pronta. If the exchange itself fails, pedir throws first, and that failure reaches the
    // caller instead of the refusal that led here.
    pedir("RSET", "a resposta ao RSET");
    estado_ = Estado::pronta;
}

// Sends one line and adds the CRLF itself, so callers pass it bare. On a closed connection it
// throws desconectado without writing, which is what a later enviar or quit meets.
void ConexaoSmtp::comando(const std::string& linha) {
    if (!con_.aberta()) throw FalhaEmail(TipoFalha::desconectado, "please run connect() first");
    try {
        con_.escrever(linha + "\r\n");
    } catch (const FalhaEmail& e) {
        // A step that ran out of its time keeps its own type, since _traduz_erro_base words it
        // differently. Other write failures close the connection and become desconectado, a type
        // that _conectar may answer with a second try.
        if (e.tipo == TipoFalha::prazo_esgotado) throw;
        desconectar_e_falhar(TipoFalha::desconectado, "Server not connected");
    }
}

// The code of the last line stands for the whole reply. "250-mail.example" followed by "250 SIZE
// 1000" gives 250 and the text "mail.example", line feed, "SIZE 1000".
std::pair<int, std::string> _ler_resposta_smtp(const std::function<std::string()>& proxima_linha) {
    int codigo = -1;
    std::string texto;
    for (int lidas = 0;; ++lidas) {
        // Tested before the next line is fetched: a reply of exactly 100 lines is accepted, and
        // one whose hundredth line still announces more fails without reading further.
        if (lidas == MAX_LINHAS)
            throw FalhaEmail(TipoFalha::smtp, "o servidor mandou uma resposta de mais de " + std::to_string(MAX_LINHAS) +
                                                  " linhas");
        const std::string linha = proxima_linha();
        // The fourth character alone tells whether more follows. A bare "250" has none, so it ends
        // the reply with an empty text.
        const bool ha_mais = linha.size() > 3 && linha[3] == '-';
        if (!texto.empty()) texto += "\n";
        texto += tx::strip(linha.size() > 4 ? linha.substr(4) : "");
        const std::string c = linha.substr(0, 3);
        // std::stoi runs only on exactly three digits, so it cannot throw here. A short or garbled
        // line gives -1, which matches none of the codes the callers accept and so counts as a
        // refusal.
        codigo = (c.size() == 3 && std::all_of(c.begin(), c.end(), [](char d) { return d >= '0' && d <= '9'; }))
                     ? std::stoi(c)
                     : -1;
        if (!ha_mais) break;
    }
    return {codigo, texto};
}

// Takes the text built by _ler_resposta_smtp, one line per reply line. The first is the server's
// greeting and is skipped; from the rest, "SIZE 1000" becomes "size" with "1000", and "STARTTLS"
// becomes "starttls" with an empty parameter.
std::map<std::string, std::string> _extensoes_ehlo(const std::string& texto) {
    std::map<std::string, std::string> extensoes;
    std::size_t ini = 0;
    bool primeira = true;
    while (ini <= texto.size()) {
        std::size_t fim = texto.find('\n', ini);
        if (fim == std::string::npos) fim = texto.size();
        const std::string linha = texto.substr(ini, fim - ini);
        ini = fim + 1;
        if (primeira) {
            primeira = false;
            continue;
        }
        // The "=" is a separator too, for servers that announce "AUTH=LOGIN" in the older form.
        // Without a separator, corte is npos and the whole line is the keyword.
        std::size_t corte = linha.find_first_of(" =");
        std::string chave = tx::minusculas_ascii(linha.substr(0, corte));
        std::string param = corte == std::string::npos ? "" : tx::strip(linha.substr(corte + 1));
        // Servers may list AUTH twice, once in each form, so the mechanisms are joined: "AUTH
        // PLAIN" and then "AUTH=LOGIN" give "PLAIN LOGIN". For other keywords the last line wins.
        if (chave == "auth" && extensoes.count("auth")) param = extensoes["auth"] + " " + param;
        extensoes[chave] = param;
        if (fim == texto.size()) break;
    }
    return extensoes;
}

// Reads one whole reply, pulling lines through proxima_linha. When the reply is too long the
// connection is closed, because the unread rest would otherwise be taken for the answer to the
// next command.
std::pair<int, std::string> ConexaoSmtp::resposta() {
    try {
        return _ler_resposta_smtp([this] { return proxima_linha(); });
    } catch (const FalhaEmail& e) {
        // A reply past its bounds: the rest of it is never read.
        if (e.tipo == TipoFalha::smtp) desconectar_e_falhar(e.tipo, e.what());
        throw;
    }
}

// Translates what the transport reports into what the dialogue reports: a line over MAX_LINHA
// stays an smtp failure, while an ended or broken connection becomes desconectado. Each of these
// closes the connection first; an expired limit passes through unchanged.
std::string ConexaoSmtp::proxima_linha() {
    try {
        return con_.ler_linha(MAX_LINHA);
    } catch (const FalhaEmail& e) {
        if (e.tipo == TipoFalha::prazo_esgotado) throw;
        if (e.tipo == TipoFalha::smtp) desconectar_e_falhar(TipoFalha::smtp, "500 Line too long.");
        if (e.tipo == TipoFalha::fim_de_dados) desconectar_e_falhar(TipoFalha::desconectado, "Connection unexpectedly closed");
        desconectar_e_falhar(TipoFalha::desconectado, std::string("Connection unexpectedly closed: ") + e.what());
        // Not reached, since desconectar_e_falhar throws; it stands for the compiler, which cannot
        // tell that this path returns no value.
        throw;
    }
}

std::pair<int, std::string> ConexaoSmtp::pedir(const std::string& linha) {
    comando(linha);
    return resposta();
}

// The step is named before the command is written, so the writing and the wait for the reply both
// belong to it. The overload without a name stays in the current step, which login needs for its
// several exchanges.
std::pair<int, std::string> ConexaoSmtp::pedir(const std::string& linha, const char* etapa) {
    con_.etapa(etapa);
    return pedir(linha);
}

std::pair<int, std::string> ConexaoSmtp::ehlo() {
    DORVALEN_ASSERT((em(Estado::saudada) || em(Estado::protegida)) && "EHLO after the greeting, again after STARTTLS");
    auto r = pedir(std::string("EHLO ") + EHLO, "a resposta ao EHLO");
    // Cleared before the reply is judged, so a refused EHLO cannot leave an earlier list in place.
    extensoes_.clear();
    // Refused, it still took its turn: what needs an extension finds none.
    estado_ = Estado::apresentada;
    // A refusal is returned, not thrown. _abrir goes on regardless, and a later starttls() or
    // login() then fails with nao_suportado because no extension is recorded.
    if (r.first != 250) return r;
    extensoes_ = _extensoes_ehlo(r.second);
    return r;
}

void ConexaoSmtp::starttls() {
    DORVALEN_ASSERT(em(Estado::apresentada) && !con_.seguro() && "STARTTLS once, after EHLO, on a plain connection");
    if (!tem_extensao("starttls")) throw FalhaEmail(TipoFalha::nao_suportado, "STARTTLS extension not supported by server.");
    const auto [codigo, texto] = pedir("STARTTLS", "a resposta ao STARTTLS");
    // A refusal throws before any handshake, with the connection still in clear; there is no
    // fallback to an unencrypted login. _abrir closes the connection when it catches this.
    if (codigo != 220) throw FalhaEmail(TipoFalha::smtp, codigo_texto(codigo, texto));
    con_.etapa("o início da conexão segura (TLS)");
    con_.iniciar_tls(host_);
    // What was announced in clear does not count inside TLS, and servers often offer AUTH only
    // there. The stage protegida makes the caller run ehlo() again, since login() asserts
    // apresentada.
    extensoes_.clear();
    DORVALEN_ASSERT(con_.seguro());
    estado_ = Estado::protegida;
}

// Tries PLAIN and then LOGIN, skipping what the server did not offer, and returns at the first
// success. Failing leaves the stage at apresentada, and the connection open unless the exchange
// itself broke.
void ConexaoSmtp::login(const std::string& usuario, const std::string& senha) {
    DORVALEN_ASSERT(em(Estado::apresentada) && "login after EHLO (again after STARTTLS), before any message");
    // The account check lets a plain connection log in only to this machine.
    DORVALEN_ASSERT((con_.seguro() || transporte_email::eh_loopback(host_)) &&
                    "a password never crosses the network in clear");
    if (!tem_extensao("auth")) throw FalhaEmail(TipoFalha::nao_suportado, "SMTP AUTH extension not supported by server.");
    std::vector<std::string> oferecidos;
    {
        // Upper case lets the offers match the names below however the server writes them.
        const std::string lista = tx::maiusculas_ascii(extensoes_["auth"]);
        std::size_t i = 0;
        while (i < lista.size()) {
            // At the last word find gives npos, which min turns into the end of the list. The f >
            // i test drops the empty pieces that repeated spaces would leave.
            const std::size_t f = std::min(lista.find(' ', i), lista.size());
            if (f > i) oferecidos.push_back(lista.substr(i, f - i));
            i = f + 1;
        }
    }
    const auto oferece = [&](const char* m) { return std::find(oferecidos.begin(), oferecidos.end(), m) != oferecidos.end(); };
    // Every exchange of the login together is one step.
    con_.etapa("o login");
    // Keeps the latest refusal, so that the end of the method can tell "tried and refused" from
    // "nothing usable offered".
    std::optional<FalhaEmail> ultima;
    for (const char* mecanismo : {"PLAIN", "LOGIN"}) {
        if (!oferece(mecanismo)) continue;
        std::pair<int, std::string> r;
        // The command lines carry the secret: they never reach an error text.
        if (std::string(mecanismo) == "PLAIN") {
            // PLAIN is an empty authorization identity, the user and the password, separated by
            // NUL bytes. They are built with std::string(1, '\0') because a "\0" literal would be
            // read as an empty C string and the separators would vanish.
            std::string credencial = std::string(1, '\0') + usuario + std::string(1, '\0') + senha;
            std::string linha = "AUTH PLAIN " + transporte_email::base64(credencial);
            r = pedir(linha);
            std::fill(credencial.begin(), credencial.end(), '\0');
            std::fill(linha.begin(), linha.end(), '\0');
        } else {
            r = pedir("AUTH LOGIN");
            // LOGIN asks for user and password in turn, each with a 334. Any other code skips the
            // remaining steps and is judged below as the result of the login.
            if (r.first == 334) r = pedir(transporte_email::base64(usuario));
            if (r.first == 334) {
                std::string linha = transporte_email::base64(senha);
                r = pedir(linha);
                std::fill(linha.begin(), linha.end(), '\0');
            }
        }
        // 235 is the accepted login. 503 is what a server answers to AUTH in a session that is
        // already authenticated, so it counts as done too.
        if (r.first == 235 || r.first == 503) {
            estado_ = Estado::pronta;
            return;
        }
        ultima.emplace(TipoFalha::autenticacao, codigo_texto(r.first, r.second));
        // Only a mechanism the server turns down is worth another; a refused
        // password is not sent again.
        if (r.first != 504) break;
    }
    // Set when a mechanism was tried, including a PLAIN turned down with 504 when LOGIN was not
    // offered. It is empty only when the server offered neither of the two.
    if (ultima) throw *ultima;
    throw FalhaEmail(TipoFalha::smtp, "No suitable authentication method found.");
}

// Prepares the whole body first, then runs MAIL FROM, one RCPT TO per entry, DATA and the message.
// A partial refusal is not a failure: the message goes to the accepted recipients and the others
// come back with the server's reply, so callers must look at the map.
std::map<std::string, std::string> ConexaoSmtp::enviar(const std::string& remetente, const std::vector<std::string>& para,
                                                       const std::string& mensagem) {
    // A refusal inside a transaction was reset and a broken exchange closed
    // the connection, so a message never starts inside another one. On a
    // closed connection the first command fails as it always does.
    DORVALEN_ASSERT((em(Estado::apresentada) || em(Estado::pronta) || em(Estado::encerrada)) &&
                    "a message after the account part, never inside another one");
    // Sending without a login ends the account part here. The change must come before MAIL FROM,
    // because a refusal calls reiniciar, which does not accept the stage apresentada.
    if (em(Estado::apresentada)) estado_ = Estado::pronta;
    // One non-ASCII address, sender or recipient, is enough to need SMTPUTF8 for the transaction.
    // Without the extension the method throws before sending a command, so the connection stays
    // usable.
    bool utf8 = !ascii(remetente);
    for (const std::string& p : para) utf8 = utf8 || !ascii(p);
    if (utf8 && !tem_extensao("smtputf8"))
        throw FalhaEmail(TipoFalha::nao_suportado,
                         "One or more source or delivery addresses require internationalized email support, but "
                         "the server does not advertise the required SMTPUTF8 capability");
    // Dot-stuffing: a line that begins with "." gets a second one. Done
    // before the envelope, so that inside the transaction only the
    // exchanges can fail.
    std::string corpo;
    // The reserve is only an estimate, with one byte in 64 for doubled dots and 8 for the ending.
    // A message with more dots still works and merely makes the string grow.
    corpo.reserve(mensagem.size() + mensagem.size() / 64 + 8);
    // Starts as true because the first line can begin with a dot too. "a\r\n.b" becomes
    // "a\r\n..b"; without the second dot, a line holding just "." would end the message early.
    bool inicio = true;
    for (const char c : mensagem) {
        if (inicio && c == '.') corpo += '.';
        corpo += c;
        inicio = c == '\n';
    }
    // The closing "." must stand on a line of its own. "oi" goes out as "oi\r\n.\r\n", while a
    // message that already ends in CRLF gets no extra blank line.
    if (corpo.size() < 2 || corpo.compare(corpo.size() - 2, 2, "\r\n") != 0) corpo += "\r\n";
    corpo += ".\r\n";
    std::string mail = "MAIL FROM:<" + remetente + ">";
    if (utf8) mail += " SMTPUTF8";
    if (tem_extensao("8bitmime")) mail += " BODY=8BITMIME";
    auto r = pedir(mail, "a resposta ao MAIL FROM");
    // 421 says that the server is closing the channel, so a RSET would be pointless and the
    // connection is closed instead. Other refusals leave it usable for the next message, once
    // reset.
    if (r.first != 250) {
        if (r.first == 421) close();
        else reiniciar();
        throw FalhaEmail(TipoFalha::remetente, codigo_texto(r.first, r.second) + " " + remetente);
    }
    estado_ = Estado::envelope;
    std::map<std::string, std::string> recusados;
    for (const std::string& p : para) {
        r = pedir("RCPT TO:<" + p + ">", "a resposta ao RCPT TO");
        // 251 means that the server will forward to another address, so it counts as accepted. The
        // map is keyed by address, so a repeated one holds a single entry.
        if (r.first != 250 && r.first != 251) recusados[p] = codigo_texto(r.first, r.second);
        if (r.first == 421) {
            close();
            throw FalhaEmail(TipoFalha::destinatarios, codigo_texto(r.first, r.second));
        }
    }
    // Compares distinct addresses, because the map drops repeats: for {a, a} refused twice it
    // holds 1 entry while para has 2. An empty list compares 0 with 0 and fails here as well, so
    // DATA is never sent without a recipient.
    if (recusados.size() == std::set<std::string>(para.begin(), para.end()).size()) {
        reiniciar();
        std::string detalhe;
        for (const auto& [end, motivo] : recusados) detalhe += (detalhe.empty() ? "" : "; ") + end + ": " + motivo;
        throw FalhaEmail(TipoFalha::destinatarios, detalhe);
    }
    DORVALEN_ASSERT(em(Estado::envelope) && "DATA inside the envelope");
    r = pedir("DATA", "a resposta ao DATA");
    if (r.first != 354) {
        if (r.first == 421) close();
        else reiniciar();
        throw FalhaEmail(TipoFalha::dados, codigo_texto(r.first, r.second));
    }
    estado_ = Estado::dados;
    // The message and the server's reply to it: one step, longer for a
    // larger message, down to the slowest transfer accepted.
    con_.etapa("o envio da mensagem", transporte_email::prazo_transferencia(corpo.size()));
    try {
        // Written directly rather than through comando, which would add another CRLF after the
        // final dot. The failures are sorted in the same way as there.
        con_.escrever(corpo);
    } catch (const FalhaEmail& e) {
        if (e.tipo == TipoFalha::prazo_esgotado) throw;
        desconectar_e_falhar(TipoFalha::desconectado, "Server not connected");
    }
    // This reply decides the delivery: only 250 means the server took the message. After another
    // code, the recipients accepted earlier get nothing from this transaction.
    r = resposta();
    if (r.first != 250) {
        if (r.first == 421) close();
        else reiniciar();
        throw FalhaEmail(TipoFalha::dados, codigo_texto(r.first, r.second));
    }
    estado_ = Estado::pronta;
    return recusados;
}

// Closes once a reply has been read, whatever its code. A broken exchange throws instead, and
// testar_smtp ignores that.
std::pair<int, std::string> ConexaoSmtp::quit() {
    auto r = pedir("QUIT", "a resposta ao QUIT");
    close();
    return r;
}

// ---- the account and the connection ---------------------------------------------

std::optional<long long> porta_de(const ConfigSmtp& cfg) { return cfg.porta_utilizavel(); }

void _validar_cfg(const ConfigSmtp& cfg) {
    if (tx::em_branco(cfg.host)) throw ErroValidacao("Informe o servidor SMTP.");
    if (!porta_de(cfg)) throw ErroValidacao("Porta do servidor inválida.");
    if (cfg.seguranca == SegurancaSmtp::desconhecida)
        throw ErroValidacao("Tipo de segurança inválido (use ssl, starttls ou nenhuma).");
    // A password never crosses the network in clear.
    if (cfg.seguranca == SegurancaSmtp::nenhuma && !tx::em_branco(cfg.usuario) && !transporte_email::eh_loopback(cfg.host))
        throw ErroValidacao(
            "Sem criptografia a senha passaria aberta pela rede: para enviar com usuário e senha use a segurança "
            "ssl ou starttls.");
}

// Opens and identifies one connection on the given port and security, leaving retries to
// _conectar. The caller owns the result, which is ready for enviar. The connecting has its own try
// block because, when it fails, there is no object to close yet.
std::unique_ptr<ConexaoSmtp> _abrir(const ConfigSmtp& cfg, const std::string& host, long long porta,
                                    SegurancaSmtp seg) {
    std::unique_ptr<ConexaoSmtp> s;
    try {
        s = std::make_unique<ConexaoSmtp>(host, porta, seg == SegurancaSmtp::ssl, opcoes_conexao().tempo);
    } catch (const FalhaEmail& e) {
        throw FalhaSmtp(e, EtapaSmtp::conexao, porta);
    }
    // Moved forward before each step, so the handler below knows where the failure happened. The
    // EHLO after STARTTLS keeps the stage starttls.
    EtapaSmtp etapa = EtapaSmtp::ehlo;
    try {
        s->ehlo();
        if (seg == SegurancaSmtp::starttls) {
            etapa = EtapaSmtp::starttls;
            s->starttls();
            s->ehlo();
        }
        const std::string usuario = tx::strip(cfg.usuario);
        // A blank user means a server without authentication: the login is skipped and the
        // connection stays at apresentada, which enviar accepts.
        if (!usuario.empty()) {
            etapa = EtapaSmtp::login;
            std::string senha = cfg.senha;
            const std::string h = tx::minusculas(host);
            // App passwords are shown in groups of four letters.
            if (h.find("gmail") != std::string::npos || h.find("google") != std::string::npos) senha = sem_espacos(senha);
            s->login(usuario, senha);
            std::fill(senha.begin(), senha.end(), '\0');
        }
    } catch (const FalhaEmail& e) {
        s->close();
        // FalhaSmtp copies the original failure and adds stage and port, so tipo survives for the
        // retry decision in _conectar and for the wording in _traduz_erro.
        throw FalhaSmtp(e, etapa, porta);
    }
    return s;
}

std::unique_ptr<ConexaoSmtp> _conectar(const ConfigSmtp& cfg) {
    _validar_cfg(cfg);
    const std::string host = tx::strip(cfg.host);
    // Dereferenced without a test because _validar_cfg has just thrown if the port was unusable;
    // the two calls must keep this order.
    const long long porta = *porta_de(cfg);
    const SegurancaSmtp seg = cfg.seguranca;
    try {
        return _abrir(cfg, host, porta, seg);
    } catch (const FalhaEmail& primeira) {
        // These are the failures that a network or server blocking STARTTLS tends to cause. A
        // wrong password, an unknown host or an expired wait would not be cured by another port,
        // so they are reported at once.
        const bool tenta_de_novo = primeira.tipo == TipoFalha::desconectado || primeira.tipo == TipoFalha::tls ||
                                   primeira.tipo == TipoFalha::reiniciada;
        if (!tenta_de_novo || seg != SegurancaSmtp::starttls) throw;
        // The retry is implicit TLS, verified like any other connection.
        try {
            return _abrir(cfg, host, opcoes_conexao().porta_alternativa, SegurancaSmtp::ssl);
        } catch (const FalhaEmail& segunda) {
            // A refused login on the second port means that the connection worked there, so that
            // error is the more useful one. Other failures of the retry are dropped.
            if (segunda.tipo == TipoFalha::autenticacao) throw;
        }
        // The inner handler has ended, so this rethrows the first failure, which names the port
        // the user configured.
        throw;
    }
}

dorvalen::Resultado testar_smtp(const ConfigSmtp& cfg) {
    std::unique_ptr<ConexaoSmtp> s;
    try {
        s = _conectar(cfg);
    } catch (const ErroValidacao& e) {
        return {false, e.what()};
    } catch (const std::exception& e) {
        return {false, _traduz_erro(e, cfg)};
    }
    try {
        // The login has already succeeded by now, so a failure while saying goodbye does not
        // change the result.
        s->quit();
    } catch (const std::exception&) {
    }
    return {true, "Conexão e login realizados com sucesso."};
}

// ---- the texts -------------------------------------------------------------------

std::string texto_etapa(EtapaSmtp etapa, long long porta) {
    const std::string na_porta = " (porta " + std::to_string(porta) + ")";
    switch (etapa) {
        case EtapaSmtp::conexao: return "conexão " + std::to_string(porta);
        case EtapaSmtp::ehlo: return "EHLO" + na_porta;
        case EtapaSmtp::starttls: return "STARTTLS" + na_porta;
        case EtapaSmtp::login: return "login" + na_porta;
        case EtapaSmtp::envio: return "envio da mensagem";
    }
    // Reached only by a value outside the enumeration. The empty text makes _traduz_erro leave out
    // the "[etapa: ...]" suffix.
    return {};
}

std::string _traduz_erro_base(const std::exception& ex, const ConfigSmtp& cfg) {
    const std::string& host = cfg.host;
    std::string detalhe = ex.what();
    const auto* f = dynamic_cast<const FalhaEmail*>(&ex);
    // An ErroEnvio already carries its final wording and is returned untouched; passing it on
    // would put "Erro inesperado: " in front of it.
    if (const auto* envio = dynamic_cast<const ErroEnvio*>(&ex); envio && !f) return detalhe;
    if (!f) return "Erro inesperado: " + detalhe;
    switch (f->tipo) {
        case TipoFalha::autenticacao:
            return "Usuário ou senha recusados. No Gmail/Outlook use uma 'senha de app' (não a senha normal da conta).";
        case TipoFalha::destinatarios: return "O servidor recusou o(s) destinatário(s). Confira os endereços de e-mail.";
        case TipoFalha::remetente: return "O servidor recusou o remetente. Confira o e-mail do remetente nas configurações.";
        case TipoFalha::dados: return "O servidor recusou a mensagem (possível limite de tamanho ou bloqueio): " + detalhe;
        case TipoFalha::desconectado:
        case TipoFalha::fim_de_dados:
            return "O servidor encerrou a conexão. Confira o servidor, a porta e o tipo de segurança. Se estiverem "
                   "certos, a rede (firewall/pfSense) ou o antivírus pode estar bloqueando o envio de e-mail — tente a "
                   "porta 465 com 'ssl' ou outra rede. (" +
                   detalhe + ")";
        case TipoFalha::nao_suportado:
            // The reason first; the server library's English after it.
            return "O servidor não suporta o recurso pedido. Confira o tipo de segurança. (detalhe técnico: " +
                   detalhe + ")";
        case TipoFalha::tempo_esgotado: return "Tempo esgotado ao falar com " + host + ". Verifique a internet e a porta.";
        case TipoFalha::prazo_esgotado: return transporte_email::frase_prazo(host, detalhe);
        case TipoFalha::nome_nao_encontrado:
            return "Servidor '" + host + "' não encontrado. Confira o endereço do servidor e a internet.";
        case TipoFalha::recusada: return "Conexão recusada pelo servidor. Confira a porta e o tipo de segurança.";
        case TipoFalha::tls: {
            // The cause the codes told, in the words every side uses, before
            // the TLS layer's own text.
            const std::string causa = certificado::explicar_causa_tls(f->causa_tls);
            return "Falha na conexão segura (SSL/TLS). Confira se a porta combina com o tipo de segurança (465 = SSL, "
                   "587 = STARTTLS). Detalhe: " +
                   (causa.empty() ? detalhe : causa + " (" + detalhe + ")");
        }
        case TipoFalha::smtp: return "Erro SMTP: " + detalhe;
        case TipoFalha::reiniciada:
        case TipoFalha::rede: return "Erro de conexão com " + host + ": " + detalhe;
    }
    return "Erro inesperado: " + detalhe;
}

std::string _traduz_erro(const std::exception& ex, const ConfigSmtp& cfg) {
    const auto* f = dynamic_cast<const FalhaSmtp*>(&ex);
    const std::string etapa = f ? texto_etapa(f->etapa, f->porta) : std::string();
    // A server that hangs up during the login gets its own text, because the general one for
    // desconectado would send the user to check port and firewall, though the connection had
    // worked up to that point.
    if (f && f->etapa == EtapaSmtp::login && f->tipo == TipoFalha::desconectado)
        return std::string("O servidor de e-mail recusou o login e encerrou a conexão. Quase sempre é a senha: no "
                           "Gmail, gere uma nova 'senha de app' (") +
               PAGINA_SENHA_APP + " — exige verificação em 2 etapas ativa) e cole só as 16 letras. [etapa: " + etapa +
               "]";
    const std::string base = _traduz_erro_base(ex, cfg);
    // The stage follows the base text, for example " [etapa: conexão 587]" or " [etapa: login
    // (porta 465)]". Exceptions that are not a FalhaSmtp have no stage and keep the base text
    // alone.
    return etapa.empty() ? base : base + " [etapa: " + etapa + "]";
}

}  // namespace envio_contador
