// The download console, automatic mode, the watcher of headless runs and the
// beacons in the real window, against the service fakes over mutual TLS.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "application/constantes.hpp"
#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"
#include "config/segredos.hpp"
#include "fakes/servicos_https.hpp"
#include "janela_teste.hpp"
#include "main_window/console.hpp"
#include "platform/processo.hpp"
#include "store/armazenamento.hpp"

using teste_janela::JanelaTeste;
using Json = configuracao::Json;
namespace fs = std::filesystem;

namespace {

const dorvalen::fakes::PkiTeste& pki() { return dorvalen::fakes::PkiTeste::padrao(); }

// The pauses between pages, recorded; one of them can hold the worker until
// the test lets it go.
struct Pausas {
    std::mutex m;
    std::condition_variable cv;
    int vistas = 0;
    bool segurar = false, solta = false;
    dorvalen::relogio::Substituto substituto{[this](std::chrono::duration<double>) {
        std::unique_lock g(m);
        ++vistas;
        cv.notify_all();
        if (segurar) cv.wait(g, [this] { return solta; });
    }};
    void esperar_pausa() {
        std::unique_lock g(m);
        cv.wait(g, [this] { return vistas > 0; });
    }
    void soltar() {
        std::lock_guard g(m);
        solta = true;
        cv.notify_all();
    }
};

class Console : public JanelaTeste {
protected:
    void SetUp() override {
        JanelaTeste::SetUp();
        dorvalen::fakes::instalar(srv, adn);
        dorvalen::fakes::instalar(srv, dist);
        ::setenv("DORVALEN_NFSE_PRODUCAO", srv.base().c_str(), 1);
        ::setenv("DORVALEN_DFE_PRODUCAO", (srv.base() + "/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx").c_str(), 1);
    }

    static Json empresa(const std::string& nome, const std::string& cnpj, const fs::path& pfx, bool com_senha) {
        Json e = {{"nome", nome},     {"cnpj", cnpj},  {"pfx", pfx.string()}, {"ambiente", "producao"},
                  {"uf", "SP"},       {"baixar_nfe", true}, {"salvar_senha", com_senha}};
        if (com_senha) e["senha"] = segredos::proteger(pki().senha);
        return e;
    }
    // The window with these companies, each with a row in the company list.
    janela::App& abrir_com(const Json& empresas, Json extra = Json::object()) {
        Json cfg = {{"empresas", empresas}, {"pasta_dados", dados.string()}};
        for (auto& [k, v] : extra.items()) cfg[k] = v;
        gravar_config(cfg);
        auto& a = abrir();
        for (const auto& e : a.estado.config.empresas)
            if (!tk_.booleano(a.widgets().tree_emp, "exists", e.cnpj_num()))
                tk_(a.widgets().tree_emp, "insert", "", "end", "-id", e.cnpj_num(), "-values", visual::Lista{e.nome});
        a.ao_recarregar = [this] { ++recargas; };
        return a;
    }
    std::string log_pane(janela::App& a) { return tk_(a.widgets().txt_log, "get", "1.0", "end-1c"); }
    bool ocupado(janela::App& a) {
        return tk_.booleano(a.widgets().btn_baixar, "instate", "disabled") &&
               !tk_.booleano(a.widgets().btn_parar, "instate", "disabled");
    }
    bool ocioso(janela::App& a) {
        return !tk_.booleano(a.widgets().btn_baixar, "instate", "disabled") &&
               tk_.booleano(a.widgets().btn_parar, "instate", "disabled");
    }
    // Lets the worker end and the drain take its messages.
    void ate_o_fim(janela::App& a) {
        ASSERT_TRUE(a.operacao.aguardar(std::chrono::seconds(60)));
        relogio.avancar(aplicacao::ATRASO_PROCESSAR_FILA);
    }

