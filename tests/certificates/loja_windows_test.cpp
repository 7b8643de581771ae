// The table of Windows functions, the store contexts and the listing of the
// store's certificates.
#include <gtest/gtest.h>

#include <thread>

#include "certificates/loja_windows.hpp"
#include "certificates/loja_windows_interno.hpp"
#include "certificates/sessao_windows.hpp"
#include "certificates/tabela_windows.hpp"
#include "certificates/tabela_windows_interno.hpp"
#include "certificates/loja_teste.hpp"
#include "platform/windows_certificados_costura.hpp"
#include "platform/windows_sistema_costura.hpp"

using namespace certificado;
using loja_teste::Fixture;
namespace w = plataforma::win;

namespace {

class TabelaDoWindows : public Fixture {};

TEST_F(TabelaDoWindows, ConstruidaUmaVezSobUsoConcorrente) {
    // Sized before the threads start, so the references they hold stay valid, and each thread
    // writes only its own slot, so no lock is needed.
    std::vector<const TabelaWindows*> vistas(8);
    std::vector<std::thread> ts;
    for (auto& v : vistas) ts.emplace_back([&v] { v = &_win(); });
    for (auto& t : ts) t.join();
    for (auto* v : vistas) EXPECT_EQ(v, vistas[0]);
    EXPECT_EQ(&_win(), vistas[0]);
    // Equal addresses alone could hide a second build that was thrown away; one load for each
    // library and one lookup for each function rule that out. The counts start from zero because
    // the fixture forgets the table and clears the counters before each test.
    for (const char* lib : {"crypt32", "ncrypt", "advapi32", "winhttp"}) EXPECT_EQ(w::teste::carregamentos(lib), 1);
    for (const char* f : {"CertOpenSystemStoreW", "NCryptSignHash", "CryptDestroyHash", "WinHttpCloseHandle"})
        EXPECT_EQ(w::teste::procuras(f), 1) << f;
}

TEST_F(TabelaDoWindows, TudoOuNadaETentaDeNovoDepoisDeFalhar) {
    w::teste::definir_bibliotecas_ausentes({"ncrypt"});
    EXPECT_THROW(_win(), ErroWindows);
    EXPECT_THROW(_win(), ErroWindows);
    EXPECT_EQ(w::teste::carregamentos("ncrypt"), 2);  // nothing was kept from the failed build
    // The listing passes the failure on instead of returning an empty list, so a broken Windows
    // installation is not mistaken for a store without certificates.
    EXPECT_THROW(listar_windows(), ErroWindows);
    // A1 work never needs the table.
    EXPECT_EQ(ler_a1(pki().pfx_empresa, pki().senha).doc, pki().cnpj);

    // A missing function stops everything, also a user that needs only WinHTTP.
    w::teste::definir_bibliotecas_ausentes({});
    // All libraries are back, and a single function is missing. The message has to name it, and
    // the error must not count as "not found".
    w::teste::definir_funcoes_ausentes({"CryptDestroyHash"});
    try {
        _win();
        FAIL();
    } catch (const ErroWindows& e) {
        EXPECT_NE(std::string(e.what()).find("CryptDestroyHash"), std::string::npos);
        EXPECT_FALSE(e.nao_encontrado());
    }
    w::teste::definir_funcoes_ausentes({});
    // Once the function is available again the same process recovers, with no restart and no reset
    // by the test.
    EXPECT_NO_THROW(_win());
}

TEST_F(TabelaDoWindows, ErroLevaOCodigoDaChamadaQueFalhouNaPropriaThread) {
    // Builds the table first, since the loading and lookups of a first use could overwrite the
    // error code set on the next line.
    _win();
    w::SetLastError(12002);
    // Windows keeps the last error for each thread, so the 5 set there must not replace the 12002
    // of this one.
    std::thread([] { w::SetLastError(5); }).join();
    std::string outra(64, 'x');  // work that is no Windows call
    EXPECT_EQ(std::string(_erro("Falha ao ler a resposta").what()), "Falha ao ler a resposta (código 12002)");
    w::SetLastError(w::SCARD_W_CANCELLED_BY_USER);
    // The code is held unsigned: 0x8010006E prints as 2148532334. As a signed 32-bit number it
    // would read -2146434962.
    ErroWindows e = _erro("X");
    EXPECT_EQ(std::string(e.what()), "X (código 2148532334)");
    EXPECT_EQ(e.codigo_windows(), w::SCARD_W_CANCELLED_BY_USER);
}

class ContextosDaLoja : public Fixture {};

TEST_F(ContextosDaLoja, ThumbprintCasaIgnorandoCaixaSeparadoresEMarcasInvisiveis) {
    auto e = empresa();
    const std::string thumb = loja_teste::instalar(e.cert.get(), e.chave.get());
    std::string minusc = thumb, com_pontos, com_espacos;
    for (char& c : minusc) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Puts a separator between pairs of digits and none before the first: "AB12CD" becomes
    // "AB:12:CD" and "AB 12 CD".
    for (std::size_t i = 0; i < thumb.size(); i += 2) {
        com_pontos += (i ? ":" : "") + thumb.substr(i, 2);
        com_espacos += (i ? " " : "") + thumb.substr(i, 2);
    }
    // The last two forms carry an invisible character in front, a left-to-right mark and a byte
    // order mark, which a user cannot see in pasted text.
    for (const std::string& t : {thumb, minusc, com_pontos, com_espacos, "\u200e" + minusc, "\ufeff" + thumb}) {
        auto [ctx, der] = _abrir_contexto(t);
        ASSERT_NE(ctx, nullptr) << t;
        // The thumbprint is the SHA-1 of the certificate's DER, so this proves that the right
        // certificate was found, not merely some certificate.
        EXPECT_EQ(sha1_hex(der), thumb);
        EXPECT_EQ(_der(ctx), der);
        // _abrir_contexto gives the context to the caller, who must free it. The store was already
        // closed inside the call, and the context outlives it.
        _win().c32.CertFreeCertificateContext(ctx);
    }
    EXPECT_EQ(w::teste::contextos_vivos(), 0);
    EXPECT_EQ(w::teste::lojas_abertas(), 0);
}

TEST_F(ContextosDaLoja, NaoEncontradoDaAMensagemDeEditarAEmpresa) {
    auto e = empresa();
    loja_teste::instalar(e.cert.get(), e.chave.get());
    // No thumbprint and an unknown one of 40 characters end in the same message, so the caller
    // needs no check of its own before the search.
    for (const std::optional<std::string>& t :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{std::string(40, 'A')}}) {
        try {
            _abrir_contexto(t);
            FAIL();
        } catch (const ErroWindows& err) {
            EXPECT_EQ(std::string(err.what()), MSG_CERT_NAO_ENCONTRADO);
        }
    }
    // The store is closed on the failing path as well.
    EXPECT_EQ(w::teste::lojas_abertas(), 0);
}

