/*
 * Posts a named action as JSON and turns the reply into either a JSON object or an ErroApi. A call
 * builds its headers and body, sends them through a session and hands the response to
 * _ler_resposta_api, which alone judges success. Failures of the exchange are converted before
 * that point, so callers can tell a broken connection from a refusal by the error code. The
 * replaceable Store test is the state shared between threads here, and a mutex guards it. The
 * Base64 decoder at the end is independent of the calls.
 */
#include "download/cliente_api.hpp"
#include "download/cliente_api_costura.hpp"
#include "download/cliente_api_interno.hpp"

#include <mutex>

#include "certificates/erros_http.hpp"
#include "certificates/sessao_a1.hpp"
#include "config/ajustes.hpp"
#include "config/versao.hpp"
#include "download/diagnostico.hpp"
#include "base/json_limitado.hpp"

namespace cliente_api {

namespace {

// Guards g_teste_loja, which may be replaced while another thread is making a call.
std::mutex g_m;
std::function<bool()> g_teste_loja;

bool loja() {
    // The function is copied under the lock and run after its release, so a slow test blocks
    // nobody and one that calls _definir_teste_loja does not deadlock on this non-recursive mutex.
    std::function<bool()> f;
    {
        std::lock_guard l(g_m);
        f = g_teste_loja;
    }
    return f ? f() : atualizador::empacotado();
}

// Texts come back without quotes, other values as compact JSON: the number 5 gives "5". The
// replace handler keeps invalid UTF-8 from throwing while an error is being built.
std::string como_texto(const nlohmann::ordered_json& v) {
    return v.is_string() ? v.get<std::string>()
                         : v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string api_url() { return ajustes::api_url(); }

// Strings are judged by length alone, so "0" and "false" both count as true.
bool verdadeiro(const nlohmann::ordered_json& v) {
    switch (v.type()) {
        case nlohmann::ordered_json::value_t::boolean: return v.get<bool>();
        case nlohmann::ordered_json::value_t::number_integer: return v.get<long long>() != 0;
        case nlohmann::ordered_json::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
        case nlohmann::ordered_json::value_t::number_float: return v.get<double>() != 0.0;
        case nlohmann::ordered_json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case nlohmann::ordered_json::value_t::array:
        case nlohmann::ordered_json::value_t::object:
        case nlohmann::ordered_json::value_t::binary: return !v.empty();
        default: return false;
    }
}

ErroApi::ErroApi(std::string codigo, const std::string& msg) : dorvalen::Erro(msg), codigo_(std::move(codigo)) {}

void _definir_teste_loja(std::function<bool()> f) {
    std::lock_guard l(g_m);
    g_teste_loja = std::move(f);
}

std::unique_ptr<certificado::SessaoHttps> nova_sessao() {
    // The certificate module's transport with no client certificate:
    // verification, the time limits, the redirect rule and the error kinds
    // are those of the company sessions.
    return std::make_unique<certificado::SessaoHttps>(nullptr, nullptr, std::vector<certificado::X509Ptr>{},
                                                      certificado::raizes_extras());
}

// Returns the response unjudged: neither the status nor the body is examined here.
certificado::Resposta _postar(const std::string& url, const std::string& corpo,
                              const certificado::Cabecalhos& headers, double timeout) {
    return nova_sessao()->post(url, corpo, headers, certificado::Limite(timeout));
}

nlohmann::ordered_json api(const std::string& acao, const nlohmann::ordered_json& dados, double timeout) {
    // The temporary session lives until the end of this full expression, so it outlasts the call
    // that borrows it.
    return api(*nova_sessao(), acao, dados, timeout);
}

nlohmann::ordered_json api(certificado::SessaoHttps& sessao, const std::string& acao,
                           const nlohmann::ordered_json& dados, double timeout) {
    certificado::Cabecalhos headers{{"Content-Type", "application/json"}, {"User-Agent", USER_AGENT}};
    try {
        // Set before the Store test runs, so the version header is still sent when that test
        // throws.
        headers.definir("X-Dorvalen-Versao", atualizador::VERSAO);
        headers.definir("X-Dorvalen-Canal", loja() ? "loja" : "site");
    } catch (...) {
        // A failing Store test leaves the channel out; the call goes on.
    }

    // Fields are copied without "acao" and the name is added afterwards, so it stays last and
    // cannot be taken from `dados`. A `dados` that is not an object contributes nothing.
    nlohmann::ordered_json corpo = nlohmann::ordered_json::object();
    if (dados.is_object())
        for (const auto& [k, v] : dados.items())
            if (k != "acao") corpo[k] = v;
    corpo["acao"] = acao;
    const std::string texto = corpo.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);

    const std::string url = api_url();
    certificado::Resposta r;
    try {
        r = sessao.post(url, texto, headers, certificado::Limite(timeout));
    } catch (const certificado::ErroRequisicao& e) {
        std::string explicacao;
        try {
            explicacao = diagnostico::explicar_erro(e, url);
        } catch (const std::exception&) {
            // An address the explanation cannot take apart (a bad setting).
            explicacao = e.nome() + ": " + e.what();
        }
        throw ErroApi("sem_conexao", "Sem conexão com o servidor Dorvalen. " + explicacao);
    } catch (const dorvalen::Erro& e) {
        // The transport could not be set up (an unreadable trusted-roots file).
        throw ErroApi("sem_conexao", std::string("Sem conexão com o servidor Dorvalen. ") + e.what());
    }

    // Outside the try block, so an error reported by the server keeps its own code and is not
    // turned into "sem_conexao".
    return _ler_resposta_api(r);
}

nlohmann::ordered_json _ler_resposta_api(const certificado::Resposta& r) {
    auto resposta = dorvalen::json::ler(r.text());
    if (resposta.is_discarded())
        throw ErroApi("resposta_invalida",
                      "Resposta inválida do servidor (HTTP " + std::to_string(r.status_code()) + ").");
    // Valid JSON that is not an object cannot carry "ok": a failed call.
    if (!resposta.is_object()) throw ErroApi("erro", "Erro no servidor.");
    // A reply without "ok" is a failure even when it carries other data.
    if (resposta.contains("ok") && verdadeiro(resposta["ok"])) return resposta;
    throw ErroApi(resposta.contains("erro") ? como_texto(resposta["erro"]) : "erro",
                  resposta.contains("msg") ? como_texto(resposta["msg"]) : "Erro no servidor.");
}

// ---- URL-safe Base64 -------------------------------------------------------

namespace {

int valor_b64(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

}  // namespace

std::string _b64u_dec(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) throw ErroBase64("Texto Base64 com caracteres fora do ASCII.");
    std::string t(s);
    // Restores omitted padding up to a multiple of four: "QQ" becomes "QQ==", and a text already
    // of full length gets none.
    t.append((4 - t.size() % 4) % 4, '=');

