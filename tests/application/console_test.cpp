// The download console's decisions: which companies a download takes, what
// automatic mode takes, its period, and the order of the worker's batches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "application/console.hpp"
#include "application/operacao.hpp"

using namespace aplicacao;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace aplicacao {
inline void PrintTo(const MensagemFila& m, std::ostream* os) {
    *os << (m.tipo == MensagemFila::Tipo::log ? "log: " : "fim: ") << m.texto;
}
}  // namespace aplicacao

namespace {

Empresa empresa(const std::string& nome, const std::string& cnpj, const std::string& senha = "",
                const std::string& tipo = "A1") {
    Empresa e;
    e.nome = nome;
    e.cnpj = cnpj;
    e.cert_tipo = tipo;
    e.senha = senha;
    return e;
}

std::vector<std::string> nomes(const std::vector<Empresa>& v) {
    std::vector<std::string> r;
    for (const auto& e : v) r.push_back(e.nome + "/" + e.senha);
    return r;
}

struct Caixas {
    std::vector<std::string> vistas;
    bool resposta = false;
    PerguntasDownload perguntas() {
        return {[this](const std::string& m) { vistas.push_back("aviso: " + m); },
                [this](const std::string& m) {
                    vistas.push_back("pergunta: " + m);
                    return resposta;
                }};
    }
};

const std::vector<Empresa> CINCO = {
    empresa("A", "11.111.111/0001-11", "a"), empresa("B", "22222222000122", "b"),
    empresa("C", "33333333000133", "c"),     empresa("D", "44444444000144", "d"),
    empresa("E", "55555555000155", "e"),
};

TEST(EmpresasParaBaixar, SelecionadasNaOrdemDaListaSemPergunta) {
    Caixas c;
    // Selected in the other order, and by the digits of the masked CNPJ.
    auto r = empresas_para_baixar(CINCO, {}, {"44444444000144", "11111111000111"}, c.perguntas());
    EXPECT_THAT(nomes(r), ElementsAre("A/a", "D/d"));
    EXPECT_THAT(c.vistas, IsEmpty());
}

TEST(EmpresasParaBaixar, NadaSelecionado) {
    const std::string pergunta = "pergunta: Nenhuma empresa selecionada.\nBaixar de TODAS?";
    const std::vector<Empresa> tres(CINCO.begin(), CINCO.begin() + 3);
    struct Caso {
        std::vector<Empresa> empresas;
        bool resposta;
        std::vector<std::string> baixa, caixas;
    } casos[] = {
        {tres, true, {"A/a", "B/b", "C/c"}, {pergunta}},
        {tres, false, {}, {pergunta}},
        {{}, true, {}, {"aviso: Cadastre ao menos uma empresa (botão Adicionar)."}},
    };
    for (const auto& caso : casos) {
        Caixas c;
        c.resposta = caso.resposta;
        auto r = empresas_para_baixar(caso.empresas, {}, {}, c.perguntas());
        EXPECT_EQ(nomes(r), caso.baixa);
        EXPECT_EQ(c.vistas, caso.caixas);
    }
}

TEST(EmpresasParaBaixar, SenhaDaSessaoEmpresaSemSenhaEStoreSemSenha) {
    std::vector<Empresa> emps = {empresa("Um", "11111111000111", "guardada"), empresa("Dois", "22222222000122"),
                                 empresa("Três", "33333333000133", "", "WIN")};
    const std::vector<std::string> todas = {"11111111000111", "22222222000122", "33333333000133"};
    {
        // The second is an A1 without any password: one box naming it, nothing downloaded.
        Caixas c;
        EXPECT_THAT(empresas_para_baixar(emps, {}, todas, c.perguntas()), IsEmpty());
        EXPECT_THAT(c.vistas, ElementsAre("aviso: A empresa 'Dois' está sem senha nesta sessão.\n"
                                          "Edite a empresa e informe a senha (marque 'Salvar senha' para o modo "
                                          "automático)."));
    }
    {
        // A password typed in this session wins over the stored one and fills the empty one;
        // the store certificate needs none.
        Caixas c;
        const std::map<std::string, std::string> mem = {{"11111111000111", "digitada"}, {"22222222000122", "dois"}};
        EXPECT_THAT(nomes(empresas_para_baixar(emps, mem, todas, c.perguntas())),
                    ElementsAre("Um/digitada", "Dois/dois", "Três/"));
        EXPECT_THAT(c.vistas, IsEmpty());
        EXPECT_EQ(emps[1].senha, "");  // the copies never go back into the records
    }
}

TEST(EmpresasAutomaticas, TodasMenosAsSemSenhaComUmaLinhaCada) {
    std::vector<std::string> log;
    std::vector<Empresa> emps = {empresa("Um", "11111111000111", "s"), empresa("Sem Senha", "22222222000122"),
                                 empresa("Loja", "33333333000133", "", "WIN")};
    auto r = empresas_automaticas(emps, {}, [&](const std::string& l) { log.push_back(l); });
    EXPECT_THAT(nomes(r), ElementsAre("Um/s", "Loja/"));
    EXPECT_THAT(log, ElementsAre("[auto] pulando 'Sem Senha' (sem senha salva)."));
    log.clear();
    EXPECT_THAT(empresas_automaticas({emps[1]}, {}, [&](const std::string& l) { log.push_back(l); }), IsEmpty());
    EXPECT_EQ(log.size(), 1u);
}

TEST(MinutosDoAutomatico, LeituraEPeriodo) {
    struct Caso {
        const char* texto;
        std::optional<long long> lido;
        long long periodo;  // only when read
    } casos[] = {
        {"45", 45, 45}, {" 20 ", 20, 20}, {"0", 0, 30},      {"3", 3, 5},          {"-7", -7, 5},
        {"2000", 2000, 2000}, {"7.9", 7, 7}, {"5.", 5, 5}, {".5", 0, 30},         {"abc", std::nullopt, 0},
        {"", std::nullopt, 0}, {"4,5", std::nullopt, 0},   {"1e3", std::nullopt, 0}, {"-", std::nullopt, 0},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(minutos_digitados(c.texto), c.lido) << c.texto;
        if (c.lido) {
            EXPECT_EQ(periodo_auto(*c.lido), c.periodo) << c.texto;
        }
    }
}

// The worker's batches, recorded; the NFS-e one can wait for the test.
struct LotesGravados {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> chamadas;
    bool liberar_nfse = true, nfse_comecou = false;
    int terminados = 0;  // batches that ran to their last line
    std::string erro_nfse;