TEST_F(ContextosDaLoja, DuasBuscasDaoContextosIndependentes) {
    auto e = empresa();
    const std::string thumb = loja_teste::instalar(e.cert.get(), e.chave.get());
    auto a = _abrir_contexto(thumb);
    auto b = _abrir_contexto(thumb);
    // Each search returns a context with its own reference. Freeing the first must not invalidate
    // the second, although both stand for the same certificate.
    _win().c32.CertFreeCertificateContext(a.first);
    EXPECT_EQ(_der(b.first), b.second);  // still readable
    EXPECT_TRUE(_tem_chave(b.first));
    _win().c32.CertFreeCertificateContext(b.first);
    EXPECT_EQ(w::teste::contextos_vivos(), 0);
}

TEST_F(ContextosDaLoja, ParadaOuErroNoMeioDoPercursoNaoDeixaNadaAberto) {
    for (int i = 0; i < 3; ++i) {
        auto c = com_cn("C" + std::to_string(i));
        loja_teste::instalar(c.cert.get(), c.chave.get());
    }
    int vistos = 0;
    // Returning false stops the walk. The first call makes vistos 1 and goes on, the second makes
    // it 2 and stops, so the third certificate is never visited. Stopping early must still free
    // the current context and close the store.
    _enum_store("MY", [&](w::PCC) { return ++vistos < 2; });
    EXPECT_EQ(vistos, 2);
    EXPECT_EQ(w::teste::contextos_vivos(), 0);
    EXPECT_EQ(w::teste::lojas_abertas(), 0);
    // The return type is spelled out because a lambda whose body only throws would be deduced as
    // returning void. The exception reaches the caller unchanged, after the context and the store
    // are released.
    EXPECT_THROW(_enum_store("MY", [](w::PCC) -> bool { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_EQ(w::teste::contextos_vivos(), 0);
    EXPECT_EQ(w::teste::lojas_abertas(), 0);
    // A store that does not open yields nothing and no error.
    w::teste::recusar_loja(true);
    vistos = 0;
    _enum_store("MY", [&](w::PCC) { return ++vistos, true; });
    EXPECT_EQ(vistos, 0);
    EXPECT_TRUE(listar_windows().empty());
    // TearDown in the fixture does not undo this refusal, so it has to be lifted here or later
    // tests would find no certificates.
    w::teste::recusar_loja(false);
}

TEST_F(ContextosDaLoja, TemChaveOlhaSoAPropriedadeDoProvedor) {
    auto sem = com_cn("SEM CHAVE");
    auto fora = com_cn("TOKEN FORA");
    // No key and no provider information: the certificate has nothing that points to a key. The
    // next one is the opposite case, with provider information for a token that is not plugged in.
    const std::string t_sem = loja_teste::instalar(sem.cert.get(), nullptr, std::nullopt);
    auto info = loja_teste::cng();
    info.token = w::EstadoToken::removido;
    const std::string t_fora = loja_teste::instalar(fora.cert.get(), nullptr, info);
    auto a = _abrir_contexto(t_sem);
    auto b = _abrir_contexto(t_fora);
    EXPECT_FALSE(_tem_chave(a.first));
    // The answer is true although the token is absent, so it means that a key is registered, not
    // that it can be used now. In exchange, the question never brings up a PIN prompt.
    EXPECT_TRUE(_tem_chave(b.first));
    EXPECT_EQ(w::teste::pedidos_pin(), 0);
    EXPECT_EQ(chamadas("CryptAcquireCertificatePrivateKey"), 0);
    _win().c32.CertFreeCertificateContext(a.first);
    _win().c32.CertFreeCertificateContext(b.first);
}

TEST_F(ContextosDaLoja, ListagemFiltraOrdenaEMarcaVencidos) {
    using namespace std::chrono;
    const auto ontem = system_clock::now() - hours(24);
    struct Item {
        std::string cn;
        bool chave;
        bool vencido;
    };
    // Store order below; the expected list order is given after.
    const std::vector<Item> itens = {
        {"zeta", true, false},           {"Zeta", true, false},
        {"Ágata", true, false},          {"ANTIGA:11111111000191", true, true},
        {"SEM CHAVE", false, false},     {"Beta:12345678000195", true, false},
        {"Beta:12345678000195", true, false},
    };
    // Filled in the order of itens, so thumbs[5] and thumbs[6] are the two Beta entries.
    std::vector<std::string> thumbs;
    for (const auto& i : itens) {
        auto c = i.vencido ? com_cn(i.cn, ontem) : com_cn(i.cn);
        thumbs.push_back(loja_teste::instalar(c.cert.get(), c.chave.get(),
                                              i.chave ? std::optional(loja_teste::cng()) : std::nullopt));
    }
    // A certificate the reader rejects is left out.
    w::NovoCertificado lixo;
    lixo.der = {0x30, 0x03, 0x01, 0x01, 0xFF};
    // Given key information on purpose: without it the entry would be dropped for having no key,
    // and the test would not reach the reader's refusal.
    lixo.chave = loja_teste::cng();
    w::instalar_certificado(lixo);

    auto lista = listar_windows();
    std::vector<std::string> titulares, ordem;
    for (const auto& c : lista) {
        titulares.push_back(c.titular);
        ordem.push_back(c.thumb);
    }
    // Valid certificates come first and expired ones last, so ANTIGA closes the list despite its
    // name. Names compare without case, then "Zeta" goes before "zeta" although it was installed
    // after it. Accents are not folded, which puts "Ágata" behind both. SEM CHAVE is left out.
    // titular keeps the number after the colon here, unlike in ler_a1.
    EXPECT_EQ(titulares, (std::vector<std::string>{"Beta:12345678000195", "Beta:12345678000195", "Zeta", "zeta",
                                                   "Ágata", "ANTIGA:11111111000191"}));
    EXPECT_EQ(ordem[0], thumbs[5]);  // equal keys keep the store's order
    EXPECT_EQ(ordem[1], thumbs[6]);
    EXPECT_EQ(lista[0].doc, "12345678000195");
    // lista[2] is "Zeta", whose name has no number. A missing document leaves doc empty and does
    // not remove the entry.
    EXPECT_EQ(lista[2].doc, "");
    EXPECT_FALSE(lista[0].vencido);
    EXPECT_TRUE(lista.back().vencido);
    EXPECT_EQ(lista.back().doc, "11111111000191");
    EXPECT_NE(lista[0].emissor.find("CN="), std::string::npos);
    EXPECT_EQ(lista[0].thumb.size(), 40u);
    EXPECT_EQ(w::teste::contextos_vivos(), 0);
    // The whole list is built without touching a key, so showing it never asks for a PIN, whatever
    // tokens the certificates belong to.
    EXPECT_EQ(w::teste::pedidos_pin(), 0);
}

}  // namespace
