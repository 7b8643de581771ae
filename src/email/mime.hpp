#pragma once
// The outgoing message as bytes: plain UTF-8 text, or multipart/mixed with
// the attachments in Base64; RFC 2047 for a subject that is not ASCII,
// RFC 2231 for such file names; CRLF line ends throughout.
#include <chrono>
#include <string>
#include <vector>

namespace envio_contador {

struct AnexoMime {
    std::string nome;   // the file name shown to the reader
    std::string tipo;   // "type/subtype"
    std::string bytes;
};

struct MensagemMime {
    std::string de;
    std::vector<std::string> para;
    std::string assunto;
    std::string corpo;
    std::vector<AnexoMime> anexos;
    std::string data;        // "Date" header; empty: now, in local time
    std::string message_id;  // empty: a new one
};

// Domain part of our Message-IDs: fixed, so no machine name leaves in mail.
inline constexpr const char* DOMINIO_MESSAGE_ID = "dorvalen.local";

std::string montar_mime(const MensagemMime& m);

// The MIME type registered for the file name's extension, else
// "application/octet-stream".
std::string tipo_mime(const std::string& nome_arquivo);
// Internet date of a moment, in local time with its offset.
std::string data_internet(std::chrono::system_clock::time_point t);
std::string novo_message_id();

}  // namespace envio_contador