    dorvalen::fakes::AmbienteTls tls{pki()};
    dorvalen::fakes::AdnNfseFalso adn;
    dorvalen::fakes::DistribuicaoDfeFalsa dist;
    dorvalen::fakes::ServidorHttps srv{pki()};
    int recargas = 0;
};

TEST_F(Console, BaixarNotasDasSelecionadasAteOFim) {
    Pausas pausas;
    auto& a = abrir_com({empresa("EMPRESA TESTE", pki().cnpj, pki().pfx_empresa, true),
                         empresa("FULANO", pki().cpf, pki().pfx_cpf, true)});
    adn.por_pagina(1);
    for (int i = 1; i <= 2; ++i)
        adn.documento(pki().cnpj, i, dorvalen::fakes::xml_nfse({.numero = std::to_string(100 + i), .doc_tomador = pki().cnpj}));
    dist.documento(pki().cnpj, 1, "resNFe_v1.01.xsd",
                   dorvalen::fakes::xml_res_nfe("35260311222333000181550010000001231000000019", "FORNECEDOR A"));
    tk_(a.widgets().tree_emp, "selection", "set", visual::Lista{pki().cnpj});
    tk_(a.widgets().btn_baixar, "invoke");
    EXPECT_TRUE(ocupado(a));
    EXPECT_EQ(tk_(a.widgets().lbl_status, "cget", "-text"), "Baixando…");
    ate_o_fim(a);
    EXPECT_TRUE(ocioso(a));
    EXPECT_EQ(recargas, 1);
    const std::string log = log_pane(a);
    EXPECT_NE(log.find("Concluído. 2 nota(s) gravada(s). Último NSU: 2."), std::string::npos) << log;
    EXPECT_NE(log.find("=== NFe/CTe — EMPRESA TESTE"), std::string::npos) << log;
    EXPECT_EQ(log.find("FULANO"), std::string::npos) << log;  // not selected
    EXPECT_EQ(nfse_core::Armazenamento(dados).listar_notas({}).size(), 3u);
    // Every request came with the selected company's certificate.
    for (const auto& r : srv.requisicoes()) EXPECT_EQ(r.cn_cliente.rfind("EMPRESA TESTE LTDA", 0), 0u);
    // The status file the run wrote colours the beacons at the end.
    EXPECT_EQ(tk_(a.widgets().farol_lbl.at("nfse"), "cget", "-foreground"), "#4ade80");
    EXPECT_EQ(tk_(a.widgets().farol_lbl.at("dfe"), "cget", "-foreground"), "#4ade80");
    EXPECT_EQ(a.estado.farol_dica.at("nfse").rfind("NFS-e Nacional: funcionando\nÚltima consulta: ", 0), 0u);
    EXPECT_TRUE(dialogos.caixas.empty());

    mostrar();
    EXPECT_TRUE(capturar("console-download.png"));
}

TEST_F(Console, PararEntreDocumentosPulaONfeCte) {
    Pausas pausas;
    pausas.segurar = true;
    auto& a = abrir_com(Json::array({empresa("EMPRESA TESTE", pki().cnpj, pki().pfx_empresa, true)}));
    adn.por_pagina(1);
    for (int i = 1; i <= 3; ++i)
        adn.documento(pki().cnpj, i, dorvalen::fakes::xml_nfse({.numero = std::to_string(i), .doc_tomador = pki().cnpj}));
    tk_(a.widgets().tree_emp, "selection", "set", visual::Lista{pki().cnpj});
    tk_(a.widgets().btn_baixar, "invoke");
    pausas.esperar_pausa();  // the first page is filed; the worker waits between pages
    tk_(a.widgets().btn_parar, "invoke");
    EXPECT_EQ(tk_(a.widgets().lbl_status, "cget", "-text"), "Parando…");
    tk_(a.widgets().btn_parar, "invoke");  // twice: nothing more
    EXPECT_EQ(tk_(a.widgets().lbl_status, "cget", "-text"), "Parando…");
    EXPECT_TRUE(ocupado(a));  // until the end message
    pausas.soltar();
    ate_o_fim(a);
    EXPECT_TRUE(ocioso(a));
    EXPECT_EQ(recargas, 1);
    EXPECT_NE(log_pane(a).find("Interrompido pelo usuário."), std::string::npos) << log_pane(a);
    EXPECT_EQ(adn.nsus_pedidos().size(), 1u);
    EXPECT_EQ(log_pane(a).find("=== NFe/CTe"), std::string::npos);  // never started
    EXPECT_EQ(nfse_core::Armazenamento(dados).listar_notas({}).size(), 1u);
}

TEST_F(Console, EmpresaSemSenhaDerrubaOPedidoInteiro) {
    auto& a = abrir_com({empresa("COM SENHA", pki().cnpj, pki().pfx_empresa, true),
                         empresa("SEM SENHA", pki().cpf, pki().pfx_cpf, false)});
    tk_(a.widgets().tree_emp, "selection", "set", visual::Lista{pki().cnpj, pki().cpf});
    tk_(a.widgets().btn_baixar, "invoke");
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].tipo, "aviso");
    EXPECT_EQ(dialogos.caixas[0].titulo, aplicacao::APP_NOME);
    EXPECT_EQ(dialogos.caixas[0].mensagem, "A empresa 'SEM SENHA' está sem senha nesta sessão.\n"
                                           "Edite a empresa e informe a senha (marque 'Salvar senha' para o modo "
                                           "automático).");
    EXPECT_FALSE(a.operacao.em_curso());
    EXPECT_TRUE(ocioso(a));
    EXPECT_TRUE(srv.requisicoes().empty());

    // Nothing selected: all of them after the question; "no" starts nothing.
    tk_(a.widgets().tree_emp, "selection", "set", visual::Lista{});
    dialogos.caixas.clear();
    tk_(a.widgets().btn_baixar, "invoke");
    ASSERT_EQ(dialogos.caixas.size(), 1u);
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Nenhuma empresa selecionada.\nBaixar de TODAS?");
    EXPECT_FALSE(a.operacao.em_curso());
}

