// The window's timer table on the virtual clock: order, delays, conditions.
#include <gtest/gtest.h>

#include <climits>

#include "application/temporizadores.hpp"
#include "config/versao.hpp"

using namespace aplicacao;

namespace {

struct Disparo {
    long long quando;
    std::string nome;
    bool operator==(const Disparo&) const = default;
};

// The main window's whole table, each target recording when it ran.
TabelaTemporizadores tabela_completa(const EstadoApp& e, bool empacotado, TemporizadorManual& r,
                                     std::vector<Disparo>& disparos) {
    auto alvo = [&](std::string nome) { return [&r, &disparos, nome] { disparos.push_back({r.agora(), nome}); }; };
    TabelaTemporizadores t;
    t.adicionar({"_reparar_agendas", ATRASO_REPARAR_AGENDAS, [&e] { return reparar_agendas_pendente(e); },
                 alvo("_reparar_agendas")});
    t.adicionar({"_processar_fila", ATRASO_PROCESSAR_FILA, {}, alvo("_processar_fila")});
    t.adicionar({"_acompanhar_busca_automatica", ATRASO_ACOMPANHAR_BUSCA, {}, alvo("_acompanhar_busca_automatica")});
    t.adicionar({"_tutorial_inicial", ATRASO_TUTORIAL_INICIAL, [&e] { return tutorial_automatico(e); },
                 alvo("_tutorial_inicial")});
    t.adicionar({"_verificar_atualizacao", ATRASO_VERIFICAR_ATUALIZACAO,
                 [empacotado] { return verificar_atualizacao_ao_iniciar(empacotado); }, alvo("_verificar_atualizacao")});
    t.adicionar({"_verificar_lembrete_backup", ATRASO_LEMBRETE_BACKUP, {}, alvo("_verificar_lembrete_backup")});
    t.adicionar({"_limpar_backups_gigantes", ATRASO_LIMPAR_BACKUPS, {}, alvo("_limpar_backups_gigantes")});
    t.adicionar({"_rotina_email", ATRASO_ROTINA_EMAIL, {}, alvo("_rotina_email")});
    t.adicionar({"_buscar_farol_global", ATRASO_FAROL_GLOBAL, {}, alvo("_buscar_farol_global")});
    t.adicionar({"_entrada_email_auto", ATRASO_ENTRADA_EMAIL, {}, alvo("_entrada_email_auto")});
    t.adicionar({"_alerta_recorrentes", ATRASO_ALERTA_RECORRENTES, {}, alvo("_alerta_recorrentes")});
    return t;
}

}  // namespace

TEST(Temporizadores, PrimeirosDisparosNaOrdemDaTabela) {
    EstadoApp e;  // first run: no version mark, tour not seen
    TemporizadorManual r;
    std::vector<Disparo> d;
    auto t = tabela_completa(e, false, r, d);
    EXPECT_EQ(t.armar(r).size(), 11u);
    EXPECT_TRUE(t.armar(r).empty());  // armed once only
    r.avancar(1200);
    EXPECT_EQ(d.size(), 2u);
    {
        // A window that goes early takes its first runs still to come with it.
        TemporizadorManual r2;
        std::vector<Disparo> d2;
        auto t2 = tabela_completa(e, false, r2, d2);
        t2.armar(r2);
        r2.avancar(1200);
        t2.cancelar(r2);
        EXPECT_EQ(r2.pendentes(), 0u);
    }
    r.avancar(100000 - 1200);
    EXPECT_EQ(d, (std::vector<Disparo>{{150, "_processar_fila"},
                                       {1200, "_tutorial_inicial"},
                                       {2500, "_reparar_agendas"},
                                       {3000, "_acompanhar_busca_automatica"},
                                       {5000, "_buscar_farol_global"},
                                       {8000, "_verificar_atualizacao"},  // equal delays: order of arming
                                       {8000, "_limpar_backups_gigantes"},
                                       {20000, "_verificar_lembrete_backup"},
                                       {45000, "_alerta_recorrentes"},
                                       {60000, "_rotina_email"},
                                       {90000, "_entrada_email_auto"}}));
}

TEST(Temporizadores, CondicoesDaTabela) {
    struct Caso {
        const char* nome;
        bool visto;
        std::string versao;
        bool empacotado;
        std::vector<std::string> ausentes;
    } casos[] = {
        {"pacote da Loja", false, "", true, {"_verificar_atualizacao"}},
        {"tutorial visto", true, "", false, {"_tutorial_inicial"}},
        {"agendas desta versão", false, atualizador::VERSAO, false, {"_reparar_agendas"}},
        {"agendas de outra versão", false, "1.0.10", false, {}},
    };
    for (const auto& c : casos) {
        EstadoApp e;
        e.config.tutorial_visto = c.visto;
        e.config.agendas_versao = c.versao;
        TemporizadorManual r;
        std::vector<Disparo> d;
        auto t = tabela_completa(e, c.empacotado, r, d);
        auto armados = t.armar(r);
        EXPECT_EQ(armados.size(), 11 - c.ausentes.size()) << c.nome;
        for (const auto& a : c.ausentes)
            EXPECT_EQ(std::find(armados.begin(), armados.end(), a), armados.end()) << c.nome << " " << a;
        EXPECT_EQ(r.pendentes(), armados.size()) << c.nome;
    }
}

TEST(Temporizadores, IntervaloDoAutomatico) {
    struct Caso {
        long long minutos;
        long long ms;
    } casos[] = {{0, 30 * 60000LL}, {3, 5 * 60000LL}, {5, 5 * 60000LL}, {15, 15 * 60000LL},
                 {1440, 1440 * 60000LL}, {-7, 30 * 60000LL}, {99999999999LL, INT_MAX}};
    for (const auto& c : casos) EXPECT_EQ(intervalo_auto_ms(c.minutos), c.ms) << c.minutos;
}
