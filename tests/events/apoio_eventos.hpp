#pragma once
// Shared set-up of the event tests: a private HOME, LOCALAPPDATA and data
// folder, the clock fixed and the pauses recorded, the test PKI trusted, one
// mTLS test server carrying the three event fakes with every event address
// pointed at it, an A1 company, a second A1 company and a store company.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"
#include "certificates/loja_teste.hpp"
#include "config/registros.hpp"
#include "events/assinatura.hpp"
#include "events/assinatura_interno.hpp"
#include "fakes/eventos_servicos.hpp"
#include "fakes/pki_teste.hpp"
#include "apoio/apoio_testes.hpp"
#include "platform/processo.hpp"
#include "store/armazenamento.hpp"
#include "store/busca_xml.hpp"
#include "certificates/tabela_windows_costura.hpp"

namespace teste {

// 2026-03-10 15:04:05 UTC: 12:04:05 in Brasília.
inline std::chrono::system_clock::time_point instante_fixo() {
    using namespace std::chrono;
    return sys_days(year(2026) / 3 / 10) + hours(15) + minutes(4) + seconds(5);
}
inline constexpr const char* DH_FIXO = "2026-03-10T12:04:05-03:00";

// xmlsec1's verdict on the signature in `xml`, the element `no` (with its
// namespace) carrying the Id; the signer's certificate must chain to the
// test root.
inline bool xmlsec_aceita(const std::string& xml, const std::string& ns, const std::string& no,
                          std::string* saida = nullptr) {
    const auto& pki = dorvalen::fakes::PkiTeste::padrao();
    const auto arq = std::filesystem::temp_directory_path() / ("assinado-" + std::to_string(::getpid()) + ".xml");
    teste::gravar_arquivo(arq, xml);
    const auto r = plataforma::executar({"/usr/bin/xmlsec1", "--verify", "--trusted-pem", pki.ca_pem.string(), "--id-attr:Id",
                                         ns + ":" + no, arq.string()},
                                        std::chrono::seconds(60));
    if (saida) *saida = r.saida + r.erro;
    std::filesystem::remove(arq);
    return r.iniciado && r.codigo == 0;
}

// The text between `abre` and `fecha` (first occurrence), empty when absent.
inline std::string entre(const std::string& s, const std::string& abre, const std::string& fecha) {
    const auto a = s.find(abre);
    if (a == std::string::npos) return "";
    const auto b = s.find(fecha, a + abre.size());
    return b == std::string::npos ? "" : s.substr(a + abre.size(), b - a - abre.size());
}
// `s` from the first `abre` to the end of the first `fecha` after it.
inline std::string trecho(const std::string& s, const std::string& abre, const std::string& fecha) {
    const auto a = s.find(abre);
    if (a == std::string::npos) return "";
    const auto b = s.find(fecha, a);
    return b == std::string::npos ? "" : s.substr(a, b + fecha.size() - a);
}
// `s` with the key-dependent parts of its signatures (SignatureValue,
// X509Certificate) replaced by placeholders, so the rest compares byte for byte.
inline std::string sem_partes_da_chave(std::string s) {
    for (const auto& [tag, marca] : {std::pair<std::string, std::string>{"SignatureValue", "{ASSINATURA}"},
                                     {"X509Certificate", "{CERTIFICADO}"}}) {
        for (std::size_t p = 0; (p = s.find("<" + tag + ">", p)) != std::string::npos;) {
            p += tag.size() + 2;
            const auto f = s.find("</" + tag + ">", p);
            s.replace(p, f - p, marca);
        }
    }
    return s;
}

inline std::string b64_der(X509* cert) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(cert, &p);
    std::string der(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    OPENSSL_free(p);
    return nfse_core::_b64(der);
}

class BaseEventos : public ::testing::Test {
protected:
    BaseEventos()
        : relogio_([this](std::chrono::duration<double> d) {
                       std::lock_guard l(m_);
                       pausas.push_back(d.count());
                   },
                   [] { return instante_fixo(); }) {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        pasta = amb.raiz() / "dados";
        certificado::_esquecer_win_para_teste();
        dorvalen::fakes::instalar(srv, nfe);
        dorvalen::fakes::instalar(srv, cte);
        dorvalen::fakes::instalar(srv, sefin);
        apontar_para(srv.base());
    }
    ~BaseEventos() override { certificado::_esquecer_win_para_teste(); }