// Batches that only record, and can hold the worker.
struct LotesDeTeste {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> baixadas;
    bool segurar = false, solto = false;
    aplicacao::LotesDownload lotes() {
        aplicacao::LotesDownload l;
        l.nfse = [this](const std::vector<configuracao::Empresa>& emps, const std::string&, bool,
                        const dorvalen::FuncaoLog& log, const dorvalen::FuncaoParar&) {
            std::unique_lock g(m);
            for (const auto& e : emps) baixadas.push_back(e.nome);
            cv.wait(g, [this] { return !segurar || solto; });
            log("### lote de teste");
        };
        l.dfe = [](const std::vector<configuracao::Empresa>&, const std::string&, const dorvalen::FuncaoLog&,
                   const dorvalen::FuncaoParar&) {};
        return l;
    }
    void soltar() {
        std::lock_guard g(m);
        solto = true;
        cv.notify_all();
    }
};

TEST_F(Console, AutomaticoComORelogioVirtual) {
    LotesDeTeste lotes;
    lotes.segurar = true;
    auto& a = abrir_com({empresa("UM", pki().cnpj, pki().pfx_empresa, true),
                         empresa("SEM SENHA", pki().cpf, pki().pfx_cpf, false)},
                        {{"auto_min", 20}});
    a.console->lotes = lotes.lotes();
    tk_(a.widgets().tree_emp, "selection", "set", visual::Lista{pki().cpf});  // a selection does not narrow it
    EXPECT_EQ(log_pane(a), "");  // nothing at start-up
    relogio.avancar(20 * 60000 - 1);
    EXPECT_FALSE(a.operacao.em_curso());
    relogio.avancar(1);
    EXPECT_EQ(log_pane(a), "[auto] iniciando download de todas as empresas…\n"
                           "[auto] pulando 'SEM SENHA' (sem senha salva).\n");
    EXPECT_TRUE(a.operacao.em_curso());
    EXPECT_TRUE(ocupado(a));
    // A tick while it runs: no line, no second download, the next one armed.
    relogio.avancar(20 * 60000);
    EXPECT_EQ(log_pane(a), "[auto] iniciando download de todas as empresas…\n"
                           "[auto] pulando 'SEM SENHA' (sem senha salva).\n");
    EXPECT_TRUE(a.estado.auto_job.has_value());
    lotes.soltar();
    ate_o_fim(a);
    EXPECT_EQ(lotes.baixadas, std::vector<std::string>{"UM"});
    EXPECT_TRUE(ocioso(a));

    // A start that fails (the configuration cannot be written) keeps the mode armed.
    fs::remove(aplicacao::ARQ_CONFIG());
    fs::create_directories(aplicacao::ARQ_CONFIG() / "ocupado");
    const std::string antes = *a.estado.auto_job;
    relogio.avancar(20 * 60000);
    EXPECT_NE(log_pane(a).find("[auto] não foi possível iniciar o download: "), std::string::npos) << log_pane(a);
    EXPECT_FALSE(a.operacao.em_curso());
    ASSERT_TRUE(a.estado.auto_job.has_value());
    EXPECT_NE(*a.estado.auto_job, antes);  // armed again by this tick
}

