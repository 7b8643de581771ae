#include "application/acompanhamento.hpp"

#include <ctime>
#include <fstream>

#include "base/texto.hpp"

namespace fs = std::filesystem;

namespace aplicacao {

fs::path log_do_dia(const std::string& pasta, std::chrono::system_clock::time_point quando) {
    const std::time_t t = std::chrono::system_clock::to_time_t(quando);
    std::tm tm{};
    localtime_r(&t, &tm);
    char nome[32];
    std::strftime(nome, sizeof nome, "nfse_%Y%m%d.log", &tm);
    return fs::path(pasta) / "logs" / nome;
}

std::string texto_da_linha(const std::string& linha) {
    using namespace dorvalen::texto;
    // Counted in characters, as the line was written.
    std::vector<std::size_t> inicio;  // byte offset of each character
    for (std::size_t i = 0; i < linha.size();) {
        inicio.push_back(i);
        utf8_proximo(linha, i);
    }
    if (inicio.size() <= 21 || linha[inicio[4]] != '-') return linha;
    return linha.substr(inicio[11], inicio[19] - inicio[11]) + " " + linha.substr(inicio[21]);
}

bool fim_de_execucao(const std::string& linha) {
    using dorvalen::texto::comeca_com;
    // The message after "YYYY-MM-DD HH:MM:SS  ", or the whole line.
    std::string_view msg = linha;
    if (msg.size() > 21 && msg[4] == '-' && msg[19] == ' ' && msg[20] == ' ') msg.remove_prefix(21);
    return comeca_com(msg, "===== Fim") || comeca_com(msg, "[ERRO FATAL]");
}

namespace {
// Length of the line boundary at `s[i]`, 0 when none starts there.
std::size_t fronteira(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) return 1;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
        return 3;
    return 0;
}
}  // namespace

Linhas linhas_completas(const std::string& bytes) {
    Linhas r;
    std::size_t ini = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        // A carriage return at the very end may be the first half of CR LF.
        if (bytes[i] == '\r' && i + 1 == bytes.size()) break;
        if (const std::size_t n = fronteira(bytes, i)) {
            r.linhas.push_back(dorvalen::texto::utf8_reparar(std::string_view(bytes).substr(ini, i - ini)));
            i += n;
            ini = i;
            r.consumidos = i;
        } else {
            ++i;
        }
    }
    return r;
}

void Acompanhamento::ler(Seguido& s, TiqueAcompanhamento& r) {
    std::error_code ec;
    if (!fs::exists(s.arq, ec)) return;
    const auto tamanho = static_cast<long long>(fs::file_size(s.arq));
    if (tamanho < s.pos) s.pos = 0;  // replaced by a shorter file: all of it is new
    if (tamanho == s.pos) return;
    std::ifstream f(s.arq, std::ios::binary);
    if (!f) throw fs::filesystem_error("não foi possível ler o log", s.arq, std::make_error_code(std::errc::io_error));
    f.seekg(s.pos);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const Linhas l = linhas_completas(bytes);
    s.pos += static_cast<long long>(l.consumidos);
    for (const std::string& linha : l.linhas) {
        if (dorvalen::texto::em_branco(linha)) continue;
        r.mostrar.push_back("[Busca automática] " + texto_da_linha(linha));
        if (fim_de_execucao(linha)) r.fim = true;
    }
}

TiqueAcompanhamento Acompanhamento::tique(const std::string& pasta, std::chrono::system_clock::time_point agora) {
    TiqueAcompanhamento r;
    const fs::path arq = log_do_dia(pasta, agora);
    if (!estado_.arq || fs::path(*estado_.arq) != arq) {
        std::optional<Seguido> antigo;
        if (estado_.arq && fs::path(*estado_.arq).parent_path() == arq.parent_path())
            antigo = Seguido{*estado_.arq, estado_.pos};  // the day changed: keep following the old file
        std::error_code ec;
        const auto tamanho = fs::file_size(arq, ec);
        estado_.arq = arq.string();
        estado_.pos = ec ? 0 : static_cast<long long>(tamanho);
        anterior_ = antigo;
    } else {
        Seguido atual{arq, estado_.pos};
        ler(atual, r);
        estado_.pos = atual.pos;
    }
    if (anterior_) {
        // Read after today's file is set, so an error here loses nothing of it.
        ler(*anterior_, r);
    }
    return r;
}

}  // namespace aplicacao
