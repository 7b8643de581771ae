/*
 * Reads a mailbox server over IMAP with TLS: it derives the settings from the SMTP account, logs
 * in, exchanges one command at a time and turns failures into Portuguese sentences. A client is
 * greeted in its constructor, must log in before comando, and ends with logout. An exchange takes
 * a new tag, writes the line and lets LeituraResposta collect untagged responses and literals
 * until the reply with that tag arrives. When an exchange breaks off midway, trocar closes the
 * connection, so leftover bytes cannot be taken for the next answer. The reader works on the
 * FonteImap interface, which FonteConexao implements over the live connection.
 */
#include "email/imap.hpp"
#include "email/imap_costura.hpp"
#include "email/imap_interno.hpp"

#include <limits>

#include "base/afirmacao.hpp"
#include "base/texto.hpp"

namespace leitor_email {

namespace tx = dorvalen::texto;
using transporte_email::FalhaEmail;
using transporte_email::TipoFalha;

// Built on first use and kept until the program ends, so pointers to its presets stay valid.
const std::vector<std::pair<std::string, PresetImap>>& IMAP_PRESETS() {
    static const std::vector<std::pair<std::string, PresetImap>> p{
        {"Gmail", {"imap.gmail.com", 993}},
        {"Outlook/Hotmail", {"outlook.office365.com", 993}},
        {"Locaweb", {"email-ssl.com.br", 993}},
    };
    return p;
}

namespace {

// SMTP host names of the known providers -> their preset label.
const std::vector<std::pair<std::string, std::string>>& HOSTS_CONHECIDOS() {
    static const std::vector<std::pair<std::string, std::string>> h{
        {"smtp.gmail.com", "Gmail"},
        {"smtp.googlemail.com", "Gmail"},
        {"smtp-mail.outlook.com", "Outlook/Hotmail"},
        {"smtp.office365.com", "Outlook/Hotmail"},
        {"smtp.live.com", "Outlook/Hotmail"},
        {"email-ssl.com.br", "Locaweb"},
    };
    return h;
}

// The label must match exactly, letter case included; null when there is no such preset.
const PresetImap* preset_de(const std::string& rotulo) {
    for (const auto& [r, p] : IMAP_PRESETS())
        if (r == rotulo) return &p;
    return nullptr;
}

// Marks a port that cannot be used. It is far from any real port, so it cannot be confused with
// one.
constexpr long long PORTA_INVALIDA = std::numeric_limits<long long>::min();

// A missing, blank or zero port means 993, the standard port of IMAP over TLS.
long long ler_porta(const configuracao::Json& v) {
    if (v.is_null()) return 993;
    if (v.is_string() && tx::em_branco(v.get<std::string>())) return 993;
    // Refused before the number is read, so true or false never passes for a port.
    if (v.is_boolean()) return PORTA_INVALIDA;
    const long long n = configuracao::inteiro(v, PORTA_INVALIDA);
    if (n == 0) return 993;
    return n;
}

// A string argument of a command: quoted when it is plain printable ASCII,
// otherwise a literal (so no byte of it can end the command early).
bool cabe_entre_aspas(const std::string& s) {
    // Line breaks, NUL and bytes above ASCII send the text down the literal path, as do texts of
    // 1024 bytes or more. An empty text fits and becomes "".
    for (unsigned char c : s)
        if (c < 0x20 || c > 0x7e) return false;
    return s.size() < 1024;
}

// Quotes and backslashes get a backslash in front: a"b becomes "a\"b". The caller has checked
// cabe_entre_aspas first.
std::string entre_aspas(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

// "* 1 FETCH (BODY[] {345}" gives n = 345, and so does the form {345+}. `n` is left alone when the
// line announces no literal.
bool termina_em_literal(const std::string& linha, std::size_t& n) {
    if (linha.empty() || linha.back() != '}') return false;
    const std::size_t abre = linha.rfind('{');
    if (abre == std::string::npos) return false;
    std::string num = linha.substr(abre + 1, linha.size() - abre - 2);
    if (!num.empty() && num.back() == '+') num.pop_back();
    // At most 12 digits, so stoull below can neither overflow nor throw.
    if (num.empty() || num.size() > 12) return false;
    for (char c : num)
        if (c < '0' || c > '9') return false;
    n = static_cast<std::size_t>(std::stoull(num));
    return true;
}

}  // namespace

// One object shared by the whole program. _conectar reads `tempo` from it, so a change counts from
// the next connection.
OpcoesImap& opcoes_imap() {
    static OpcoesImap o;
    return o;
}

// The host comes from the first rule that applies: the account's preset label, a known SMTP host,
// the prefix "smtp" turned into "imap" ("smtp.dominio" becomes "imap.dominio"), else the SMTP host
// as it stands. The last two leave the port as ConfigImap sets it. Nothing is validated here:
// without an account the host, user and password come out empty, and _validar reports them.
ConfigImap imap_de_smtp(const std::optional<configuracao::ConfigSmtp>& smtp) {
    const configuracao::ConfigSmtp vazio;
    const configuracao::ConfigSmtp& s = smtp ? *smtp : vazio;
    ConfigImap c;
    const std::string host_smtp = tx::minusculas(tx::strip(s.host));
    if (const PresetImap* p = preset_de(s.preset)) {
        c.host = p->host;
        c.porta = p->porta;
    } else {
        const PresetImap* conhecido = nullptr;
        for (const auto& [h, rotulo] : HOSTS_CONHECIDOS())
            if (h == host_smtp) conhecido = preset_de(rotulo);
        if (conhecido) {
            c.host = conhecido->host;
            c.porta = conhecido->porta;
        } else if (tx::comeca_com(host_smtp, "smtp")) {
            c.host = "imap" + host_smtp.substr(4);
        } else {
            c.host = host_smtp;
        }
    }
    // Accounts that keep just a sender address log in with that address.
    c.usuario = !s.usuario.empty() ? s.usuario : s.remetente;
    c.senha = s.senha;
    return c;
}

// Gives the first problem found, in the order server, credentials, port; nothing means the
// settings can be tried. A missing configuration is judged as an empty one.
std::optional<std::string> _validar(const std::optional<ConfigImap>& cfg) {
    const ConfigImap c = cfg ? *cfg : ConfigImap{"", nullptr, "", ""};
    if (tx::em_branco(c.host)) return "Informe o servidor IMAP.";
    if (c.usuario.empty() || c.senha.empty()) return "Informe usuário e senha (no Gmail/Outlook, uma senha de app).";
    if (ler_porta(c.porta) == PORTA_INVALIDA) return "Porta IMAP inválida.";
    return std::nullopt;
}

// An unreadable port falls back to 993 here, while _validar refuses it: a caller that wants the
// user told must validate first.
long long porta_de(const ConfigImap& cfg) {
    const long long p = ler_porta(cfg.porta);
    return p == PORTA_INVALIDA ? 993 : p;
}

// 2024, 3, 5 gives "05-Mar-2024". IMAP wants English month names, so they are spelled out here
// instead of coming from the locale. `mes` counts from 1.
std::string _data_imap(int ano, int mes, int dia) {
    static const char* const MESES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::string d = std::to_string(dia);
    if (d.size() < 2) d = "0" + d;
    return d + "-" + MESES[(mes - 1) % 12] + "-" + std::to_string(ano);
}

// ---- the client -----------------------------------------------------------------

ClienteImap::ClienteImap(const std::string& host, long long porta, std::chrono::milliseconds tempo) {
    // TLS starts before anything is read, as port 993 expects; even the greeting comes encrypted.
    // The step names set along the way are the ones a timeout message can quote.
    con_ = transporte_email::Conexao::conectar(host, porta, tempo, false);
    con_.etapa("o início da conexão segura (TLS)");
    con_.iniciar_tls(host);
    con_.etapa("a saudação do servidor");
    std::string saudacao;
    try {
        saudacao = con_.ler_linha(std::size_t{64} * 1024);
    } catch (const FalhaEmail& e) {
        // A connection that ends or sends something unreadable in place of a greeting is reported
        // as a protocol error. Other failures, such as timeouts and TLS, keep their type, so
        // _traduz_erro can word them precisely.
        if (e.tipo == TipoFalha::fim_de_dados || e.tipo == TipoFalha::smtp)
            throw ErroImap(std::string("saudação inesperada do servidor: ") + e.what());
        throw;
    }
    if (!tx::comeca_com(saudacao, "* OK") && !tx::comeca_com(saudacao, "* PREAUTH"))
        throw ErroImap("saudação inesperada do servidor: " + saudacao);
}

// Tags run A0001, A0002 and so on; past 9999 they simply grow longer. The tag stays in em_curso_
// until concluida clears it.
std::string ClienteImap::proxima_tag() {
    DORVALEN_ASSERT((em_curso_.empty() || !con_.aberta()) &&
                    "one command at a time: the last one's reply was read, or its connection closed");
    std::string n = std::to_string(++seq_);
    while (n.size() < 4) n = "0" + n;
    em_curso_ = "A" + n;
    return em_curso_;
}

// Called after the tagged reply was read whole, which frees the client for the next command.
void ClienteImap::concluida(const std::string& tag) {
    DORVALEN_ASSERT(tag == em_curso_ && "the reply read is the one of the exchange in flight");
    em_curso_.clear();
}

namespace {

// One answer as it is read, up to its tagged reply.
//
//   resposta     A response is due: an untagged one ("* ..."), or the tagged
//                reply that ends the answer.
//   literal      A line ended in {n}: `restante_` bytes are due, read whole
//                before the response goes on.
//   continuacao  The line that goes on after a literal (it may announce
//                another one).
//   concluida    The tagged reply was read.
//
//   resposta --{n}--> literal --n bytes--> continuacao --{n}--> literal
//   resposta|continuacao --end of the response--> resposta --tagged--> concluida
class LeituraResposta {
public:
    // Keeps references to its arguments, so they must outlive the reader; _ler_resposta uses it
    // within a single expression.
    LeituraResposta(FonteImap& fonte, const std::string& tag, const LimitesImap& limites)
        : fonte_(fonte), tag_(tag), limites_(limites) {}