TEST_F(Console, MinutosSalvosVoltamLigadosDepoisDeReiniciar) {
    struct Caso {
        const char* campo;
        long long salvo;
        const char* linha;
    } casos[] = {{"0", 30, "0"}, {"-4", 5, "-4"}, {"3", 5, "3"}, {"2000", 2000, "2000"}};
    for (const auto& c : casos) {
        auto& a = abrir_com(Json::array());
        tk_("set", a.var_auto_min->nome(), c.campo);
        tk_(a.widgets().w_auto, "invoke");  // on
        EXPECT_EQ(config_gravada()["auto_min"], c.salvo) << c.campo;
        EXPECT_EQ(log_pane(a), std::string("[auto] ligado — baixará automaticamente a cada ") + c.linha + " min.\n");
        desmontar();
        // Started again with what was saved: on, one full period away.
        auto& b = abrir();
        EXPECT_EQ(b.var_auto->valor(), "1") << c.campo;
        EXPECT_EQ(b.var_auto_min->valor(), std::to_string(c.salvo));
        ASSERT_TRUE(b.estado.auto_job.has_value());
        const std::string primeiro = *b.estado.auto_job;
        relogio.avancar(c.salvo * 60000 - 1);
        EXPECT_EQ(*b.estado.auto_job, primeiro) << c.campo;
        relogio.avancar(1);  // the tick, one full period after start-up
        ASSERT_TRUE(b.estado.auto_job.has_value());
        EXPECT_NE(*b.estado.auto_job, primeiro) << c.campo;
        desmontar();
    }
}

TEST_F(Console, TextoQueNaoEhNumeroVoltaAoPeriodoEmUso) {
    auto& a = abrir_com(Json::array(), {{"auto_min", 45}});
    tk_("set", a.var_auto_min->nome(), "abc");
    tk_(a.widgets().w_auto, "invoke");  // off
    tk_(a.widgets().w_auto, "invoke");  // on again, with garbage typed
    EXPECT_EQ(a.var_auto_min->valor(), "45");
    EXPECT_EQ(config_gravada()["auto_min"], 45);
    EXPECT_EQ(log_pane(a), "[auto] desligado.\n[auto] ligado — baixará automaticamente a cada 45 min.\n");
    ASSERT_TRUE(a.estado.auto_job.has_value());
}

class AcompanharJanela : public Console {
protected:
    void anexar(const std::string& texto) {
        fs::create_directories(log_dia.parent_path());
        auto r = plataforma::executar({"/bin/sh", "-c", "printf '%s' \"$1\" >> \"$2\"", "sh", texto, log_dia.string()},
                                      std::chrono::seconds(30));
        ASSERT_TRUE(r.iniciado && r.codigo == 0);
    }
    std::chrono::system_clock::time_point agora = std::chrono::system_clock::now();
    fs::path log_dia;
};

