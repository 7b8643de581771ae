/*
 * Holds a finished HTTP response and turns its body into text or JSON. The path runs from
 * encoding(), which takes the charset from Content-Type, through decodificar(), which converts to
 * UTF-8 by way of ICU and UTF-16, to the JSON reader. Nothing is cached, so each text() or json()
 * call decodes the body again. Trouble with the charset falls back to repairing the bytes as
 * UTF-8, while bad JSON and error statuses throw.
 */
#include "certificates/resposta.hpp"

#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include "certificates/erros_http.hpp"
#include "base/texto.hpp"
#include "base/json_limitado.hpp"

namespace certificado {

namespace {

// Any other character ends the name: "charset=ISO-8859-1; x=y" yields "ISO-8859-1".
bool caractere_de_charset(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

struct FechaConversor {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Every unmappable or illegal sequence becomes U+FFFD (ICU would otherwise
// write U+001A for code pages whose substitution byte is SUB).
void substituir_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason razao,
                     UErrorCode* erro) {
    if (razao > UCNV_IRREGULAR) return;  // reset/close/clone: nothing to write
    // The pending error is cleared before writing, which tells ICU the sequence has been dealt
    // with; left set, it would stop the conversion there. The write may set it again when the
    // target is full.
    const UChar fffd = 0xFFFD;
    *erro = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &fffd, 1, 0, erro);
}

std::unique_ptr<UConverter, FechaConversor> abrir(const std::string& charset) {
    UErrorCode erro = U_ZERO_ERROR;
    std::unique_ptr<UConverter, FechaConversor> c(ucnv_open(charset.c_str(), &erro));
    // A null result sends decodificar to its UTF-8 fallback.
    if (U_FAILURE(erro) || !c) return nullptr;
    erro = U_ZERO_ERROR;
    ucnv_setToUCallBack(c.get(), substituir_fffd, nullptr, nullptr, nullptr, &erro);
    if (U_FAILURE(erro)) return nullptr;
    return c;
}

}  // namespace

std::string decodificar(std::string_view bytes, const std::string& charset) {
    if (bytes.empty()) return {};
    std::string nome = dorvalen::texto::minusculas_ascii(charset);
    if (nome == "utf-8" || nome == "utf8") return dorvalen::texto::utf8_reparar(bytes);
    auto conv = abrir(charset);
    if (!conv) return dorvalen::texto::utf8_reparar(bytes);

    // Bytes -> UTF-16 -> UTF-8.
    std::u16string meio;
    // Two units per byte plus slack, so 10 bytes get 36 units. If that is too small, ICU reports
    // the length it needs and the second pass uses it, plus one for the terminator.
    meio.resize(bytes.size() * 2 + 16);
    UErrorCode erro = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(meio.data()), static_cast<int32_t>(meio.size()),
                              bytes.data(), static_cast<int32_t>(bytes.size()), &erro);
    if (erro == U_BUFFER_OVERFLOW_ERROR) {
        meio.resize(static_cast<std::size_t>(n) + 1);
        erro = U_ZERO_ERROR;
        ucnv_resetToUnicode(conv.get());
        n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(meio.data()), static_cast<int32_t>(meio.size()),
                          bytes.data(), static_cast<int32_t>(bytes.size()), &erro);
    }
    if (U_FAILURE(erro)) return dorvalen::texto::utf8_reparar(bytes);
    // Drops the unused tail, which would otherwise come out as NUL characters.
    meio.resize(static_cast<std::size_t>(n));

    std::string saida;
    saida.reserve(meio.size());
    for (std::size_t i = 0; i < meio.size(); ++i) {
        char32_t c = meio[i];
        // A surrogate pair makes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. A half without its partner has no valid UTF-8 form and is replaced below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < meio.size() && meio[i + 1] >= 0xDC00 && meio[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(meio[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        dorvalen::texto::utf8_anexar(saida, c);
    }
    return saida;
}

Resposta::Resposta(int status, Cabecalhos headers, std::string conteudo, std::string url)
    : status_(status), headers_(std::move(headers)), conteudo_(std::move(conteudo)), url_(std::move(url)) {}

std::string Resposta::encoding() const {
    const std::string tipo = headers_.obter("Content-Type").value_or("");
    const std::string baixo = dorvalen::texto::minusculas_ascii(tipo);
    const std::string_view chave = "charset=";
    // The search uses the lower-case copy and the cut uses the original, so both must share the
    // same offsets. A "charset=" with no usable name after it is skipped and the next one tried.
    for (std::size_t pos = baixo.find(chave); pos != std::string::npos; pos = baixo.find(chave, pos + 1)) {
        std::size_t ini = pos + chave.size();
        std::size_t fim = ini;
        while (fim < tipo.size() && caractere_de_charset(tipo[fim])) ++fim;
        if (fim > ini) return tipo.substr(ini, fim - ini);
    }
    return "utf-8";
}

std::string Resposta::text() const { return decodificar(conteudo_, encoding()); }

nlohmann::ordered_json Resposta::json() const {
    auto j = dorvalen::json::ler(text());
    if (j.is_discarded()) throw nlohmann::json::parse_error::create(101, 0, "resposta não é JSON válido", nullptr);
    return j;
}

void Resposta::raise_for_status() const {
    // The error gets its own copy, so it can outlive this response.
    if (status_ >= 400) throw ErroStatusHttp(std::make_shared<const Resposta>(*this));
}

}  // namespace certificado