    // Good for one call: the answer is moved out at the end. A single line may hold up to 16 MB,
    // apart from the bounds on the whole answer.
    Resposta ler() {
        while (passo_ != Passo::concluida) {
            if (passo_ == Passo::literal) {
                ler_literal();
            } else {
                tomar_linha(fonte_.ler_linha(std::size_t{16} * 1024 * 1024));
            }
        }
        DORVALEN_ASSERT(restante_ == 0 && u_.texto.empty() && u_.literais.empty());
        return std::move(r_);
    }

private:
    enum class Passo { resposta, literal, continuacao, concluida };

    // Past a bound the rest of the answer is never read: the connection is
    // closed, so nothing of it can be taken for the next command's answer.
    void contar(std::size_t n, bool literal) {
        // Literals are counted when they are announced, before their bytes are read, so an
        // oversized one is refused without taking memory for it.
        bytes_ += n;
        if (literal) ++literais_;
        if (bytes_ > limites_.resposta || literais_ > limites_.literais) {
            fonte_.fechar();
            throw ErroImap("o servidor mandou uma resposta grande demais (mais de " +
                               std::to_string(limites_.resposta / (std::size_t{1024} * 1024)) + " MB ou de " +
                               std::to_string(limites_.literais) + " partes)",
                           TipoErroImap::grande_demais);
        }
    }

