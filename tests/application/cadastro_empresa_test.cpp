// The company dialog's rules without a window: reading the form's A1 file,
// the certificate line it gives, what a certificate fills in and the checks
// of a confirmation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "application/cadastro_empresa.hpp"
#include "fakes/pki_teste.hpp"
#include "apoio/apoio_testes.hpp"

using namespace aplicacao;
using R = LeituraA1::Resultado;
using Tom = LinhaCertificado::Tom;
namespace fs = std::filesystem;

namespace {

const dorvalen::fakes::PkiTeste& pki() { return dorvalen::fakes::PkiTeste::padrao(); }

}  // namespace

TEST(CadastroEmpresa, LeituraDoArquivoELinha) {
    pki();  // made first: outside the temporary folder below, which goes with this test
    teste::AmbienteTemporario amb;
    const fs::path pasta = amb.raiz() / "pasta.pfx";
    fs::create_directories(pasta);
    struct Caso {
        std::string pfx, senha;
        R resultado;
        std::string linha;
        Tom tom;
    } casos[] = {
        {"", "x", R::sem_arquivo, "", Tom::neutro},
        {(amb.raiz() / "nao-existe.pfx").string(), "x", R::sem_arquivo, "", Tom::neutro},
        {pki().pfx_empresa.string(), "", R::sem_senha,
         "Digite a senha do certificado — o CNPJ e o nome serão preenchidos sozinhos.", Tom::neutro},
        {pki().pfx_empresa.string(), "errada", R::senha_incorreta, "✗ Senha incorreta para este certificado.",
         Tom::erro},
        {pki().nao_pfx.string(), "x", R::senha_incorreta, "✗ Senha incorreta para este certificado.", Tom::erro},
        {pki().pfx_so_chave.string(), pki().senha, R::sem_certificado, "✗ Este arquivo não contém um certificado.",
         Tom::erro},
        {pasta.string(), "x", R::erro_abrir, "✗ Não consegui abrir o arquivo: ", Tom::erro},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.pfx + " / " + c.senha);
        const LeituraA1 l = ler_a1_do_formulario(c.pfx, c.senha);
        EXPECT_EQ(l.resultado, c.resultado);
        const LinhaCertificado linha = linha_da_leitura(l);
        EXPECT_EQ(linha.texto.substr(0, c.linha.size()), c.linha);
        EXPECT_EQ(linha.texto.empty(), c.linha.empty());
        EXPECT_EQ(linha.tom, c.tom);
        // Only a file that needs decoding is left to the background.
        EXPECT_EQ(leitura_sem_abrir(c.pfx, c.senha).has_value(),
                  c.resultado == R::sem_arquivo || c.resultado == R::sem_senha);
    }
    const LeituraA1 certa = ler_a1_do_formulario(pki().pfx_empresa.string(), pki().senha);
    ASSERT_EQ(certa.resultado, R::lido);
    EXPECT_EQ(certa.dados.doc, pki().cnpj);
    EXPECT_EQ(certa.dados.titular, pki().nome_empresa);
    EXPECT_EQ(linha_da_leitura(certa).texto, "");
    // A company whose CNPJ has letters: the form is filled with them.
    const LeituraA1 letras = ler_a1_do_formulario(pki().pfx_empresa_letras.string(), pki().senha);
    ASSERT_EQ(letras.resultado, R::lido);
    const auto r = aplicar_certificado(letras.dados.titular, letras.dados.doc, letras.dados.validade, false, "", "",
                                       false);
    EXPECT_EQ(r.cnpj, "12ABC34501DE35");
    EXPECT_EQ(r.nome, "EMPRESA LETRAS LTDA");
    const std::string inicio = "✓ EMPRESA LETRAS LTDA  •  12.ABC.345/01DE-35  •  válido até ";
    EXPECT_EQ(r.linha.texto.substr(0, inicio.size()), inicio);
}

