#pragma once
// Output files of the exports and reports. Each is written under a temporary
// name in its target folder and moved into place only when complete, so a
// failure never leaves a half file under the name the user chose, and a file
// that the user still has open in a spreadsheet program is not replaced.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/erros.hpp"
#include "base/gravacao_atomica.hpp"

namespace exportacao {

// Writing an output failed; what() is the Portuguese message.
class ErroSaida : public dorvalen::Erro {
public:
    using dorvalen::Erro::Erro;
};

// The target could not be replaced because access was refused: the file is
// open in another program (its lock file is beside it) or the system denied
// the write.
class ErroPermissao : public ErroSaida {
public:
    using ErroSaida::ErroSaida;
};

// True when a spreadsheet program has `arquivo` open: LibreOffice keeps
// ".~lock.<name>#" beside it, Excel "~$<name>".
bool aberto_em_planilha(const std::filesystem::path& arquivo);

// A temporary file beside `destino` (dorvalen::GravacaoAtomica, mode 0644,
// flushed before it takes the name) with the exports' error types and the
// spreadsheet check; removed by the destructor unless it was moved into place.
class SaidaTemporaria {
public:
    explicit SaidaTemporaria(std::filesystem::path destino);
    ~SaidaTemporaria();
    SaidaTemporaria(const SaidaTemporaria&) = delete;
    SaidaTemporaria& operator=(const SaidaTemporaria&) = delete;

    const std::filesystem::path& temporario() const { return g_->temporario(); }
    const std::filesystem::path& destino() const { return destino_; }

    // Appends bytes (buffered); throws ErroSaida when the disk refuses them.
    void escrever(std::string_view bytes);
    // Closes the file that escrever wrote (or that someone else wrote under
    // temporario()), syncs it and renames it over `destino`. Throws
    // ErroPermissao when the target is open in a spreadsheet program or
    // access is denied, ErroSaida otherwise.
    void substituir();
    // The same, but never over an existing file: false (and the temporary
    // file kept) when something already exists at `alvo`, a path in the
    // same folder.
    bool mover_sem_substituir(const std::filesystem::path& alvo);

    // The open descriptor, for writers that fill the file themselves.
    int descritor() const { return g_->descritor(); }

private:
    void fechar();
    std::filesystem::path destino_;
    std::unique_ptr<dorvalen::GravacaoAtomica> g_;
};

// "Não foi possível <acao> <caminho>: <the system's reason in Portuguese>".
std::string mensagem_falha(std::string_view acao, const std::filesystem::path& caminho, int erro);

}  // namespace exportacao
