#pragma once
// A finished HTTP response, as both kinds of SessaoCertificado return it: the
// whole body has been read (and any gzip/deflate content encoding undone).
#include <string>

#include <nlohmann/json.hpp>

#include "certificates/cabecalhos.hpp"

namespace certificado {

class Resposta {
public:
    Resposta() = default;
    // `headers`: name to value; later names equal ignoring case win.
    Resposta(int status, Cabecalhos headers, std::string conteudo, std::string url);

    int status_code() const { return status_; }
    // Case-insensitive lookups (headers().obter("content-type")).
    const Cabecalhos& headers() const { return headers_; }
    // The body bytes.
    const std::string& content() const { return conteudo_; }
    // The request's address as the caller wrote it (the A1 session: the
    // final address after a same-host redirect).
    const std::string& url() const { return url_; }

    // The charset named in Content-Type ("charset=" in any case, followed by
    // letters, digits, '_' or '-', kept as written), else "utf-8".
    std::string encoding() const;
    // content() decoded with encoding() to UTF-8; invalid bytes become U+FFFD;
    // an unknown charset decodes as UTF-8. Never fails.
    std::string text() const;
    // The JSON value of text(); throws nlohmann::json::parse_error when the
    // body is not JSON (an empty body included) or nests deeper than the
    // project's JSON reader allows. Object key order is kept.
    nlohmann::ordered_json json() const;
    // status_code() below 400 (0 included).
    bool ok() const { return status_ < 400; }
    // Throws ErroStatusHttp ("HTTP <status>", this response attached) from 400 on.
    void raise_for_status() const;

private:
    int status_ = 0;
    Cabecalhos headers_;
    std::string conteudo_;
    std::string url_;
};

// `bytes` in charset `charset` as UTF-8, each invalid sequence as U+FFFD; an
// unknown charset decodes as UTF-8.
std::string decodificar(std::string_view bytes, const std::string& charset);

}  // namespace certificado
