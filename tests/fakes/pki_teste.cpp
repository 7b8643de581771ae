#include "fakes/pki_teste.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "base/pastas.hpp"

namespace dorvalen::fakes {

using certificado::ChavePtr;
using certificado::X509Ptr;

namespace {

[[noreturn]] void falhou(const std::string& onde) {
    char buf[256] = {0};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error("PKI de teste: " + onde + ": " + buf);
}

void exigir(bool ok, const char* onde) {
    if (!ok) falhou(onde);
}

ChavePtr nova_chave_ec() {
    ChavePtr k(EVP_EC_gen("P-256"));
    exigir(k != nullptr, "EVP_EC_gen");
    return k;
}

void definir_tempo(ASN1_TIME* t, std::chrono::system_clock::time_point quando) {
    exigir(ASN1_TIME_set(t, std::chrono::system_clock::to_time_t(quando)) != nullptr, "ASN1_TIME_set");
}

void adicionar_ext(X509* cert, X509* emissor, int nid, const char* valor) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, emissor, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
    exigir(ext != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

struct LiberaNomes {
    void operator()(GENERAL_NAMES* g) const { GENERAL_NAMES_free(g); }
};

void adicionar_san(X509* cert, const PedidoCertificado& p) {
    if (p.outros_nomes.empty() && p.dns.empty() && p.ips.empty()) return;
    std::unique_ptr<GENERAL_NAMES, LiberaNomes> nomes(GENERAL_NAMES_new());
    for (const auto& o : p.outros_nomes) {
        GENERAL_NAME* g = GENERAL_NAME_new();
        ASN1_OBJECT* oid = OBJ_txt2obj(o.oid.c_str(), 1);
        ASN1_STRING* s = ASN1_STRING_type_new(o.tipo_asn1);
        ASN1_STRING_set(s, o.valor.data(), static_cast<int>(o.valor.size()));
        ASN1_TYPE* v = ASN1_TYPE_new();
        ASN1_TYPE_set(v, o.tipo_asn1, s);
        exigir(oid && GENERAL_NAME_set0_othername(g, oid, v), "othername");
        sk_GENERAL_NAME_push(nomes.get(), g);
    }
    for (const auto& d : p.dns) {
        GENERAL_NAME* g = GENERAL_NAME_new();
        ASN1_IA5STRING* s = ASN1_IA5STRING_new();
        ASN1_STRING_set(s, d.data(), static_cast<int>(d.size()));
        GENERAL_NAME_set0_value(g, GEN_DNS, s);
        sk_GENERAL_NAME_push(nomes.get(), g);
    }
    for (const auto& ip : p.ips) {
        GENERAL_NAME* g = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_IPADD, ip.c_str(), 0);
        exigir(g != nullptr, "ip");
        sk_GENERAL_NAME_push(nomes.get(), g);
    }
    exigir(X509_add1_ext_i2d(cert, NID_subject_alt_name, nomes.get(), 0, X509V3_ADD_DEFAULT) == 1, "san");
}

X509Ptr montar(const PedidoCertificado& p, EVP_PKEY* chave, X509* emissor, EVP_PKEY* chave_emissor) {
    X509Ptr cert(X509_new());
    exigir(cert != nullptr, "X509_new");
    X509_set_version(cert.get(), 2);
    unsigned char serie[16];
    RAND_bytes(serie, sizeof serie);
    serie[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serie, sizeof serie, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    definir_tempo(X509_getm_notBefore(cert.get()), p.inicio);
    definir_tempo(X509_getm_notAfter(cert.get()), p.fim);
    X509_NAME* nome = X509_get_subject_name(cert.get());
    for (const auto& [campo, valor] : p.sujeito)
        exigir(X509_NAME_add_entry_by_txt(nome, campo.c_str(), MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(valor.c_str()), -1, -1, 0) == 1,
               "subject");
    X509_set_issuer_name(cert.get(), emissor ? X509_get_subject_name(emissor) : nome);
    X509_set_pubkey(cert.get(), chave);
    X509* emissor_ext = emissor ? emissor : cert.get();
    if (p.autoridade) {
        adicionar_ext(cert.get(), emissor_ext, NID_basic_constraints, "critical,CA:TRUE");
        adicionar_ext(cert.get(), emissor_ext, NID_key_usage, "critical,keyCertSign,cRLSign");
        adicionar_ext(cert.get(), emissor_ext, NID_subject_key_identifier, "hash");
    } else {
        adicionar_ext(cert.get(), emissor_ext, NID_basic_constraints, "critical,CA:FALSE");
        adicionar_ext(cert.get(), emissor_ext, NID_key_usage, "critical,digitalSignature,keyEncipherment,nonRepudiation");
        adicionar_ext(cert.get(), emissor_ext, NID_ext_key_usage, p.servidor ? "serverAuth" : "clientAuth,emailProtection");
        adicionar_ext(cert.get(), emissor_ext, NID_subject_key_identifier, "hash");
        adicionar_ext(cert.get(), emissor_ext, NID_authority_key_identifier, "keyid:always");
    }
    adicionar_san(cert.get(), p);
    exigir(X509_sign(cert.get(), chave_emissor ? chave_emissor : chave, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

void escrever(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
    if (!f) throw std::runtime_error("PKI de teste: não gravou " + p.string());
}

std::string bio_texto(BIO* b) {
    char* d = nullptr;
    long n = BIO_get_mem_data(b, &d);
    return std::string(d, static_cast<std::size_t>(n));
}

// The client key, kept between test processes of one build (it is made at
// test time like everything here; RSA generation is the slow step).
ChavePtr chave_cliente_reutilizavel() {
#ifdef DORVALEN_PKI_CACHE
    const std::filesystem::path pasta = DORVALEN_PKI_CACHE;
    const auto arq = pasta / "cliente.key";
    if (FILE* f = std::fopen(arq.c_str(), "rb")) {
        EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        ERR_clear_error();
        if (k) return ChavePtr(k);
    }
    ChavePtr k = nova_chave_rsa();
    std::error_code ec;
    std::filesystem::create_directories(pasta, ec);
    const auto tmp = pasta / ("cliente.key." + std::to_string(::getpid()));
    if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
        ::fchmod(::fileno(f), 0600);
        const bool ok = PEM_write_PrivateKey(f, k.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
        std::fclose(f);
        if (ok) std::filesystem::rename(tmp, arq, ec);  // atomic: racing processes each leave a whole file
        std::filesystem::remove(tmp, ec);
    }
    return k;
#else
    return nova_chave_rsa();
#endif
}

}  // namespace

ChavePtr nova_chave_rsa() {
    ChavePtr k(EVP_RSA_gen(2048));
    exigir(k != nullptr, "EVP_RSA_gen");
    return k;
}

Autoridade Autoridade::raiz(const std::string& cn) {
    Autoridade a;
    PedidoCertificado p;
    p.sujeito = {{"C", "BR"}, {"O", "Dorvalen Testes"}, {"CN", cn}};
    p.autoridade = true;
    p.fim = std::chrono::system_clock::now() + std::chrono::hours(24 * 3650);
    a.id_.chave = nova_chave_ec();
    a.id_.cert = montar(p, a.id_.chave.get(), nullptr, nullptr);
    return a;
}

Identidade Autoridade::emitir(const PedidoCertificado& pedido, EVP_PKEY* chave) const {
    Identidade id;
    if (chave) {
        id.chave = certificado::copiar(chave);
    } else {
        id.chave = (pedido.autoridade || pedido.servidor) ? nova_chave_ec() : nova_chave_rsa();
    }
    id.cert = montar(pedido, id.chave.get(), cert(), this->chave());
    return id;
}

PedidoCertificado PkiTeste::pedido_empresa() const { return pedido_empresa(nome_empresa, cnpj); }

PedidoCertificado PkiTeste::pedido_empresa(const std::string& nome, const std::string& cnpj_titular) const {
    PedidoCertificado p;
    p.sujeito = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "Certificado PJ A1"}, {"CN", nome + ":" + cnpj_titular}};
    p.outros_nomes = {{OID_CNPJ, cnpj_titular, V_ASN1_OCTET_STRING}};
    return p;
}

PkiTeste::PkiTeste(const std::filesystem::path& p) : pasta(p) {
    certificado::carregar_provedores();
    std::filesystem::create_directories(pasta);
    ca_ = Autoridade::raiz("AC Raiz Teste Dorvalen");
    ca_estrangeira_ = Autoridade::raiz("AC Estrangeira Teste");
    ca_pem = gravar_cert_pem("ca.pem", ca_.cert());
    ca_estrangeira_pem = gravar_cert_pem("ca_estrangeira.pem", ca_estrangeira_.cert());

    PedidoCertificado srv;
    srv.sujeito = {{"CN", "localhost"}};
    srv.dns = {"localhost"};
    srv.ips = {"127.0.0.1"};
    srv.servidor = true;
    {
        auto id = ca_.emitir(srv);
        servidor_cert_pem = gravar_cert_pem("servidor.pem", id.cert.get());
        servidor_chave_pem = gravar_chave_pem("servidor.key", id.chave.get());
        auto est = ca_estrangeira_.emitir(srv, id.chave.get());
        servidor_estrangeiro_cert_pem = gravar_cert_pem("servidor_estrangeiro.pem", est.cert.get());
        servidor_estrangeiro_chave_pem = gravar_chave_pem("servidor_estrangeiro.key", id.chave.get());
        const auto agora = std::chrono::system_clock::now();
        PedidoCertificado vencido = srv;
        vencido.inicio = agora - std::chrono::hours(24 * 30);
        vencido.fim = agora - std::chrono::hours(24);
        servidor_vencido_cert_pem = gravar_cert_pem("servidor_vencido.pem", ca_.emitir(vencido, id.chave.get()).cert.get());
        PedidoCertificado futuro = srv;
        futuro.inicio = agora + std::chrono::hours(24);
        futuro.fim = agora + std::chrono::hours(24 * 30);
        servidor_futuro_cert_pem = gravar_cert_pem("servidor_futuro.pem", ca_.emitir(futuro, id.chave.get()).cert.get());
        PedidoCertificado outro = srv;
        outro.sujeito = {{"CN", "outro.invalid"}};
        outro.dns = {"outro.invalid"};
        outro.ips = {};
        servidor_outro_nome_cert_pem =
            gravar_cert_pem("servidor_outro_nome.pem", ca_.emitir(outro, id.chave.get()).cert.get());
    }

    chave_cliente_ = chave_cliente_reutilizavel();
    auto empresa = ca_.emitir(pedido_empresa(), chave_cliente_.get());
    pfx_empresa = gravar_pfx("empresa.pfx", empresa.cert.get(), empresa.chave.get(), senha, false, {ca_.cert()});
    pfx_legado = gravar_pfx("empresa_legado.pfx", empresa.cert.get(), empresa.chave.get(), senha, true);
    pfx_sem_senha = gravar_pfx("empresa_sem_senha.pfx", empresa.cert.get(), empresa.chave.get(), "");
    pfx_acentos = gravar_pfx("empresa_acentos.pfx", empresa.cert.get(), empresa.chave.get(), senha_acentuada);
    pfx_sem_chave = gravar_pfx("empresa_sem_chave.pfx", empresa.cert.get(), nullptr, senha);
    pfx_so_chave = gravar_pfx("so_chave.pfx", nullptr, chave_cliente_.get(), senha);

    auto letras = ca_.emitir(pedido_empresa(nome_empresa_letras, cnpj_letras), chave_cliente_.get());
    pfx_empresa_letras =
        gravar_pfx("empresa_letras.pfx", letras.cert.get(), letras.chave.get(), senha, false, {ca_.cert()});

    PedidoCertificado vencido = pedido_empresa();
    vencido.inicio = std::chrono::system_clock::now() - std::chrono::hours(24 * 400);
    vencido.fim = std::chrono::system_clock::now() - std::chrono::hours(24);
    auto v = ca_.emitir(vencido, chave_cliente_.get());
    pfx_vencido = gravar_pfx("empresa_vencido.pfx", v.cert.get(), v.chave.get(), senha);

    auto est = ca_estrangeira_.emitir(pedido_empresa(), chave_cliente_.get());
    pfx_estrangeiro = gravar_pfx("empresa_estrangeira.pfx", est.cert.get(), est.chave.get(), senha);

    PedidoCertificado pf;
    pf.sujeito = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "Certificado PF A1"}, {"CN", nome_pessoa + ":" + cpf}};
    // Birth date, CPF, then NIS, RG and issuer fields: 55 bytes in all, so the
    // DER length byte is 0x37 ('7'), which must not be read as a digit.
    std::string dados_pf = "01011980" + cpf + std::string(36, '0');
    pf.outros_nomes = {{OID_PESSOA_FISICA, dados_pf, V_ASN1_OCTET_STRING}};
    auto cpf_id = ca_.emitir(pf, chave_cliente_.get());
    pfx_cpf = gravar_pfx("pessoa.pfx", cpf_id.cert.get(), cpf_id.chave.get(), senha);