TEST(CadastroEmpresa, CertificadoPreencheOFormulario) {
    using namespace std::chrono;
    const certificado::Instante validade = sys_days{year{2030} / 1 / 31};
    // A new company takes the certificate's document; an edited one keeps its
    // own and is warned when they differ; an empty name takes the holder.
    auto r = aplicar_certificado("EMPRESA", "12.345.678/0001-95", validade, false, "999", "", false);
    EXPECT_EQ(r.cnpj, "12345678000195");
    EXPECT_EQ(r.nome, "EMPRESA");
    EXPECT_EQ(r.linha.texto, "✓ EMPRESA  •  12.345.678/0001-95  •  válido até 31/01/2030");
    EXPECT_EQ(r.linha.tom, Tom::certo);
    r = aplicar_certificado("EMPRESA", "12345678000195", validade, false, "99999999000199", "Minha", true);
    EXPECT_EQ(r.cnpj, std::nullopt);
    EXPECT_EQ(r.nome, std::nullopt);
    EXPECT_EQ(r.linha.tom, Tom::aviso);
    r = aplicar_certificado("EMPRESA", "12345678000195", validade, false, "12345678000195", "Minha", true);
    EXPECT_EQ(r.linha.tom, Tom::certo);
    r = aplicar_certificado("PESSOA", "", validade, true, "", "  ", false);
    EXPECT_EQ(r.cnpj, std::nullopt);
    EXPECT_EQ(r.nome, "PESSOA");
    EXPECT_EQ(r.linha.texto,
              "✓ PESSOA  •  válido até 31/01/2030\n⚠ CERTIFICADO VENCIDO — o governo não aceita. Renove com a sua "
              "certificadora.\n⚠ Não achei o CNPJ/CPF dentro do certificado — digite abaixo.");
    EXPECT_EQ(r.linha.tom, Tom::erro);  // expired wins over a warning
    EXPECT_EQ(aplicar_certificado(std::string(39, 'A') + "ÇÃO", "", validade, false, "", "", false).nome,
              std::string(39, 'A') + "Ç");
    // A CNPJ with letters: masked on the line, and the same document whatever
    // the case or mask the edited company holds it in.
    r = aplicar_certificado("LETRAS", "12ABC34501DE35", validade, false, "", "", false);
    EXPECT_EQ(r.cnpj, "12ABC34501DE35");
    EXPECT_EQ(r.linha.texto, "✓ LETRAS  •  12.ABC.345/01DE-35  •  válido até 31/01/2030");
    r = aplicar_certificado("LETRAS", "12ABC34501DE35", validade, false, "12.abc.345/01de-35", "Minha", true);
    EXPECT_EQ(r.linha.tom, Tom::certo);
    r = aplicar_certificado("LETRAS", "12ABC34501DE35", validade, false, "12345678000195", "Minha", true);
    EXPECT_EQ(r.linha.tom, Tom::aviso);
    EXPECT_NE(r.linha.texto.find("O certificado é do documento 12.ABC.345/01DE-35, diferente"), std::string::npos);
}