    // Lenient decoding: characters outside the alphabet are skipped; padding
    // that completes a group ends the input.
    std::string saida;
    // `quad` is the position within the group of four, `pads` the '=' signs seen since the last
    // data character, and `esquerda` the bits waiting for the next character.
    int quad = 0, pads = 0;
    unsigned esquerda = 0;
    for (unsigned char c : t) {
        if (c == '=') {
            // With two data characters in the group two '=' are needed, with three only one.
            // Before the second character the short circuit leaves `pads` alone and the sign is
            // ignored.
            if (quad >= 2 && quad + ++pads >= 4) return saida;
            continue;
        }
        const int v = valor_b64(c);
        if (v < 0) continue;
        // Padding must be consecutive to end the input, so a data character restarts the count.
        pads = 0;
        switch (quad) {
            case 0:
                esquerda = static_cast<unsigned>(v);
                quad = 1;
                break;
            case 1:
                // "QUI=" has values 16, 20 and 8. Here 16 and the top two bits of 20 make 65; the
                // 4 left over joins 8 >> 2 in the next case to make 66.
                saida += static_cast<char>((esquerda << 2) | (static_cast<unsigned>(v) >> 4));
                esquerda = static_cast<unsigned>(v) & 0x0f;
                quad = 2;
                break;
            case 2:
                saida += static_cast<char>((esquerda << 4) | (static_cast<unsigned>(v) >> 2));
                esquerda = static_cast<unsigned>(v) & 0x03;
                quad = 3;
                break;
            default:
                saida += static_cast<char>((esquerda << 6) | static_cast<unsigned>(v));
                quad = 0;
                break;
        }
    }
    // A lone character carries six bits, too few for a byte. "QUJDQ" ends this way: the padding
    // added above is ignored at this position.
    if (quad == 1) throw ErroBase64("Texto Base64 inválido: sobra um caractere além de um múltiplo de 4.");
    // Reached when the group stays open without enough padding. "Q=Q" is extended to "Q=Q=", where
    // the first '=' is ignored and the last is one short.
    if (quad != 0) throw ErroBase64("Texto Base64 inválido: preenchimento incorreto.");
    return saida;
}

}  // namespace cliente_api
