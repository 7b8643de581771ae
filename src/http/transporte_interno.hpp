#pragma once
// The file an exchange writes a body into (CorpoEmArquivo): made by the
// exchange (transporte.cpp), written and placed by arquivo_corpo.cpp.
#include <cstddef>
#include <string>

#include "http/resumo.hpp"
#include "http/transporte.hpp"

namespace dorvalen::http {

// One body on its way into a file: the temporary file is made at the first
// byte (or at the end, for an empty body), and removed when the object goes
// without concluir() having placed it.
class GravacaoArquivo {
public:
    GravacaoArquivo(const CorpoEmArquivo& destino, ResultadoArquivo& resultado);
    ~GravacaoArquivo();
    GravacaoArquivo(const GravacaoArquivo&) = delete;
    GravacaoArquivo& operator=(const GravacaoArquivo&) = delete;

    // Writes the next `n` bytes and adds them to the digest; false (and
    // nothing of them written) when they would pass the limit or the write
    // failed, the result saying which.
    bool receber(const char* dados, std::size_t n);
    // The body is whole: flushes and closes the file and gives it its name.
    // The result says whether it did (gravado) or why not (erro).
    void concluir();

private:
    bool abrir();
    void descartar() noexcept;

    const CorpoEmArquivo& destino_;
    ResultadoArquivo& r_;
    ResumoSha256 resumo_;
    std::string temporario_;
    int fd_ = -1;
};

}  // namespace dorvalen::http