TEST(CadastroEmpresa, ProblemasDaConfirmacao) {
    FormularioEmpresa certo;
    certo.nome = "Loja";
    certo.cnpj = "12.345.678/0001-95";
    certo.pfx = pki().pfx_empresa.string();
    certo.salvar_senha = true;
    LeituraA1 lido;
    lido.resultado = R::lido;
    EXPECT_TRUE(problemas_empresa(certo, {}, lido).empty());
    LeituraA1 sem_senha;
    sem_senha.resultado = R::sem_senha;
    EXPECT_TRUE(problemas_empresa(certo, {}, sem_senha).empty());  // a password may be typed later

    struct Caso {
        const char* nome;
        std::function<void(FormularioEmpresa&, LeituraA1&, std::vector<std::string>&)> mudar;
        std::vector<std::string> problemas;
    } casos[] = {
        {"tudo vazio",
         [](FormularioEmpresa& f, LeituraA1& l, auto&) {
             f = {};
             l.resultado = R::sem_arquivo;
         },
         {"• Informe um nome/apelido.", "• Informe o CNPJ (14 caracteres) ou o CPF (11 dígitos).",
          "• Certificado não encontrado."}},
        {"CPF serve", [](FormularioEmpresa& f, auto&, auto&) { f.cnpj = "123.456.789-09"; }, {}},
        {"CNPJ com letras em minúsculas e com máscara",
         [](FormularioEmpresa& f, auto&, auto&) { f.cnpj = "12.abc.345/01de-35"; }, {}},
        {"CNPJ com letras sem máscara", [](FormularioEmpresa& f, auto&, auto&) { f.cnpj = "12ABC34501DE35"; }, {}},
        {"documento repetido",
         [](auto&, auto&, std::vector<std::string>& o) { o = {"12345678000195"}; },
         {"• Já existe uma empresa com esse CNPJ."}},
        {"CNPJ com letras repetido noutra grafia",
         [](FormularioEmpresa& f, auto&, std::vector<std::string>& o) {
             f.cnpj = "12.abc.345/01de-35";
             o = {"11222333000181", "12ABC34501DE35"};
         },
         {"• Já existe uma empresa com esse CNPJ."}},
        {"dígito verificador errado",
         [](FormularioEmpresa& f, auto&, auto&) { f.cnpj = "12.ABC.345/01DE-36"; },
         {"• CNPJ inválido: o dígito verificador não confere. Confira o número digitado."}},
        {"CNPJ numérico com dígito errado",
         [](FormularioEmpresa& f, auto&, auto&) { f.cnpj = "12.345.678/0001-96"; },
         {"• CNPJ inválido: o dígito verificador não confere. Confira o número digitado."}},
        {"letra nos dígitos verificadores",
         [](FormularioEmpresa& f, auto&, auto&) { f.cnpj = "12ABC34501DEF5"; },
         {"• CNPJ inválido: os dois últimos caracteres (dígitos verificadores) têm de ser números."}},
        {"CPF com letra", [](FormularioEmpresa& f, auto&, auto&) { f.cnpj = "123.456.789-0A"; },
         {"• CPF inválido: o CPF só tem números (11 dígitos)."}},
        {"CPF com dígito errado", [](FormularioEmpresa& f, auto&, auto&) { f.cnpj = "123.456.789-00"; },
         {"• CPF inválido: o dígito verificador não confere. Confira o número digitado."}},
        {"tamanho errado", [](FormularioEmpresa& f, auto&, auto&) { f.cnpj = "12ABC34501DE3"; },
         {"• Documento deve ter 14 caracteres (CNPJ) ou 11 dígitos (CPF); foram informados 13."}},
        {"senha errada",
         [](auto&, LeituraA1& l, auto&) { l.resultado = R::senha_incorreta; },
         {"• Senha do certificado incorreta."}},
        {"sem certificado",
         [](auto&, LeituraA1& l, auto&) { l.resultado = R::sem_certificado; },
         {"• O arquivo escolhido não contém um certificado."}},
        {"ilegível",
         [](auto&, LeituraA1& l, auto&) {
             l.resultado = R::erro_abrir;
             l.erro = "sem acesso";
         },
         {"• Não consegui abrir o arquivo do certificado: sem acesso"}},
        {"loja sem escolha",
         [](FormularioEmpresa& f, LeituraA1& l, auto&) {
             f.windows = true;
             l.resultado = R::senha_incorreta;  // not consulted for the store kind
         },
         {"• Escolha o certificado instalado no Windows (botão Escolher…)."}},
        {"NFe sem UF",
         [](FormularioEmpresa& f, auto&, auto&) { f.baixar_nfe = true; },
         {"• Para baixar NFe/CTe é preciso informar a UF."}},
        {"CTe com UF",
         [](FormularioEmpresa& f, auto&, auto&) {
             f.baixar_cte = true;
             f.uf = "SP";
         },
         {}},
        {"agenda sem salvar senha",
         [](FormularioEmpresa& f, auto&, auto&) {
             f.agenda.ativo = true;
             f.agenda.dias = {0};
             f.agenda.inicio = "08:00";
             f.salvar_senha = false;
         },
         {"• Para o agendamento automático é preciso marcar 'Salvar senha'."}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        FormularioEmpresa f = certo;
        LeituraA1 l = lido;
        std::vector<std::string> outras;
        c.mudar(f, l, outras);
        EXPECT_EQ(problemas_empresa(f, outras, l), c.problemas);
    }
}

// ---- the readings in the background and the confirmation that waits for them ----

namespace {

// Holds each decoding handed to the background until the test lets it run:
// on a thread of its own, its answer then delivered on the test's thread.
struct FundoDeTeste {
    struct Pedido {
        std::function<LeituraA1()> decodificar;
        std::function<void(LeituraA1)> entregar;
    };
    std::vector<Pedido> pedidos;
    LeiturasA1::Executor executor() {
        return [this](std::function<LeituraA1()> d, std::function<void(LeituraA1)> e) {
            pedidos.push_back({std::move(d), std::move(e)});
        };
    }
    void concluir(std::size_t i = 0) {
        Pedido p = std::move(pedidos.at(i));
        pedidos.erase(pedidos.begin() + static_cast<std::ptrdiff_t>(i));
        LeituraA1 l;
        std::thread([&] { l = p.decodificar(); }).join();
        p.entregar(std::move(l));
    }
};

// A decoding that tells which fields it read and on which thread.
struct LeitorDeTeste {
    std::vector<std::thread::id> threads;
    LeiturasA1::Leitor leitor() {
        return [this](const std::string& caminho, const std::string& senha) {
            threads.push_back(std::this_thread::get_id());
            LeituraA1 l;
            l.resultado = R::lido;
            l.dados.titular = fs::path(caminho).filename().string() + "/" + senha;
            return l;
        };
    }
};

class LeiturasDoFormulario : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"a.pfx", "b.pfx"}) std::ofstream(amb.raiz() / n) << "x";
    }
    std::string arq(const char* n) { return (amb.raiz() / n).string(); }
    std::unique_ptr<LeiturasA1> leituras() {
        return std::make_unique<LeiturasA1>(
            fundo.executor(),
            [this](const std::string&, const std::string&, const LeituraA1& l) {
                mostradas.push_back(l.dados.titular);
            },
            leitor.leitor());
    }
    teste::AmbienteTemporario amb;
    FundoDeTeste fundo;
    LeitorDeTeste leitor;
    std::vector<std::string> mostradas;
    int confirmacoes = 0;
    std::function<void()> confirmar() {
        return [this] { ++confirmacoes; };
    }
};

}  // namespace

