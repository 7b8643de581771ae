/*
 * Streams a response body into a temporary file beside its target, hashing it on the way, and
 * renames it into place at the end. receber opens the file on the first block; concluir syncs,
 * closes and renames it, then reports the digest. An error or an oversized body stays in the
 * result and turns later calls into no-ops, and the destructor discards whatever was not
 * concluded.
 */
#include "http/transporte_interno.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dorvalen::http {

GravacaoArquivo::GravacaoArquivo(const CorpoEmArquivo& destino, ResultadoArquivo& resultado)
    : destino_(destino), r_(resultado) {
    r_ = ResultadoArquivo{};
}

GravacaoArquivo::~GravacaoArquivo() { descartar(); }

void GravacaoArquivo::descartar() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporario_.empty()) ::unlink(temporario_.c_str());
    temporario_.clear();
}

// A name of its own beside the file, made new (never an existing file or link).
bool GravacaoArquivo::abrir() {
    std::string modelo = destino_.caminho.string() + ".parcial-XXXXXX";
    const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd < 0) {
        r_.erro = errno;
        return false;
    }
    fd_ = fd;
    temporario_ = std::move(modelo);
    if (::fchmod(fd_, static_cast<mode_t>(destino_.modo)) != 0) {
        // Saved before descartar, whose close and unlink may change errno.
        r_.erro = errno;
        descartar();
        return false;
    }
    return true;
}

bool GravacaoArquivo::receber(const char* dados, std::size_t n) {
    if (r_.erro || r_.grande) return false;
    // Subtracting keeps the sum from overflowing: with limite 100 and 90 bytes held, n = 10 passes
    // and n = 11 is refused.
    if (n > destino_.limite || r_.bytes > destino_.limite - n) {
        r_.grande = true;
        descartar();
        return false;
    }
    if (fd_ < 0 && !abrir()) return false;
    std::string_view resto(dados, n);
    while (!resto.empty()) {
        const ssize_t k = ::write(fd_, resto.data(), resto.size());
        if (k < 0 && errno == EINTR) continue;
        // A write of zero bytes becomes EIO, since retrying it could loop forever.
        if (k <= 0) {
            r_.erro = k < 0 ? errno : EIO;
            descartar();
            return false;
        }
        resto.remove_prefix(static_cast<std::size_t>(k));
    }
    resumo_.acrescentar(dados, n);
    r_.bytes += n;
    return true;
}

void GravacaoArquivo::concluir() {
    if (r_.erro || r_.grande) return;
    // Without an earlier receber, the empty file is made here.
    if (fd_ < 0 && !abrir()) return;
    const int fd = fd_;
    // Cleared before the close, so descartar cannot close the same descriptor twice.
    fd_ = -1;
    // The data reach the disk before the file takes its name.
    int erro = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && !erro) erro = errno;
    if (!erro && ::rename(temporario_.c_str(), destino_.caminho.c_str()) != 0) erro = errno;
    if (erro) {
        r_.erro = erro;
        descartar();
        return;
    }
    temporario_.clear();
    r_.sha256 = resumo_.hex();
    r_.gravado = true;
}

}  // namespace dorvalen::http