    // The tag is looked for just where a new response may begin. After a literal, a line that
    // happens to start with the tag still belongs to the response under way.
    void tomar_linha(const std::string& linha) {
        DORVALEN_ASSERT((passo_ == Passo::resposta || passo_ == Passo::continuacao) && restante_ == 0 &&
                        "no line is read inside a literal");
        contar(linha.size(), false);
        if (passo_ == Passo::resposta) {
            // The space is part of the match, so the tag A0001 does not match a line starting with
            // A00010.
            if (tx::comeca_com(linha, tag_ + " ")) {
                // "A0003 ok done" gives status "OK" and text "done"; without a second word the
                // text is empty.
                const std::string resto = linha.substr(tag_.size() + 1);
                const std::size_t esp = resto.find(' ');
                r_.status = tx::maiusculas_ascii(resto.substr(0, esp));
                r_.texto = esp == std::string::npos ? "" : resto.substr(esp + 1);
                passo_ = Passo::concluida;
                return;
            }
            // No literal is sent while this reader runs; login reads the "+" it waits for by
            // itself.
            if (tx::comeca_com(linha, "+")) throw ErroImap("pedido de continuação inesperado: " + linha);
            if (!tx::comeca_com(linha, "* ")) throw ErroImap("resposta inesperada do servidor: " + linha);
        }
        std::size_t n = 0;
        if (termina_em_literal(linha, n)) {
            // A literal above its own bound is counted as more than the whole answer may hold, so
            // contar closes the connection and throws here.
            if (n > limites_.literal) contar(limites_.resposta + 1, true);
            contar(n, true);
            // Tells the source the size ahead of the read, so that the connection can extend its
            // deadline for a large transfer.
            fonte_.anunciado(n);
            u_.texto += linha;
            // The literal is stored with the part of the line before its brace, which tells what
            // it is: "* 1 FETCH (BODY[] " for the first one. For a later literal that is just the
            // piece since the previous one.
            u_.literais.push_back({linha.substr(0, linha.rfind('{')), {}});
            restante_ = n;
            passo_ = Passo::literal;
            return;
        }
        u_.texto += linha;
        // The response is complete and joins the answer. `u_` is then reset, since a moved-from
        // object has no promised content and ler checks that it ends empty.
        r_.dados.push_back(std::move(u_));
        u_ = {};
        passo_ = Passo::resposta;
        // The server is leaving; the tagged reply will not come.
        if (tx::comeca_com(r_.dados.back().texto, "* BYE"))
            throw ErroImap("o servidor encerrou a conexão: " + r_.dados.back().texto.substr(2),
                           TipoErroImap::conexao_perdida);
    }