TEST_F(LeiturasDoFormulario, ConfirmarAntesDaLeituraEsperaEReusaAResposta) {
    auto l = leituras();
    // Nothing to decode: the answer at once, nothing sent to the background.
    EXPECT_EQ(l->para_confirmar(arq("a.pfx"), "", confirmar())->resultado, R::sem_senha);
    EXPECT_EQ(l->para_confirmar(arq("nao-existe.pfx"), "s", confirmar())->resultado, R::sem_arquivo);
    EXPECT_TRUE(fundo.pedidos.empty());

    // Confirmed before any reading: the file is decoded in the background and
    // the confirmation goes on once the answer is in, after it was shown.
    EXPECT_FALSE(l->para_confirmar(arq("a.pfx"), "s", confirmar()));
    EXPECT_TRUE(l->lendo());
    ASSERT_EQ(fundo.pedidos.size(), 1u);
    EXPECT_TRUE(leitor.threads.empty());
    EXPECT_EQ(confirmacoes, 0);
    fundo.concluir();
    EXPECT_FALSE(l->lendo());
    EXPECT_EQ(mostradas, (std::vector<std::string>{"a.pfx/s"}));
    EXPECT_EQ(confirmacoes, 1);
    // The confirmation it went on with takes that answer: nothing decoded again.
    auto r = l->para_confirmar(arq("a.pfx"), "s", confirmar());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dados.titular, "a.pfx/s");
    EXPECT_TRUE(fundo.pedidos.empty());
    ASSERT_EQ(leitor.threads.size(), 1u);
    EXPECT_NE(leitor.threads[0], std::this_thread::get_id());
    EXPECT_EQ(confirmacoes, 1);  // an answer given at once runs no continuation
}

