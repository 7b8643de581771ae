// dorvalen_instalar_pfx ARQUIVO.pfx [--senha-env VAR] [--capi] [--sem-chave]
//                       [--token ok|pin_cancelado|removido|sem_permissao] [--nome TEXTO]
// Puts the certificate and key of a PKCS#12 file into the current user's
// stand-in store "MY", so the store kind can be tried by hand. The password is
// read from an environment variable (never from the command line, where other
// users could see it) or asked on standard input.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/windows_certificados.hpp"

using namespace plataforma::win;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "uso: " << argv[0]
                  << " ARQUIVO.pfx [--senha-env VAR] [--capi] [--sem-chave] [--token ESTADO] [--nome TEXTO]\n";
        return 2;
    }
    std::string arquivo = argv[1], senha, nome;
    bool senha_dada = false;
    InfoChave info;
    bool com_chave = true;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto valor = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "falta o valor de " << a << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--senha-env") {
            const char* v = std::getenv(valor().c_str());
            senha = v ? v : "";
            senha_dada = true;
        } else if (a == "--capi") {
            info.provedor = Provedor::capi;
            info.key_spec = AT_KEYEXCHANGE;
        } else if (a == "--sem-chave") {
            com_chave = false;
        } else if (a == "--nome") {
            nome = valor();
        } else if (a == "--token") {
            std::string t = valor();
            if (t == "ok") info.token = EstadoToken::ok;
            else if (t == "pin_cancelado") info.token = EstadoToken::pin_cancelado;
            else if (t == "removido") info.token = EstadoToken::removido;
            else if (t == "sem_permissao") info.token = EstadoToken::sem_permissao;
            else {
                std::cerr << "estado de token desconhecido: " << t << "\n";
                return 2;
            }
        } else {
            std::cerr << "opção desconhecida: " << a << "\n";
            return 2;
        }
    }
    if (!senha_dada) {
        std::cerr << "Senha do arquivo (vazia se não tiver): ";
        std::getline(std::cin, senha);
    }
    OSSL_PROVIDER_load(nullptr, "legacy");  // real A1 files use RC2/3DES
    OSSL_PROVIDER_load(nullptr, "default");

    std::ifstream f(arquivo, std::ios::binary);
    if (!f) {
        std::cerr << "Arquivo não encontrado: " << arquivo << "\n";
        return 1;
    }
    std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
    BIO_free(bio);
    EVP_PKEY* chave = nullptr;
    X509* cert = nullptr;
    if (!p12 || !PKCS12_parse(p12, senha.empty() ? nullptr : senha.c_str(), &chave, &cert, nullptr)) {
        std::cerr << "Não foi possível abrir o arquivo (senha errada?)\n";
        PKCS12_free(p12);
        return 1;
    }
    PKCS12_free(p12);
    if (!cert) {
        std::cerr << "Arquivo não contém certificado.\n";
        EVP_PKEY_free(chave);
        return 1;
    }
    NovoCertificado novo;
    unsigned char* d = nullptr;
    int n = i2d_X509(cert, &d);
    novo.der.assign(d, d + n);
    OPENSSL_free(d);
    if (chave && com_chave) {
        BIO* m = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(m, chave, nullptr, nullptr, 0, nullptr, nullptr);
        char* p;
        long t = BIO_get_mem_data(m, &p);
        novo.chave_pem.assign(p, static_cast<std::size_t>(t));
        OPENSSL_cleanse(p, static_cast<std::size_t>(t));
        BIO_free(m);
        novo.chave = info;
    }
    novo.nome_amigavel = nome;
    X509_free(cert);
    EVP_PKEY_free(chave);
    std::string thumb = instalar_certificado(novo);
    std::cout << thumb << "\n";
    return 0;
}
