#pragma once
// Service health, local view: the status file of the data folder (the last
// observed state of each government service) and the plain-Portuguese
// explanation of a failed HTTPS request, with its check for HTTPS
// interception by the user's own network.
//
//   diagnostico::registrar(pasta, "nfse", diagnostico::VERDE, "Em dia");
//   ...
//   } catch (const certificado::ErroRequisicao& e) {
//       log("[ERRO] " + diagnostico::explicar_erro(e, url));
//       diagnostico::registrar(pasta, "nfse", diagnostico::estado_de_excecao(e, url),
//                              diagnostico::explicar_erro(e, url));
//   }
//
// Everything here is safe to call from several threads at once.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "certificates/erros_http.hpp"

namespace diagnostico {

// Service states, as stored in the status file.
inline constexpr const char* VERDE = "ok";           // answered normally
inline constexpr const char* AMARELO = "atencao";    // refused (HTTP 4xx, a refusal code)
inline constexpr const char* VERMELHO = "fora";      // failed (HTTP 5xx) or gave no answer
inline constexpr const char* REDE = "rede";          // blocked or intercepted by the user's network

// Service key and label, in display order.
inline constexpr std::array<std::pair<const char*, const char*>, 2> SERVICOS{{
    {"nfse", "NFS-e Nacional"},
    {"dfe", "NF-e / CT-e (SEFAZ)"},
}};

// ---- Status file -----------------------------------------------------------

// The stored map: service key -> {"estado", "msg", "quando"}, in file order.
// An empty object when the file is missing, unreadable, not UTF-8, not JSON
// or not a JSON object. Writes nothing; never throws.
nlohmann::ordered_json ler(const std::filesystem::path& pasta_dados) noexcept;  // NOLINT(bugprone-exception-escape)

// Records one observation: `estado` unchanged, `msg` cut to 300 code points,
// "quando" the local time to the second (2026-03-05T14:07:09). Other entries
// keep their value and place; a new service goes at the end. The file is
// written under a name of this writer's own in the same folder and renamed
// over the old one, so a reader sees the old file or the new one whole. A
// missing folder, a full disk, an unreadable old file: nothing is written
// (an invalid old file is replaced); a repeated record waits for
// gravar_pendentes. Then, when `relatar`, "ok", "atencao" and "fora" are
// handed to farol_global::relatar (returns at once). Never throws.
void registrar(const std::filesystem::path& pasta_dados, const std::string& servico, const std::string& estado,
               const std::string& msg = "", bool relatar = true) noexcept;
// A record equal to the one this process last wrote for the service (same
// state and message, the file untouched since) is not written again, only
// remembered; this writes the remembered ones with the time of now. Called
// at the end of each company's pass of a download. Never throws.
void gravar_pendentes(const std::filesystem::path& pasta_dados) noexcept;

// ---- Error explanation -----------------------------------------------------

// Fragments (lower case) of public certificate authorities' names.
extern const std::array<std::string_view, 36> CAS_PUBLICAS;

// The maker's web domain and the government's suffix that the interception
// sentence asks IT to let through uninspected.
inline constexpr const char* SUFIXO_GOVERNO = ".gov.br";

// One sentence of Portuguese for a failed request to `url` (may be empty),
// chosen by the error's cause (the kind name and text only fill it in). A TLS
// failure probes the host once (_emissor) to tell interception apart.
// Throws only when `url` cannot be taken apart (a port that is not a number
// from 0 to 65535).
std::string explicar_erro(const certificado::ErroRequisicao& ex, const std::string& url = "");

// True when the cause is a failure of the secure channel other than the
// server refusing the company's certificate, `url` names a host, and the
// issuer of the certificate that host presents now is no public authority.
bool eh_erro_de_rede_local(const certificado::ErroRequisicao& ex, const std::string& url = "");

// The state to record for a failed request: AMARELO when the server refused
// the company's certificate, the certificate could not be used, or an answer
// came cut off or too large; else REDE when eh_erro_de_rede_local, else
// VERMELHO.
std::string estado_de_excecao(const certificado::ErroRequisicao& ex, const std::string& url = "");

// Which sentence a cause gets.
enum class Frase { tls, tempo, tempo_total, conexao, resposta_cortada, resposta_grande, outra };

// Host (lower case, no user information or port; empty when the address
// names none) and port (the explicit one, else 443; 0 counts as none).
struct Destino {
    std::string host;
    int porta = 443;
};

}  // namespace diagnostico
