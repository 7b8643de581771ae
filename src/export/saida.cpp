/*
 * Puts the exports' own errors and Portuguese messages around the atomic file writer. An output
 * goes through one SaidaTemporaria: construct it, write through escrever or under the temporary
 * name, then call substituir or mover_sem_substituir, which close the file before publishing it.
 * Each catch hands the system error number to falhar, which picks ErroPermissao or ErroSaida.
 */
#include "export/saida.hpp"

#include <cerrno>

#include "base/arquivos.hpp"

namespace fs = std::filesystem;

namespace exportacao {

namespace {

fs::path pasta_de(const fs::path& p) {
    fs::path pasta = p.parent_path();
    return pasta.empty() ? fs::path(".") : pasta;
}

// Looks at the entry itself, so a dangling link counts as present; a lookup that fails counts as
// absent.
bool existe_sem_seguir(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool permissao(int erro) { return erro == EACCES || erro == EPERM || erro == EROFS || erro == ETXTBSY; }

[[noreturn]] void falhar(std::string_view acao, const fs::path& caminho, int erro) {
    if (permissao(erro)) throw ErroPermissao(mensagem_falha(acao, caminho, erro));
    throw ErroSaida(mensagem_falha(acao, caminho, erro));
}

}  // namespace

std::string mensagem_falha(std::string_view acao, const fs::path& caminho, int erro) {
    return "Não foi possível " + std::string(acao) + " " + caminho.string() + ": " +
           dorvalen::descrever_erro_arquivo(erro);
}

bool aberto_em_planilha(const fs::path& arquivo) {
    const std::string nome = arquivo.filename().string();
    if (nome.empty()) return false;
    const fs::path pasta = pasta_de(arquivo);
    // For "/tmp/notas.xlsx" this looks for "/tmp/.~lock.notas.xlsx#" and "/tmp/~$notas.xlsx".
    return existe_sem_seguir(pasta / (".~lock." + nome + "#")) || existe_sem_seguir(pasta / ("~$" + nome));
}

SaidaTemporaria::SaidaTemporaria(fs::path destino) : destino_(std::move(destino)) {
    try {
        g_ = std::make_unique<dorvalen::GravacaoAtomica>(destino_);
    } catch (const dorvalen::ErroArquivo& e) {
        // The parameter destino has been moved from by now, so the message must use destino_.
        falhar("criar o arquivo", destino_, e.erro());
    }
}

SaidaTemporaria::~SaidaTemporaria() = default;

void SaidaTemporaria::escrever(std::string_view bytes) {
    try {
        g_->escrever(bytes);
    } catch (const dorvalen::ErroArquivo& e) {
        falhar("gravar", destino_, e.erro());
    }
}

// A writer that opens the file by its name (libxlsxwriter) writes the same
// inode, so the flush of our descriptor covers its bytes too.
void SaidaTemporaria::fechar() {
    try {
        g_->fechar();
    } catch (const dorvalen::ErroArquivo& e) {
        falhar("gravar", destino_, e.erro());
    }
}

void SaidaTemporaria::substituir() {
    fechar();
    // Checked after closing and just before publishing, so a refusal leaves the target untouched.
    if (aberto_em_planilha(destino_))
        throw ErroPermissao("Não foi possível substituir " + destino_.string() +
                            ": o arquivo está aberto em outro programa.");
    try {
        g_->publicar();
    } catch (const dorvalen::ErroArquivo& e) {
        falhar("substituir", destino_, e.erro());
    }
}

// Has no spreadsheet check, since nothing is replaced; a failure to publish names alvo, not
// destino_.
bool SaidaTemporaria::mover_sem_substituir(const fs::path& alvo) {
    fechar();
    try {
        return g_->publicar_sem_substituir(alvo);
    } catch (const dorvalen::ErroArquivo& e) {
        falhar("gravar", alvo, e.erro());
    }
}

}  // namespace exportacao