    // Every event address at `base`: NF-e production at the root and
    // homologation under /hom; each CT-e authoriser under /<SIGLA>/prod and
    // /<SIGLA>/hom; SefinNacional at the root and under /restrita.
    static void apontar_para(const std::string& base) {
        ::setenv("DORVALEN_EVENTO_NFE_PRODUCAO", base.c_str(), 1);
        ::setenv("DORVALEN_EVENTO_NFE_HOMOLOGACAO", (base + "/hom").c_str(), 1);
        for (const char* s : {"SP", "SVRS", "MG", "MS", "MT", "PR"}) {
            ::setenv((std::string("DORVALEN_EVENTO_CTE_") + s + "_PRODUCAO").c_str(), (base + "/" + s + "/prod").c_str(), 1);
            ::setenv((std::string("DORVALEN_EVENTO_CTE_") + s + "_HOMOLOGACAO").c_str(), (base + "/" + s + "/hom").c_str(), 1);
        }
        ::setenv("DORVALEN_SEFIN_PRODUCAO", base.c_str(), 1);
        ::setenv("DORVALEN_SEFIN_PRODUCAO_RESTRITA", (base + "/restrita").c_str(), 1);
    }

    configuracao::Empresa empresa_a1(const std::string& nome = "EMPRESA TESTE") const {
        return configuracao::Empresa::carregar({{"nome", nome}, {"cnpj", "12.345.678/0001-95"},
                                                {"pfx", pki.pfx_empresa.string()}, {"senha", pki.senha},
                                                {"ambiente", "producao"}});
    }
    // A company whose CNPJ has letters (its A1 certificate carries them),
    // stored as a hand-edited file may hold it: masked, in lower case.
    configuracao::Empresa empresa_letras() const {
        return configuracao::Empresa::carregar({{"nome", "EMPRESA LETRAS"}, {"cnpj", "12.abc.345/01de-35"},
                                                {"pfx", pki.pfx_empresa_letras.string()}, {"senha", pki.senha},
                                                {"ambiente", "producao"}});
    }
    // A second company, its own certificate.
    configuracao::Empresa empresa_b() {
        if (pfx_b.empty()) {
            dorvalen::fakes::PedidoCertificado p;
            p.sujeito = {{"O", "Testes"}, {"CN", "OUTRA EMPRESA:11222333000181"}};
            p.outros_nomes = {{dorvalen::fakes::OID_CNPJ, "11222333000181"}};
            auto id = pki.ca().emitir(p, pki.chave_cliente());
            pfx_b = pki.gravar_pfx("outra-" + std::to_string(::getpid()) + ".pfx", id.cert.get(), id.chave.get(), "b");
        }
        return configuracao::Empresa::carregar({{"nome", "OUTRA"}, {"cnpj", "11222333000181"}, {"pfx", pfx_b.string()},
                                                {"senha", "b"}});
    }
    // A company whose certificate and key are in the (stand-in) personal store.
    configuracao::Empresa empresa_loja() {
        auto id = pki.ca().emitir(pki.pedido_empresa(), pki.chave_cliente());
        const std::string thumb = loja_teste::instalar(id.cert.get(), id.chave.get());
        return configuracao::Empresa::carregar({{"nome", "EMPRESA LOJA"}, {"cnpj", pki.cnpj}, {"cert_tipo", "WIN"},
                                                {"cert_thumb", thumb}, {"ambiente", "producao"}});
    }

    dorvalen::FuncaoLog logger() {
        return [this](const std::string& l) {
            std::lock_guard g(m_);
            linhas.push_back(l);
        };
    }

    // Files a document row in the data folder's store.
    void guardar(const std::string& modelo, const std::string& chave, const std::string& empresa,
                 const std::string& numero = "1") {
        nfse_core::Armazenamento arm(pasta);
        nfse_core::MetaDocumento m;
        if (modelo != "NFSE") m.modelo = modelo;
        m.tipo = modelo == "NFE" ? "NFe" : modelo == "CTE" ? "CTe" : "NFSe";
        m.chave = chave;
        m.numero = numero;
        m.data_emissao = "2026-03-01";
        m.papel = nfse_core::Papel::recebida;
        m.cnpj_tomador = empresa;
        arm.inserir_nota(0, m, "<doc>" + chave + "</doc>", empresa);
        arm.fechar();
    }
    // The manifestation label of the store's row with key `chave` ("" when none).
    std::string marca(const std::string& chave) {
        nfse_core::Armazenamento arm(pasta);
        std::string r = "?";
        for (const auto& n : arm.listar_notas()) {
            if (n.chave == chave) r = n.manifestacao.value_or("");
        }
        arm.fechar();
        return r;
    }

    // Made first, so the process's PKI outlives each test's own folders.
    const dorvalen::fakes::PkiTeste& pki = dorvalen::fakes::PkiTeste::padrao();
    AmbienteTemporario amb;
    std::filesystem::path pasta;
    dorvalen::fakes::AmbienteTls tls{pki};
    dorvalen::fakes::EventoNfeFalso nfe;
    dorvalen::fakes::AutorizadoraCteFalsa cte;
    dorvalen::fakes::SefinFalsa sefin;
    dorvalen::fakes::ServidorHttps srv{pki};
    std::vector<std::string> linhas;
    std::vector<double> pausas;
    std::filesystem::path pfx_b;

private:
    std::mutex m_;
    dorvalen::relogio::Substituto relogio_;
};

}  // namespace teste