    void ler_literal() {
        DORVALEN_ASSERT(passo_ == Passo::literal && !u_.literais.empty());
        // A literal of {0} comes through here too: it has no bytes, but the next line must still
        // be taken as the rest of the response.
        std::string dados = fonte_.ler_bytes(restante_);
        // A source gives exactly the bytes asked, or fails.
        DORVALEN_ASSERT(dados.size() == restante_ && "a literal is read whole, as it was announced");
        u_.literais.back().dados = std::move(dados);
        restante_ = 0;
        passo_ = Passo::continuacao;
    }

    FonteImap& fonte_;
    const std::string& tag_;
    const LimitesImap& limites_;
    Passo passo_ = Passo::resposta;
    std::size_t restante_ = 0;          // bytes of the literal still due
    std::size_t bytes_ = 0, literais_ = 0;  // of the whole answer so far
    Resposta r_;
    RespostaNaoMarcada u_;  // the untagged response under way
};

}  // namespace

// A connection that ends, resets or sends something unreadable midway becomes conexao_perdida.
// Timeouts stay FalhaEmail, because trocar and login pass those to interromper.
Resposta _ler_resposta(FonteImap& fonte, const std::string& tag, const LimitesImap& limites) {
    try {
        return LeituraResposta(fonte, tag, limites).ler();
    } catch (const FalhaEmail& e) {
        if (e.tipo == TipoFalha::fim_de_dados || e.tipo == TipoFalha::desconectado ||
            e.tipo == TipoFalha::reiniciada || e.tipo == TipoFalha::smtp)
            throw ErroImap(std::string("conexão perdida durante a conversa: ") + e.what(),
                           TipoErroImap::conexao_perdida);
        throw;
    }
}

namespace {

// Borrows the client's connection without owning it; it lives for one answer.
struct FonteConexao : FonteImap {
    transporte_email::Conexao& con;
    explicit FonteConexao(transporte_email::Conexao& c) : con(c) {}
    std::string ler_linha(std::size_t maximo) override { return con.ler_linha(maximo); }
    std::string ler_bytes(std::size_t n) override { return con.ler_bytes(n); }
    void fechar() override { con.fechar(); }
    void anunciado(std::size_t n) override { con.prolongar(transporte_email::tempo_de_transferencia(n)); }
};

}  // namespace

Resposta ClienteImap::ler_resposta(const std::string& tag) {
    FonteConexao fonte(con_);
    // The bounds are given by position: one literal, the whole answer, the number of literals.
    return _ler_resposta(fonte, tag, {maximo_literal, maximo_resposta, maximo_literais});
}

// Must be called from inside a catch handler, since the bare throw passes on the exception being
// handled. It never returns.
void ClienteImap::interromper(const FalhaEmail& e) {
    // Whatever of the answer is still on its way is never read as the next
    // one's: the connection goes.
    const std::string etapa = con_.etapa_atual();
    // The step and the waiting time are taken before the connection is closed. The wait is rounded
    // up to whole seconds in the message: 1500 ms reads as 2 s.
    const auto espera = con_.espera();
    con_.fechar();
    if (e.tipo != TipoFalha::tempo_esgotado || etapa.empty()) throw;
    // A server silent in the middle of an exchange did not answer in time.
    throw FalhaEmail(TipoFalha::prazo_esgotado,
                     "nada chegou por " + std::to_string((espera.count() + 999) / 1000) + " s durante " + etapa);
}

// Writes one command and reads its whole answer. A failure on the way closes the connection, so
// the client cannot be used for further commands after it.
Resposta ClienteImap::trocar(const std::string& linha) {
    const std::string tag = proxima_tag();
    // Just the command's first word goes into the step name: "EXAMINE INBOX" is shown as EXAMINE,
    // without its arguments.
    con_.etapa("a resposta ao " + linha.substr(0, linha.find(' ')));
    Resposta r;
    try {
        try {
            con_.escrever(tag + " " + linha + "\r\n");
        } catch (const FalhaEmail& e) {
            // Timeouts go on to the outer handler and interromper; other write failures mean the
            // connection is gone.
            if (e.tipo == TipoFalha::tempo_esgotado || e.tipo == TipoFalha::prazo_esgotado) throw;
            throw ErroImap(std::string("conexão perdida durante a conversa: ") + e.what(),
                           TipoErroImap::conexao_perdida);
        }
        r = ler_resposta(tag);
    } catch (const FalhaEmail& e) {
        interromper(e);
    } catch (...) {
        // Whatever broke the exchange off (an answer out of its place or
        // past its bounds, no room for a literal), the rest of the answer
        // is never read as the next one's.
        con_.fechar();
        throw;
    }
    concluida(tag);
    // The answer was read whole, so the connection stays usable after a BAD. A NO is returned as
    // it is, for the caller to judge by `status`.
    if (r.status == "BAD") throw ErroImap(r.texto);
    return r;
}

Resposta ClienteImap::comando(const std::string& linha) {
    DORVALEN_ASSERT(!em(Estado::saudado) && "commands after the login (LOGIN is an exchange of its own)");
    return trocar(linha);
}

// Arguments that can be quoted are gathered in `pendente` and sent together. For user ana and a
// three-byte password é1 it sends A0001 LOGIN "ana" {3}, waits for the "+", then sends the three
// bytes and the line end.
void ClienteImap::login(const std::string& usuario, const std::string& senha) {
    DORVALEN_ASSERT(em(Estado::saudado) && "LOGIN once, right after the greeting");
    const std::string tag = proxima_tag();
    con_.etapa("o LOGIN");
    Resposta r;
    try {
        std::string pendente = tag + " LOGIN ";
        const std::string* partes[] = {&usuario, &senha};
        for (int i = 0; i < 2; ++i) {
            const std::string& v = *partes[i];
            const std::string fim = i == 0 ? " " : "\r\n";
            if (cabe_entre_aspas(v)) {
                pendente += entre_aspas(v) + fim;
                continue;
            }
            // Synchronising literal: announce, wait for "+", then the bytes.
            con_.escrever(pendente + "{" + std::to_string(v.size()) + "}\r\n");
            const std::string cont = con_.ler_linha(std::size_t{64} * 1024);
            if (!tx::comeca_com(cont, "+")) {
                // Skips the tag and the status word: from "A0001 NO motivo" the message keeps
                // "motivo".
                const std::size_t esp = cont.find(' ', tag.size() + 1);
                throw ErroImap("LOGIN recusado: " + (esp == std::string::npos ? cont : cont.substr(esp + 1)),
                               TipoErroImap::login_recusado);
            }
            pendente = v + fim;
        }
        con_.escrever(pendente);
        r = ler_resposta(tag);
    } catch (const FalhaEmail& e) {
        // interromper throws, so the lines after it serve the other failures.
        if (e.tipo == TipoFalha::tempo_esgotado || e.tipo == TipoFalha::prazo_esgotado) interromper(e);
        con_.fechar();
        throw ErroImap(std::string("conexão perdida durante o LOGIN: ") + e.what(), TipoErroImap::conexao_perdida);
    } catch (const ErroImap& e) {
        if (e.tipo != TipoErroImap::login_recusado) con_.fechar();
        throw;
    } catch (...) {
        con_.fechar();
        throw;
    }
    concluida(tag);
    // Reached with the reply read whole; NO and BAD both count as refused credentials.
    if (r.status != "OK") throw ErroImap("LOGIN " + r.status + " " + r.texto, TipoErroImap::login_recusado);
    estado_ = Estado::autenticado;
}

// May be called in any state, also after a failure. A server's "* BYE" ahead of its LOGOUT reply
// makes the reader throw; that is swallowed here, and the connection is closed either way.
void ClienteImap::logout() noexcept {
    try {
        if (con_.aberta()) trocar("LOGOUT");
    } catch (...) {
    }
    con_.fechar();
    estado_ = Estado::encerrado;
}

// ---- account operations --------------------------------------------------------

ClienteImap _conectar(const ConfigImap& cfg) {
    // The host is stripped here because the settings may carry blanks around it; user and password
    // go out exactly as given.
    ClienteImap c(tx::strip(cfg.host), porta_de(cfg), opcoes_imap().tempo);
    c.login(cfg.usuario, cfg.senha);
    return c;
}

void _fechar(ClienteImap& srv) noexcept { srv.logout(); }

// Looks at the concrete type first: protocol errors, then transport failures, then a general
// sentence with the exception's own text. Without a configuration the host is left empty in the
// sentence.
std::string _traduz_erro(const std::exception& ex, const std::optional<ConfigImap>& cfg) {
    const std::string host = cfg ? cfg->host : "";
    const std::string texto = ex.what();
    if (const auto* i = dynamic_cast<const ErroImap*>(&ex)) {
        switch (i->tipo) {
            case TipoErroImap::login_recusado:
                return "Usuário ou senha recusados. No Gmail/Outlook use uma 'senha de app' (não a senha normal) e "
                       "confirme que o IMAP está ativado na conta.";
            case TipoErroImap::conexao_perdida:
                return "A conexão com " + host + " caiu no meio da conversa (" + texto +
                       "). Verifique a internet e tente de novo.";
            case TipoErroImap::grande_demais:
                return "A leitura da caixa de entrada foi interrompida: " + texto + ".";
            // Plain protocol errors leave the switch for the sentence below it, which quotes the
            // server's text.
            case TipoErroImap::protocolo: break;
        }
        return "O servidor IMAP recusou o comando: " + texto;
    }
    if (const auto* f = dynamic_cast<const FalhaEmail*>(&ex)) {
        switch (f->tipo) {
            case TipoFalha::nome_nao_encontrado:
                return "Servidor '" + host + "' não encontrado. Confira o endereço e a internet.";
            case TipoFalha::tempo_esgotado:
                return "Tempo esgotado ao falar com " + host + ". Verifique a internet e a porta.";
            // The text already names the step and the waiting time when it comes from interromper.
            case TipoFalha::prazo_esgotado: return transporte_email::frase_prazo(host, texto);
            case TipoFalha::recusada:
                return "Conexão recusada pelo servidor. Confira a porta (normalmente 993).";
            case TipoFalha::tls:
                // The cause the codes told, in the words every side uses.
                if (f->causa_tls != certificado::CausaTls::nenhuma)
                    return "Falha na conexão segura (SSL/TLS) com " + host + ": " +
                           certificado::explicar_causa_tls(f->causa_tls) + ".";
                return "Falha na conexão segura (SSL/TLS). Confira o servidor e a porta 993.";
            default:
                break;
        }
    }
    return "Erro de conexão com " + host + ": " + texto;
}

dorvalen::Resultado testar_imap(const ConfigImap& cfg) {
    // Settings that cannot work are answered without touching the network.
    if (auto erro = _validar(cfg)) return {false, *erro};
    // Stays empty when connecting or logging in fails, so no logout is tried on a client that
    // never existed.
    std::optional<ClienteImap> srv;
    dorvalen::Resultado r;
    try {
        srv.emplace(_conectar(cfg));
        // EXAMINE opens the mailbox read-only, so the test changes nothing in it, not even message
        // flags.
        const Resposta resp = srv->comando("EXAMINE INBOX");
        if (resp.status != "OK")
            r = {false, "Conectou, mas não foi possível abrir a caixa de entrada (INBOX)."};
        else
            r = {true, "Conexão IMAP com " + cfg.host + " OK. Caixa de entrada acessível."};
    } catch (const std::exception& e) {
        r = {false, _traduz_erro(e, cfg)};
    }
    // Runs after success and after a failed command alike; `r` is settled by then and the logout
    // cannot throw.
    if (srv) _fechar(*srv);
    return r;
}

}  // namespace leitor_email