TEST_F(LeiturasDoFormulario, ConfirmarDuranteALeituraNaoDecodificaDeNovo) {
    auto l = leituras();
    // The pause after typing started the reading; OK comes while it is on its way.
    EXPECT_FALSE(l->ler(arq("a.pfx"), "s"));
    EXPECT_FALSE(l->para_confirmar(arq("a.pfx"), "s", confirmar()));
    EXPECT_FALSE(l->para_confirmar(arq("a.pfx"), "s", confirmar()));  // pressed twice: one continuation
    EXPECT_EQ(fundo.pedidos.size(), 1u);
    fundo.concluir();
    EXPECT_EQ(confirmacoes, 1);
    EXPECT_EQ(leitor.threads.size(), 1u);
}

TEST_F(LeiturasDoFormulario, RespostaDeCamposAntigosNaoServe) {
    auto l = leituras();
    // A reading of the old password is on its way when OK comes with a new one:
    // a reading of the new fields starts; the old answer is dropped.
    EXPECT_FALSE(l->ler(arq("a.pfx"), "velha"));
    EXPECT_FALSE(l->para_confirmar(arq("a.pfx"), "nova", confirmar()));
    ASSERT_EQ(fundo.pedidos.size(), 2u);
    fundo.concluir(0);
    EXPECT_TRUE(mostradas.empty());
    EXPECT_EQ(confirmacoes, 0);
    EXPECT_TRUE(l->lendo());
    fundo.concluir(0);
    EXPECT_EQ(mostradas, (std::vector<std::string>{"a.pfx/nova"}));
    EXPECT_EQ(confirmacoes, 1);
    // The answer kept is of the new fields only.
    EXPECT_FALSE(l->para_confirmar(arq("a.pfx"), "velha", confirmar()));

    // Fields changed while a confirmation waits: it is dropped with its answer.
    fundo.pedidos.clear();
    confirmacoes = 0;
    mostradas.clear();
    EXPECT_FALSE(l->para_confirmar(arq("b.pfx"), "s", confirmar()));
    EXPECT_EQ(l->ler(arq("b.pfx"), "")->resultado, R::sem_senha);
    fundo.concluir();
    EXPECT_TRUE(mostradas.empty());
    EXPECT_EQ(confirmacoes, 0);

    // Given up (the form closed): the answer is still kept and shown, the
    // confirmation is not run.
    EXPECT_FALSE(l->para_confirmar(arq("b.pfx"), "s", confirmar()));
    l->desistir();
    fundo.concluir();
    EXPECT_EQ(mostradas, (std::vector<std::string>{"b.pfx/s"}));
    EXPECT_EQ(confirmacoes, 0);
}

TEST_F(LeiturasDoFormulario, RespostaDepoisDoFormularioFechadoNaoFazNada) {
    auto l = leituras();
    EXPECT_FALSE(l->para_confirmar(arq("a.pfx"), "s", confirmar()));
    l.reset();
    fundo.concluir();
    EXPECT_TRUE(mostradas.empty());
    EXPECT_EQ(confirmacoes, 0);
}