    void terminou() {
        std::lock_guard g(m);
        ++terminados;
        cv.notify_all();
    }
    // Waits (on the condition) until `n` batches ended.
    void esperar(int n) {
        std::unique_lock g(m);
        cv.wait(g, [&] { return terminados >= n; });
    }

    LotesDownload lotes() {
        LotesDownload l;
        l.nfse = [this](const std::vector<Empresa>& e, const std::string& pasta, bool rec, const dorvalen::FuncaoLog& log,
                        const dorvalen::FuncaoParar& parar) {
            std::unique_lock g(m);
            chamadas.push_back("nfse " + std::to_string(e.size()) + " " + pasta + (rec ? " recebidas" : " todas"));
            nfse_comecou = true;
            cv.notify_all();
            cv.wait(g, [this] { return liberar_nfse; });
            g.unlock();
            log("linha nfse");
            if (parar()) log("Interrompido pelo usuário.");
            terminou();
            if (!erro_nfse.empty()) throw std::runtime_error(erro_nfse);
        };
        l.dfe = [this](const std::vector<Empresa>& e, const std::string& pasta, const dorvalen::FuncaoLog& log,
                       const dorvalen::FuncaoParar&) {
            {
                std::lock_guard g(m);
                chamadas.push_back("dfe " + std::to_string(e.size()) + " " + pasta);
            }
            log("linha dfe");
            terminou();
        };
        return l;
    }
};

std::vector<MensagemFila> tudo(FilaMensagens& f) {
    std::vector<MensagemFila> r;
    while (auto m = f.retirar()) r.push_back(*m);
    return r;
}

TEST(TrabalhoDownload, AsDuasEtapasPararEntreElasEErro) {
    using M = MensagemFila;
    {
        LotesGravados g;
        OperacaoRastreada op;
        op.iniciar("Baixando…", trabalho_download({{empresa("A", "1")}, "/dados", false}, g.lotes()));
        g.esperar(2);
        ASSERT_TRUE(op.encerrar(std::chrono::seconds(30)));
        EXPECT_THAT(g.chamadas, ElementsAre("nfse 1 /dados todas", "dfe 1 /dados"));
        EXPECT_THAT(tudo(op.fila()), ElementsAre(M::log("linha nfse"), M::log("linha dfe"), M::fim()));
    }
    {
        // Stopped during the NFS-e batch: the NF-e/CT-e batch never starts.
        LotesGravados g;
        g.liberar_nfse = false;
        OperacaoRastreada op;
        op.iniciar("Baixando…", trabalho_download({{empresa("A", "1")}, "/dados", true}, g.lotes()));
        {
            std::unique_lock l(g.m);
            g.cv.wait(l, [&] { return g.nfse_comecou; });
        }
        op.parar();
        op.parar();  // twice: nothing more
        {
            std::lock_guard l(g.m);
            g.liberar_nfse = true;
        }
        g.cv.notify_all();
        ASSERT_TRUE(op.encerrar(std::chrono::seconds(30)));
        EXPECT_THAT(g.chamadas, ElementsAre("nfse 1 /dados recebidas"));
        EXPECT_THAT(tudo(op.fila()),
                    ElementsAre(M::log("linha nfse"), M::log("Interrompido pelo usuário."), M::fim()));
    }
    {
        // The NFS-e batch raises: "[ERRO] " and its text, no NF-e/CT-e batch, the end still comes.
        LotesGravados g;
        g.erro_nfse = "não foi possível abrir o banco";
        OperacaoRastreada op;
        op.iniciar("Baixando…", trabalho_download({{}, "/dados", true}, g.lotes()));
        g.esperar(1);
        ASSERT_TRUE(op.encerrar(std::chrono::seconds(30)));
        EXPECT_THAT(g.chamadas, ElementsAre("nfse 0 /dados recebidas"));
        EXPECT_THAT(tudo(op.fila()), ElementsAre(M::log("linha nfse"),
                                                 M::log("[ERRO] não foi possível abrir o banco"), M::fim()));
    }
}

}  // namespace
