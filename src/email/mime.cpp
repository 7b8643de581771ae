#include "email/mime.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <map>

#include "base/texto.hpp"
#include "email/transporte.hpp"

namespace envio_contador {

namespace tx = dorvalen::texto;

namespace {

bool ascii_imprimivel(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f;
    });
}

std::string hex_aleatorio(std::size_t bytes) {
    std::vector<unsigned char> b(bytes);
    RAND_bytes(b.data(), static_cast<int>(b.size()));
    return tx::hex(b);
}

// Encoded words of at most 75 characters, each holding whole characters,
// folded onto continuation lines.
std::string cabecalho_codificado(const std::string& valor) {
    if (ascii_imprimivel(valor) && valor.size() < 900) return valor;
    std::string out;
    std::string pedaco;
    const auto fechar = [&] {
        if (pedaco.empty()) return;
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?b?" + transporte_email::base64(pedaco) + "?=";
        pedaco.clear();
    };
    for (std::size_t i = 0; i < valor.size();) {
        const std::size_t ini = i;
        tx::utf8_proximo(valor, i);
        // 45 bytes make 60 Base64 characters, inside the 75 of a word.
        if (pedaco.size() + (i - ini) > 45) fechar();
        pedaco.append(valor, ini, i - ini);
    }
    fechar();
    return out;
}

std::string base64_linhas(const std::string& bytes) {
    const std::string b = transporte_email::base64(bytes);
    std::string out;
    out.reserve(b.size() + b.size() / 76 * 2 + 2);
    for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
    return out;
}

std::string aspas(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Content-Disposition with the file name: quoted ASCII, else RFC 2231.
std::string disposicao(const std::string& nome) {
    if (ascii_imprimivel(nome)) return "attachment; filename=" + aspas(nome);
    return "attachment; filename*=utf-8''" + dorvalen::texto::codificar_percentual(nome, ".-_");
}

std::string juntar(const std::vector<std::string>& v, const char* sep) {
    std::string out;
    for (const std::string& s : v) out += (out.empty() ? "" : sep) + s;
    return out;
}

std::string parte_texto(const std::string& corpo) {
    return "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           base64_linhas(corpo);
}

}  // namespace

std::string tipo_mime(const std::string& nome_arquivo) {
    static const std::map<std::string, std::string> TIPOS{
        {".zip", "application/zip"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".xls", "application/vnd.ms-excel"},
        {".xml", "application/xml"},
        {".pdf", "application/pdf"},
        {".csv", "text/csv"},
        {".txt", "text/plain"},
        {".htm", "text/html"},
        {".html", "text/html"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gz", "application/gzip"},
    };
    const std::size_t barra = nome_arquivo.find_last_of("/\\");
    const std::string base = barra == std::string::npos ? nome_arquivo : nome_arquivo.substr(barra + 1);
    const std::size_t ponto = base.rfind('.');
    if (ponto == std::string::npos || ponto == 0) return "application/octet-stream";
    const auto it = TIPOS.find(tx::minusculas_ascii(base.substr(ponto)));
    return it == TIPOS.end() ? "application/octet-stream" : it->second;
}

std::string data_internet(std::chrono::system_clock::time_point t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&s, &local);
    static const char* DIAS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* MESES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const long off = local.tm_gmtoff / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", DIAS[local.tm_wday], local.tm_mday,
                  MESES[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  off < 0 ? '-' : '+', std::labs(off) / 60, std::labs(off) % 60);
    return buf;
}

std::string novo_message_id() {
    static std::atomic<unsigned> contador{0};
    const auto agora = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return "<" + std::to_string(agora) + "." + std::to_string(contador++) + "." + hex_aleatorio(8) + "@" +
           DOMINIO_MESSAGE_ID + ">";
}

std::string montar_mime(const MensagemMime& m) {
    std::string h;
    h += "From: " + m.de + "\r\n";
    h += "To: " + juntar(m.para, ", ") + "\r\n";
    h += "Subject: " + cabecalho_codificado(m.assunto) + "\r\n";
    h += "Date: " + (m.data.empty() ? data_internet(std::chrono::system_clock::now()) : m.data) + "\r\n";
    h += "Message-ID: " + (m.message_id.empty() ? novo_message_id() : m.message_id) + "\r\n";
    h += "MIME-Version: 1.0\r\n";
    if (m.anexos.empty()) return h + parte_texto(m.corpo);
    const std::string fronteira = "===============" + hex_aleatorio(12) + "==";
    std::string out = h + "Content-Type: multipart/mixed; boundary=\"" + fronteira + "\"\r\n\r\n";
    out += "--" + fronteira + "\r\n" + parte_texto(m.corpo);
    for (const AnexoMime& a : m.anexos) {
        std::string tipo = a.tipo.find('/') == std::string::npos ? a.tipo + "/octet-stream" : a.tipo;
        out += "--" + fronteira + "\r\n";
        out += "Content-Type: " + tipo + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n";
        out += "Content-Disposition: " + disposicao(a.nome) + "\r\n\r\n";
        out += base64_linhas(a.bytes);
    }
    out += "--" + fronteira + "--\r\n";
    return out;
}

}  // namespace envio_contador
