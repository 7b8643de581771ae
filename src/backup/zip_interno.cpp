#include "backup/zip_interno.hpp"

#include "base/arquivos.hpp"

namespace nfse_core::zipi {

std::string mensagem(int zip, int sistema) {
    switch (zip) {
        case ZIP_ER_OK:
            return "erro desconhecido";
        case ZIP_ER_NOENT:
            return "arquivo não encontrado";
        case ZIP_ER_NOZIP:
            return "o arquivo não é um ZIP";
        case ZIP_ER_INCONS:
        case ZIP_ER_CRC:
        case ZIP_ER_ZLIB:
        case ZIP_ER_EOF:
            return "o arquivo ZIP está danificado";
        case ZIP_ER_COMPNOTSUPP:
            return "o arquivo ZIP usa uma compressão não suportada";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD:
            return "o arquivo ZIP está protegido por senha";
        case ZIP_ER_MEMORY:
            return "memória insuficiente";
        case ZIP_ER_EXISTS:
            return "o arquivo já existe";
        case ZIP_ER_CHANGED:
            return "um arquivo mudou enquanto era copiado";
        default:
            break;
    }
    if (sistema != 0) return dorvalen::descrever_erro_arquivo(sistema);
    return std::string("erro ") + std::to_string(zip) + " do ZIP";
}

std::string mensagem(const zip_error_t* erro) {
    const int sys = zip_error_system_type(erro) == ZIP_ET_SYS ? zip_error_code_system(erro) : 0;
    return mensagem(zip_error_code_zip(erro), sys);
}

}  // namespace nfse_core::zipi
