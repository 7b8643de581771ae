// The update check: the maker's signed manifest, verified with the public
// keys fixed when the program was built (chaves_atualizacao.cpp).
#include "backup/atualizador.hpp"
#include "backup/chaves_atualizacao_costura.hpp"
#include "backup/verificacao_interno.hpp"

#include "base/openssl.hpp"
#include "download/cliente_api.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace atualizador {

using Json = nlohmann::ordered_json;

std::vector<std::string> CHAVES_PUBLICAS_B64() {
    std::vector<std::string> r;
    const std::string todas = _lista_chaves_atualizacao();
    std::size_t ini = 0;
    while (ini <= todas.size()) {
        std::size_t fim = todas.find(',', ini);
        if (fim == std::string::npos) fim = todas.size();
        std::string k = todas.substr(ini, fim - ini);
        k.erase(std::remove_if(k.begin(), k.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t'; }), k.end());
        if (!k.empty()) r.push_back(k);
        ini = fim + 1;
    }
    return r;
}

namespace {

constexpr const char* ASSINATURA_INVALIDA = "Resposta de atualização com assinatura inválida — atualização cancelada.";
constexpr const char* MANIFESTO_INVALIDO = "Manifesto de atualização inválido.";

// Whether one of the built-in keys signed exactly `dados`. A key that is not
// 32 bytes of Base64 counts as no key: the check fails closed.
bool assinado(const std::string& dados, const std::string& assinatura) {
    for (const std::string& b64 : CHAVES_PUBLICAS_B64()) {
        std::string bruta;
        try {
            bruta = cliente_api::_b64u_dec(b64);
        } catch (const std::exception&) {
            continue;
        }
        if (bruta.size() != 32) continue;
        dorvalen::ChavePtr chave(EVP_PKEY_new_raw_public_key(
            EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(bruta.data()), bruta.size()));
        dorvalen::CtxDigestPtr ctx(EVP_MD_CTX_new());
        if (!chave || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, chave.get()) != 1) continue;
        if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.data()), assinatura.size(),
                             reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1)
            return true;
    }
    return false;
}

std::string texto(const Json& m, const char* campo) {
    auto it = m.find(campo);
    if (it == m.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

bool versao_segura(const std::string& v) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
    });
}

bool digest_hex(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

}  // namespace

std::optional<Json> _verificar_resposta(const Json& resposta) {
    Json envelope = Json::object();
    if (resposta.is_object()) {
        if (auto it = resposta.find("manifesto"); it != resposta.end() && !it->is_null()) envelope = *it;
    }
    Json man;
    {
        if (!envelope.is_object()) throw ErroAtualizacao(ASSINATURA_INVALIDA);
        auto d = envelope.find("dados"), a = envelope.find("assinatura");
        if (d == envelope.end() || a == envelope.end() || !d->is_string() || !a->is_string())
            throw ErroAtualizacao(ASSINATURA_INVALIDA);
        std::string dados, assinatura;
        try {
            dados = cliente_api::_b64u_dec(d->get<std::string>());
            assinatura = cliente_api::_b64u_dec(a->get<std::string>());
        } catch (const std::exception&) {
            throw ErroAtualizacao(ASSINATURA_INVALIDA);
        }
        if (!assinado(dados, assinatura)) throw ErroAtualizacao(ASSINATURA_INVALIDA);
        man = Json::parse(dados, nullptr, false);
        if (man.is_discarded()) throw ErroAtualizacao(ASSINATURA_INVALIDA);
    }
    // Signed but not an object: nothing the program can read.
    if (!man.is_object()) throw ErroAtualizacao(MANIFESTO_INVALIDO);
    const auto tipo = man.find("tipo");
    if (tipo == man.end() || !tipo->is_string() || tipo->get<std::string>() != "atualizacao")
        throw ErroAtualizacao(MANIFESTO_INVALIDO);
    const std::string url = texto(man, "url");
    if (url.rfind(URL_PERMITIDA(), 0) != 0) throw ErroAtualizacao(MANIFESTO_INVALIDO);
    // The installer is run only when its digest is known, and the version
    // names a file, so it may hold nothing but a version's characters.
    if (!digest_hex(texto(man, "sha256"))) throw ErroAtualizacao(MANIFESTO_INVALIDO);
    const bool tem_versao = man.contains("versao") && !man["versao"].is_null();
    if (tem_versao && !versao_segura(texto(man, "versao"))) throw ErroAtualizacao(MANIFESTO_INVALIDO);
    if (!tem_versao || _v(texto(man, "versao")) <= _v(VERSAO)) return std::nullopt;
    return man;
}

std::optional<Json> verificar() { return _verificar_resposta(cliente_api::api("atualizacao2")); }

}  // namespace atualizador
