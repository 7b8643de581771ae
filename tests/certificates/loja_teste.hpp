#pragma once
// Fixture of the store-certificate tests: a private LOCALAPPDATA/HOME/TMPDIR,
// the test PKI, and helpers that put certificates into the stand-in store.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <memory>
#include <optional>
#include <string>

#include "certificates/tabela_windows.hpp"
#include "certificates/tabela_windows_costura.hpp"
#include "fakes/pki_teste.hpp"
#include "apoio/apoio_testes.hpp"
#include "platform/windows_certificados.hpp"
#include "platform/windows_certificados_costura.hpp"
#include "platform/windows_chaves_costura.hpp"
#include "platform/windows_certificados_costura.hpp"
#include "platform/windows_http.hpp"
#include "platform/windows_http_costura.hpp"
#include "platform/windows_sistema.hpp"
#include "platform/windows_sistema_costura.hpp"

namespace loja_teste {

namespace win = plataforma::win;

inline std::vector<std::uint8_t> der_de(X509* x) {
    unsigned char* p = nullptr;
    int n = i2d_X509(x, &p);
    std::vector<std::uint8_t> r(p, p + n);
    OPENSSL_free(p);
    return r;
}

inline std::string pem_de(EVP_PKEY* k) {
    certificado::BioPtr b(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr);
    char* d;
    long n = BIO_get_mem_data(b.get(), &d);
    return std::string(d, static_cast<std::size_t>(n));
}

inline win::InfoChave cng() { return {}; }
inline win::InfoChave capi(win::DWORD key_spec = win::AT_KEYEXCHANGE) {
    win::InfoChave i;
    i.provedor = win::Provedor::capi;
    i.key_spec = key_spec;
    return i;
}

// Puts `cert` (with `chave` when given) into "MY"; returns its thumbprint.
inline std::string instalar(X509* cert, EVP_PKEY* chave, std::optional<win::InfoChave> info = cng()) {
    win::NovoCertificado n;
    n.der = der_de(cert);
    if (chave) n.chave_pem = pem_de(chave);
    n.chave = info;
    return win::instalar_certificado(n);
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        dorvalen::fakes::PkiTeste::padrao();  // outlives every test's own folders
        pasta = std::make_unique<::teste::AmbienteTemporario>();
        certificado::_esquecer_win_para_teste();
        win::teste::zerar_contagens();
        // What the stand-in counts for the whole process starts from nothing
        // in every test, so the program passes when run whole as well.
        win::teste::zerar_pedidos_pin();
        win::teste::esquecer_chaves();
    }
    void TearDown() override {
        win::teste::definir_token(nullptr);
        win::teste::definir_bibliotecas_ausentes({});
        win::teste::definir_funcoes_ausentes({});
        win::teste::recusar_proxy_automatico(false);
        win::teste::recusar_tls13(false);
        win::teste::falhar_consulta_status(false);
        certificado::_esquecer_win_para_teste();
    }
    const dorvalen::fakes::PkiTeste& pki() { return dorvalen::fakes::PkiTeste::padrao(); }
    // The company's certificate (CN "EMPRESA TESTE LTDA:12345678000195") from the test root.
    dorvalen::fakes::Identidade empresa() {
        return pki().ca().emitir(pki().pedido_empresa(), pki().chave_cliente());
    }
    dorvalen::fakes::Identidade com_cn(const std::string& cn,
                                       std::chrono::system_clock::time_point fim = std::chrono::system_clock::now() +
                                                                                   std::chrono::hours(24 * 365)) {
        dorvalen::fakes::PedidoCertificado p;
        p.sujeito = {{"O", "Testes"}, {"CN", cn}};
        p.fim = fim;
        return pki().ca().emitir(p, pki().chave_cliente());
    }
    int chamadas(const char* f) { return win::teste::chamadas(f); }

    std::unique_ptr<::teste::AmbienteTemporario> pasta;
};

}  // namespace loja_teste