    nao_pfx = pasta / "texto.pfx";
    escrever(nao_pfx, "isto não é um certificado\n");
}

std::filesystem::path PkiTeste::gravar_pfx(const std::string& nome, X509* cert, EVP_PKEY* chave,
                                           const std::string& s, bool legado,
                                           const std::vector<X509*>& cadeia) const {
    STACK_OF(X509)* ca = sk_X509_new_null();
    for (X509* x : cadeia) sk_X509_push(ca, x);
    // Without a password: no encryption and no MAC at all.
    const int nid_chave = s.empty() ? -1 : legado ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
    const int nid_cert = s.empty() ? -1 : legado ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
    PKCS12* p12 = PKCS12_create_ex(s.empty() ? nullptr : s.c_str(), "teste", chave, cert, ca, nid_chave, nid_cert,
                                   0, s.empty() ? -1 : 0, 0, nullptr, nullptr);
    sk_X509_free(ca);
    exigir(p12 != nullptr, "PKCS12_create");
    if (legado) PKCS12_set_mac(p12, s.c_str(), -1, nullptr, 0, 2048, EVP_sha1());
    certificado::BioPtr b(BIO_new(BIO_s_mem()));
    i2d_PKCS12_bio(b.get(), p12);
    PKCS12_free(p12);
    auto caminho = pasta / nome;
    escrever(caminho, bio_texto(b.get()));
    return caminho;
}

std::vector<std::uint8_t> der_certificado(X509* cert) {
    unsigned char* p = nullptr;
    const int n = i2d_X509(cert, &p);
    exigir(n > 0, "i2d_X509");
    std::vector<std::uint8_t> r(p, p + n);
    OPENSSL_free(p);
    return r;
}

std::string pem_chave_privada(EVP_PKEY* chave) {
    certificado::BioPtr b(BIO_new(BIO_s_mem()));
    exigir(PEM_write_bio_PrivateKey(b.get(), chave, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM_write");
    return bio_texto(b.get());
}

bool verificar_assinatura(X509* cert, std::string_view dados, const std::vector<std::uint8_t>& assinatura,
                          const EVP_MD* md) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pc = nullptr;
    if (!c || EVP_DigestVerifyInit(c.get(), &pc, md, nullptr, X509_get0_pubkey(cert)) != 1) return false;
    EVP_PKEY_CTX_set_rsa_padding(pc, RSA_PKCS1_PADDING);
    return EVP_DigestVerify(c.get(), assinatura.data(), assinatura.size(),
                            reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) == 1;
}

std::filesystem::path PkiTeste::gravar_cert_pem(const std::string& nome, X509* cert) const {
    certificado::BioPtr b(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(b.get(), cert);
    auto caminho = pasta / nome;
    escrever(caminho, bio_texto(b.get()));
    return caminho;
}

std::filesystem::path PkiTeste::gravar_chave_pem(const std::string& nome, EVP_PKEY* chave) const {
    certificado::BioPtr b(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(b.get(), chave, nullptr, nullptr, 0, nullptr, nullptr);
    auto caminho = pasta / nome;
    escrever(caminho, bio_texto(b.get()));
    std::filesystem::permissions(caminho, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return caminho;
}

namespace {
std::filesystem::path pasta_da_pki;
// The temporary folder the process started with: a test that points TMPDIR at
// a folder of its own (and removes it when it ends) must not take the shared
// PKI with it, since every later test of the same process uses it.
const std::filesystem::path pasta_temporaria_inicial = plataforma::pasta_temporaria();
void apagar_pki() {
    std::error_code ec;
    if (!pasta_da_pki.empty()) std::filesystem::remove_all(pasta_da_pki, ec);
}
}  // namespace

const PkiTeste& PkiTeste::padrao() {
    static std::once_flag uma;
    static std::unique_ptr<PkiTeste> pki;
    std::call_once(uma, [] {
        std::string modelo = (pasta_temporaria_inicial / "dorvalen-pki-XXXXXX").string();
        if (!mkdtemp(modelo.data())) throw std::runtime_error("PKI de teste: mkdtemp falhou");
        pasta_da_pki = modelo;
        std::atexit(apagar_pki);
        pki = std::make_unique<PkiTeste>(pasta_da_pki);
    });
    return *pki;
}

}  // namespace dorvalen::fakes