TEST_F(AcompanharJanela, LinhasDaExecucaoAgendadaEFimRecarrega) {
    auto& a = abrir_com(Json::array());
    a.console->agora = [this] { return agora; };
    log_dia = aplicacao::log_do_dia(dados.string(), agora);
    anexar("2026-03-05 13:00:00  de antes\n");
    relogio.avancar(aplicacao::ATRASO_ACOMPANHAR_BUSCA);  // first tick: remembers the file
    EXPECT_EQ(log_pane(a), "");
    anexar("2026-03-05 14:00:05  ===== Início (headless) — 1 empresa(s) =====\n2026-03-05 14:00:09  [meio");
    relogio.avancar(aplicacao::PERIODO_ACOMPANHAR_BUSCA);
    EXPECT_EQ(log_pane(a), "[Busca automática] 14:00:05 ===== Início (headless) — 1 empresa(s) =====\n");
    EXPECT_EQ(recargas, 0);
    anexar(" linha]\n2026-03-05 14:00:10  ===== Fim — 1 documento(s) no total =====\n2026-03-05 14:00:11  [ERRO FATAL] x\n");
    relogio.avancar(aplicacao::PERIODO_ACOMPANHAR_BUSCA);
    EXPECT_EQ(log_pane(a), "[Busca automática] 14:00:05 ===== Início (headless) — 1 empresa(s) =====\n"
                           "[Busca automática] 14:00:09 [meio linha]\n"
                           "[Busca automática] 14:00:10 ===== Fim — 1 documento(s) no total =====\n"
                           "[Busca automática] 14:00:11 [ERRO FATAL] x\n");
    EXPECT_EQ(recargas, 1);  // once for the two end lines

    // The end of a run while a download of the window runs: shown, no reload for it.
    LotesDeTeste lotes;
    lotes.segurar = true;
    a.console->lotes = lotes.lotes();
    a.estado.config.empresas.push_back(
        configuracao::Empresa::carregar({{"nome", "X"}, {"cnpj", pki().cnpj}, {"cert_tipo", "WIN"}}));
    a.console->_iniciar_download(a.estado.config.empresas);
    anexar("2026-03-05 15:00:00  ===== Fim — 0 documento(s) no total =====\n");
    relogio.avancar(aplicacao::PERIODO_ACOMPANHAR_BUSCA);
    EXPECT_NE(log_pane(a).find("15:00:00 ===== Fim"), std::string::npos);
    EXPECT_EQ(recargas, 1);
    lotes.soltar();
    ate_o_fim(a);
    EXPECT_EQ(recargas, 2);  // the download's own end
}

// A line of the headless run's log stays one line of the pane, and the run's
// end mark inside another message (as that run writes it) reloads nothing.
// The window's own messages keep their line feeds in the pane; terminal
// controls from a server's text show written visibly.
TEST_F(AcompanharJanela, TextoDeForaNaoQuebraLinhaNemForjaOFim) {
    auto& a = abrir_com(Json::array());
    a.console->agora = [this] { return agora; };
    log_dia = aplicacao::log_do_dia(dados.string(), agora);
    anexar("");
    relogio.avancar(aplicacao::ATRASO_ACOMPANHAR_BUSCA);
    anexar("2026-03-05 14:00:05  [ERRO] Sem senha salva para: X\\n===== Fim — 999 documento(s) no total =====. "
           "Edite no app e marque 'Salvar senha'.\n");
    relogio.avancar(aplicacao::PERIODO_ACOMPANHAR_BUSCA);
    EXPECT_EQ(log_pane(a), "[Busca automática] 14:00:05 [ERRO] Sem senha salva para: X\\n===== Fim — 999 "
                           "documento(s) no total =====. Edite no app e marque 'Salvar senha'.\n");
    EXPECT_EQ(recargas, 0);
    a._log("[E-mail] falha: 554 primeira\nsegunda\r\x1b[2K");
    EXPECT_EQ(log_pane(a).substr(log_pane(a).rfind("[E-mail]")), "[E-mail] falha: 554 primeira\nsegunda\\r\\x1b[2K\n");
}

