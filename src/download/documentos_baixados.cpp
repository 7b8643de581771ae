/*
 * Takes a downloaded document from Base64 text to bytes, from gzip to plain data under a size
 * limit, and from there to a parsed XML document. Smaller helpers recognise the kind of data and
 * prepare text for logs. The functions do not call one another and share nothing but a constant
 * table, so the caller chooses the order. Bad input is reported through an empty optional or a
 * Gunzip value.
 */
#include "download/documentos_baixados.hpp"
#include "download/documentos_baixados_interno.hpp"

#include <array>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "base/texto.hpp"

namespace nfse_core {

namespace {

// Cannot collide with a real entry, since those run from 0 to 63.
constexpr unsigned char INVALIDO = 0xFF;

// Evaluated at compile time. '=' stays INVALIDO here, so the decoder must test for it before the
// lookup.
constexpr std::array<unsigned char, 256> tabela_b64() {
    std::array<unsigned char, 256> t{};
    for (auto& v : t) v = INVALIDO;
    const char* alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(alfabeto[i])] = i;
    return t;
}
constexpr auto TABELA_B64 = tabela_b64();

// inflateEnd frees zlib's inner state and needs the structure, so it comes before the delete.
struct FimInflate {
    void operator()(z_stream* z) const {
        inflateEnd(z);
        delete z;
    }
};

}  // namespace

// `resto` carries the bits not yet written. For "TWFu" the values are 19, 22, 5 and 46: 19<<2 |
// 22>>4 is 77, 6<<4 | 5>>2 is 97, and 1<<6 | 46 is 110, giving "Man".
std::optional<std::string> _b64_decodificar(std::string_view texto) {
    std::string saida;
    saida.reserve(texto.size() / 4 * 3 + 3);
    int posicao = 0;  // data characters of the current group of four
    int pads = 0;
    unsigned int resto = 0;
    for (unsigned char c : texto) {
        if (c >= 0x80) return std::nullopt;
        if (c == '=') {
            // "TQ==" ends at 2+2 and "TWE=" at 3+1. A '=' before the second data character of a
            // group is skipped and not counted.
            if (posicao >= 2 && posicao + ++pads >= 4) return saida;  // a complete padding ends the data
            continue;
        }
        unsigned char v = TABELA_B64[c];
        // Line breaks and other ASCII characters outside the alphabet are skipped.
        if (v == INVALIDO) continue;
        pads = 0;
        switch (posicao) {
            case 0:
                resto = v;
                posicao = 1;
                break;
            case 1:
                saida.push_back(static_cast<char>((resto << 2) | (v >> 4)));
                resto = v & 0x0F;
                posicao = 2;
                break;
            case 2:
                saida.push_back(static_cast<char>((resto << 4) | (v >> 2)));
                resto = v & 0x03;
                posicao = 3;
                break;
            default:
                saida.push_back(static_cast<char>((resto << 6) | v));
                resto = 0;
                posicao = 0;
                break;
        }
    }
    // Data that stops inside a group without its padding is refused: "TWE" alone gives nothing.
    if (posicao != 0) return std::nullopt;
    return saida;
}

// Handles several gzip members in a row, appending them to one output. Empty input is ok with
// empty output. On a failure `saida` may hold a partial result, so use it only after Gunzip::ok.
Gunzip _gunzip(std::string_view dados, std::string& saida, std::size_t limite) {
    saida.clear();
    std::size_t pos = 0;
    std::array<unsigned char, std::size_t{64} * 1024> bloco{};
    while (pos < dados.size()) {
        if (dados.size() - pos < 2 || static_cast<unsigned char>(dados[pos]) != 0x1F ||
            static_cast<unsigned char>(dados[pos + 1]) != 0x8B) {
            return Gunzip::invalido;
        }
        std::unique_ptr<z_stream, FimInflate> z(new z_stream{});
        // Adding 16 makes zlib accept the gzip wrapper alone and check its trailer.
        if (inflateInit2(z.get(), 16 + MAX_WBITS) != Z_OK) {
            // Initialisation failed, so there is no inner state for inflateEnd; the structure is
            // released from the smart pointer and deleted directly.
            delete z.release();
            return Gunzip::invalido;
        }
        z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dados.data() + pos));
        z->avail_in = static_cast<uInt>(dados.size() - pos);
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            z->next_out = bloco.data();
            z->avail_out = static_cast<uInt>(bloco.size());
            rc = inflate(z.get(), Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) return Gunzip::invalido;  // damaged, or ended early (Z_BUF_ERROR)
            std::size_t produzidos = bloco.size() - z->avail_out;
            // Tested before appending, so `saida` never grows past `limite`, counted over all
            // members together. At most one 64 KiB block is unpacked in vain.
            if (saida.size() + produzidos > limite) return Gunzip::grande_demais;
            saida.append(reinterpret_cast<const char*>(bloco.data()), produzidos);
            if (rc == Z_OK && produzidos == 0 && z->avail_in == 0) return Gunzip::invalido;
        }
        // avail_in counts the unread bytes, so `pos` lands just after this member. Zero padding is
        // then skipped; anything else must start a new member.
        pos = dados.size() - z->avail_in;
        while (pos < dados.size() && dados[pos] == '\0') ++pos;
    }
    return Gunzip::ok;
}

bool _parece_gzip(std::string_view dados) {
    return dados.size() >= 2 && static_cast<unsigned char>(dados[0]) == 0x1F &&
           static_cast<unsigned char>(dados[1]) == 0x8B;
}

// Rejects the control bytes that XML 1.0 forbids. Bytes from 0x80 up pass, so this does not prove
// valid UTF-8.
bool _pode_ser_texto_xml(std::string_view dados) {
    for (unsigned char c : dados) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

std::string _para_log(std::string_view texto) {
    std::string saida;
    saida.reserve(texto.size());
    std::size_t i = 0;
    while (i < texto.size()) {
        char32_t c = dorvalen::texto::utf8_proximo(texto, i);
        // Line breaks, other controls and the Unicode line separators each become one space, so a
        // remote text cannot start a new log line.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) c = U' ';
        dorvalen::texto::utf8_anexar(saida, c);
    }
    return saida;
}

std::optional<dorvalen::xml::Documento> ler_xml_baixado(std::string_view xml) {
    if (!dorvalen::texto::utf8_valido(xml)) return std::nullopt;
    if (auto doc = dorvalen::xml::Documento::ler(xml)) return doc;
    // A byte-order mark or blanks before the declaration are no damage: the
    // document is read without them (and filed as it came).
    std::size_t i = dorvalen::texto::comeca_com(xml, "\xEF\xBB\xBF") ? 3 : 0;
    while (i < xml.size() && (xml[i] == ' ' || xml[i] == '\t' || xml[i] == '\r' || xml[i] == '\n')) ++i;
    // Nothing was skipped, so a second attempt would fail like the first. With a byte-order mark
    // and one line feed `i` is 4 and the rest is read.
    if (i == 0) return std::nullopt;
    return dorvalen::xml::Documento::ler(xml.substr(i));
}

std::string _primeiros(std::string_view texto, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < texto.size(); ++k) dorvalen::texto::utf8_proximo(texto, i);
    return std::string(texto.substr(0, i));
}

}  // namespace nfse_core