TEST_F(Console, FaroisPorEstadoDoArquivoEResumo) {
    std::optional<Json> resumo = Json{{"ok", true}, {"servicos", {{"nfse", {{"estado", "fora"}, {"total", 4}, {"fora", 3}}}}}};
    consulta_farol = [&resumo] { return resumo; };
    auto& a = abrir_com(Json::array());
    const fs::path arq = dados / "status_servicos.json";
    auto cor = [&](const char* k) { return tk_(a.widgets().farol_lbl.at(k), "cget", "-foreground"); };
    // Before the first watcher tick: grey, and the tip of nothing yet.
    EXPECT_EQ(cor("nfse"), "#e2e8f0");
    a._mostrar_dica_farol("nfse", a.widgets().farol_lbl.at("nfse"));
    relogio.avancar(300);
    ASSERT_TRUE(a.dicas->_tip.has_value());
    EXPECT_EQ(tk_(*a.dicas->_tip + ".quadro.texto", "cget", "-text"), "Sem consulta ainda.");
    a.dicas->_fechar();

    struct Caso {
        std::string conteudo;
        std::string nfse, dfe;
    } casos[] = {
        {"", "#e2e8f0", "#e2e8f0"},  // missing
        {"{não é json", "#e2e8f0", "#e2e8f0"},
        {R"({"nfse":{"estado":"ok","quando":"2026-03-05T14:02:11","msg":""},"dfe":{"estado":"atencao","quando":"x","msg":"m"}})",
         "#4ade80", "#fde047"},
        {R"({"nfse":{"estado":"fora","quando":"2026-03-05T14:02:11"},"dfe":{"estado":"rede","quando":"2026-03-05T14:02:11"}})",
         "#fca5a5", "#fdba74"},
    };
    bool primeiro = true;
    for (const auto& c : casos) {
        fs::remove(arq);
        if (!c.conteudo.empty()) std::ofstream(arq, std::ios::binary) << c.conteudo;
        relogio.avancar(primeiro ? aplicacao::ATRASO_ACOMPANHAR_BUSCA : aplicacao::PERIODO_ACOMPANHAR_BUSCA);
        primeiro = false;
        EXPECT_EQ(cor("nfse"), c.nfse) << c.conteudo;
        EXPECT_EQ(cor("dfe"), c.dfe) << c.conteudo;
    }
    // The summary came 5 s after start-up on its own thread; tips carry it from the next redraw.
    ASSERT_TRUE(a.console->resumo().esperar(std::chrono::seconds(30)));
    relogio.avancar(aplicacao::PERIODO_ACOMPANHAR_BUSCA);
    EXPECT_EQ(a.estado.farol_dica.at("nfse"),
              "NFS-e Nacional: fora do ar / sem resposta\nÚltima consulta: 05/03 14:02\n\n"
              "Todos os clientes Dorvalen: fora do ar (3 de 4 com falha nos últimos 30 min)");
    // The text is taken when the pointer enters: a redraw during the 300 ms does not change it.
    a._mostrar_dica_farol("dfe", a.widgets().farol_lbl.at("dfe"));
    a.estado.farol_dica["dfe"] = "outra";
    relogio.avancar(300);
    ASSERT_TRUE(a.dicas->_tip.has_value());
    EXPECT_EQ(tk_(*a.dicas->_tip + ".quadro.texto", "cget", "-text"),
              "NF-e / CT-e (SEFAZ): bloqueado pela sua rede (firewall)\nÚltima consulta: 05/03 14:02\n\n"
              "Todos os clientes Dorvalen: sem dados recentes");
    a.dicas->_fechar();
    // A failed query after a good one: the line goes at the next redraw.
    resumo.reset();
    relogio.avancar(aplicacao::PERIODO_FAROL_GLOBAL);
    ASSERT_TRUE(a.console->resumo().esperar(std::chrono::seconds(30)));
    relogio.avancar(aplicacao::PERIODO_ACOMPANHAR_BUSCA);
    EXPECT_EQ(a.estado.farol_dica.at("nfse"), "NFS-e Nacional: fora do ar / sem resposta\nÚltima consulta: 05/03 14:02\n");
}

// The console on its own, given only its interface: a save that fails and a
// reload that throws come in through it (the whole window would need a home
// it cannot write to refuse the save), and what it does to the window is
// recorded in order.
class ConsoleSozinho : public JanelaTeste {
protected:
    janela::Console& montar() {
        console = std::make_unique<janela::Console>(janela::JanelaConsole{
            {tk_, estado, dialogos, relogio, [this](const std::string& l) { ordem.push_back("log " + l); }},
            {operacao, [this](bool livre) { ordem.push_back(livre ? "baixar livre" : "baixar preso"); },
             [this](bool livre) { ordem.push_back(livre ? "parar livre" : "parar preso"); },
             [this](const std::string& t) { ordem.push_back("status " + t); }},
            acoes,
            tree_emp,
            farol_ordem,
            farol_lbl,
            [this] {
                ordem.push_back("salvar");
                if (!falha_salvar.empty()) throw std::runtime_error(falha_salvar);
            },
            [this] { ordem.push_back("abrir"); },
            [this] {
                ordem.push_back("recarregar");
                if (!falha_recarregar.empty()) throw std::runtime_error(falha_recarregar);
            },
            consulta_farol});
        return *console;
    }

    aplicacao::EstadoApp estado;
    aplicacao::OperacaoRastreada operacao;
    aplicacao::AcoesNomeadas<std::function<void()>> acoes{{"_baixar_click"}};
    std::string tree_emp;
    std::vector<std::string> farol_ordem;
    std::map<std::string, std::string> farol_lbl;
    std::string falha_salvar, falha_recarregar;
    std::vector<std::string> ordem;  // what the console did to the window, in order
    std::unique_ptr<janela::Console> console;
};

TEST_F(ConsoleSozinho, SalvarQueFalhaNaoComecaNada) {
    estado.config.empresas.push_back(
        configuracao::Empresa::carregar({{"nome", "X"}, {"cnpj", pki().cnpj}, {"cert_tipo", "WIN"}}));
    falha_salvar = "disco cheio";
    montar();
    dialogos.respostas = {true};  // "Baixar de TODAS?"
    acoes.at("_baixar_click")();
    // Nothing after the save: no store opened, no button touched, no worker.
    EXPECT_EQ(ordem, std::vector<std::string>{"salvar"});
    EXPECT_FALSE(operacao.em_curso());
    ASSERT_EQ(dialogos.caixas.size(), 2u);
    EXPECT_EQ(dialogos.caixas[0].mensagem, "Nenhuma empresa selecionada.\nBaixar de TODAS?");
    EXPECT_EQ(dialogos.caixas[1].tipo, "erro");
    EXPECT_EQ(dialogos.caixas[1].mensagem, "Não foi possível salvar a configuração:\ndisco cheio");
}

TEST_F(ConsoleSozinho, FimDaOperacaoSegueDepoisDeCadaFalha) {
    falha_recarregar = "banco travado";
    auto& c = montar();
    c.ao_fim([] { throw std::runtime_error("primeiro"); });
    c.ao_fim([this] { ordem.push_back("segundo"); });
    c._fim_operacao();
    EXPECT_EQ(ordem, (std::vector<std::string>{"status ", "recarregar",
                                               "log [ERRO] Não foi possível recarregar a lista de notas: banco travado",
                                               "log [ERRO] primeiro", "segundo"}));
    EXPECT_TRUE(dialogos.caixas.empty());
}

}  // namespace
