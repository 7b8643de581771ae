// The document browser: filters, table, sort, marks, view and print, the
// folder import and the recurring-supplier alert, on the Tk thread.
#include "main_window/navegador.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "application/constantes.hpp"
#include "application/filtros.hpp"
#include "application/impressao.hpp"
#include "application/importacao_pasta.hpp"
#include "application/recorrentes.hpp"
#include "application/tabela_notas.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"
#include "print/lote.hpp"
#include "store/formatadores.hpp"

namespace janela {

namespace fs = std::filesystem;
using aplicacao::APP_NOME;
using nfse_core::Nota;
using visual::Lista;

namespace {

// A file path as a "file://" address: every byte outside the unreserved
// set and "/" percent-encoded.
std::string endereco_arquivo(const std::string& caminho) {
    return "file://" + dorvalen::texto::codificar_percentual(caminho, "-._~/");
}

}  // namespace

Navegador::Navegador(JanelaNavegador janela) : j_(std::move(janela)) {
    agora = [] { return dorvalen::relogio::agora(); };
    j_.acoes["_limpar_filtros"] = [this] { _limpar_filtros(); };
    j_.acoes["_toggle_todas_marcas"] = [this] { _toggle_todas_marcas(); };
    j_.acoes["_visualizar_lote(false)"] = [this] { _visualizar_lote(false); };
    j_.acoes["_visualizar_lote(true)"] = [this] { _visualizar_lote(true); };
    j_.acoes["_importar_xmls"] = [this] { _importar_xmls(); };
    j_.acoes["_abrir_pasta"] = [this] { _abrir_pasta(); };
    j_.acoes_evento["_mask_data"] = [this](const Lista& a) {
        if (a.size() >= 2) _mask_data(a[0], a[1]);
    };
    j_.acoes_evento["_ordenar"] = [this](const Lista& a) {
        if (!a.empty()) _ordenar(a[0]);
    };
    j_.acoes_evento["_marcar"] = [this](const Lista& a) {
        if (!a.empty()) _toggle_marca(a[0]);
    };
    j_.acoes_evento["_visualizar_nfse"] = [this](const Lista& a) {
        std::optional<int> y;
        if (a.size() >= 2) {
            try {
                y = std::stoi(a[1]);
            } catch (const std::exception&) {
            }
        }
        _visualizar_nfse(y);
    };
}

bool Navegador::_ha_tabela() { return !j_.tabela.empty() && j_.comum.tk.existe(j_.tabela); }

void Navegador::_status(const std::string& texto) { j_.ocupado.mostrar_status(texto); }

// ---- store and table -----------------------------------------------------------

void Navegador::_abrir_armazenamento() {
    if (j_.arm) j_.arm->fechar();
    j_.arm.reset();
    // Its worker holds the folder's store until it ends: an opening here
    // would wait for its lock on the window's thread.
    if (atualizando_ && atualizando_->pasta == j_.comum.estado.config.pasta_dados) {
        _sem_armazenamento();
        _status(std::string(aplicacao::STATUS_ATUALIZANDO_BANCO));
        return;
    }
    j_.trava_pasta.reset();
    try {
        if (j_.comum.estado.config.pasta_dados.empty()) throw std::runtime_error("nenhuma pasta foi informada.");
        j_.arm = std::make_unique<nfse_core::Armazenamento>(j_.comum.estado.config.pasta_dados, j_.comum.log);
        // Its searches and totals run on the window's thread: a catch-up
        // of the index runs on a worker (_abrir_sem_esperar).
        j_.arm->limitar_indexacao_na_leitura();
        // Shared with headless runs; only a restore needs the folder alone.
        j_.trava_pasta = nfse_core::TravaPasta::tentar(j_.comum.estado.config.pasta_dados,
                                                       nfse_core::TravaPasta::Modo::compartilhada);
    } catch (const std::exception& e) {
        j_.arm.reset();
        j_.trava_pasta.reset();
        _sem_armazenamento();
        j_.comum.dialogos.erro(std::string(APP_NOME),
                               std::string("Não foi possível abrir a pasta de dados:\n") + e.what());
    }
}

void Navegador::_abrir_sem_esperar(const std::function<void()>& recarregar) {
    const std::string pasta = j_.comum.estado.config.pasta_dados;
    if (pasta.empty() || j_.ocupado.operacao.em_curso()) {
        _abrir_armazenamento();
        recarregar();
        return;
    }
    const nfse_core::PendenciasLoja p = nfse_core::pendencias_da_loja(pasta);
    if (p.abertura_demorada()) {
        _atualizar_loja(pasta, p);
        return;
    }
    _abrir_e_indexar(pasta, p, recarregar);
}

// The store opened here, the table reloaded, then the index's catch-up
// started when it is far behind (the busy display then shows it).
void Navegador::_abrir_e_indexar(const std::string& pasta, const nfse_core::PendenciasLoja& p,
                                 const std::function<void()>& recarregar) {
    _abrir_armazenamento();
    recarregar();
    if (j_.arm && p.indice_atrasado()) _indexar_loja(pasta, p);
}

void Navegador::_atualizar_loja(const std::string& pasta, const nfse_core::PendenciasLoja& p) {
    if (j_.arm) j_.arm->fechar();
    j_.arm.reset();
    j_.trava_pasta.reset();
    _sem_armazenamento();
    auto desfecho = std::make_shared<aplicacao::DesfechoAtualizacao>();
    try {
        // The window's share of the folder, as while its own store is open.
        j_.trava_pasta = nfse_core::TravaPasta::tentar(pasta, nfse_core::TravaPasta::Modo::compartilhada);
        if (!_iniciar(std::string(aplicacao::STATUS_ATUALIZANDO_BANCO),
                      aplicacao::trabalho_atualizar_loja(pasta, desfecho))) {
            _abrir_armazenamento();
            return;
        }
    } catch (const std::exception&) {
        // No thread to be had, or the folder's lock cannot be taken: opened
        // here, as before, where a failure is shown.
        _abrir_armazenamento();
        return;
    }
    // A migration is one transaction that runs to its end.
    j_.ocupado.liberar_parar(false);
    atualizando_ = Atualizacao{pasta, std::move(desfecho)};
    j_.comum.log(aplicacao::linha_inicio_atualizacao(p));
}

void Navegador::_indexar_loja(const std::string& pasta, const nfse_core::PendenciasLoja& p) {
    try {
        if (_iniciar(std::string(aplicacao::STATUS_ATUALIZANDO_INDICE), aplicacao::trabalho_indexar_loja(pasta)))
            j_.comum.log(aplicacao::linha_inicio_indexacao(p));
    } catch (const std::exception&) {
        // No thread: the searches read the rows the index lacks.
    }
}

void Navegador::_fim_operacao(const std::function<void()>& recarregar) {
    if (!atualizando_) return;
    const Atualizacao a = std::move(*atualizando_);
    atualizando_.reset();
    bool ok = false;
    std::string erro;
    {
        const std::lock_guard<std::mutex> trava(a.desfecho->m);
        ok = a.desfecho->ok;
        erro = a.desfecho->erro;
    }
    if (a.pasta != j_.comum.estado.config.pasta_dados) {
        _abrir_sem_esperar(recarregar);  // the user picked another folder meanwhile
        return;
    }
    if (!ok) {
        // Not tried again here: the same failure would come on the window's thread.
        j_.trava_pasta.reset();
        _sem_armazenamento();
        j_.comum.dialogos.erro(std::string(APP_NOME), "Não foi possível abrir a pasta de dados:\n" + erro);
        return;
    }
    // Opened here whatever is left (a pass cut short runs again, briefly,
    // rather than in a second upgrade).
    _abrir_e_indexar(a.pasta, nfse_core::pendencias_da_loja(a.pasta), recarregar);
}

void Navegador::_sem_armazenamento() {
    // Nothing of the previous folder may stay where an action could take it.
    auto& e = j_.comum.estado;
    e.notas.clear();
    notas_livres_.clear();
    e.iids.clear();
    e.notas_por_iid.clear();
    e.marcadas.clear();
    status_tabela_.clear();
    if (_ha_tabela()) j_.comum.tk(j_.tabela, "delete", j_.comum.tk.lista(j_.tabela, "children", ""));
    _status("");
}

void Navegador::_recarregar() {
    if (!j_.arm) return;
    auto& e = j_.comum.estado;
    const auto filtro = aplicacao::filtros_atuais(e);
    if (!filtro) {
        j_.comum.dialogos.aviso(std::string(APP_NOME), std::string(aplicacao::MSG_DATA_INVALIDA));
        return;
    }
    try {
        j_.arm->listar_notas(*filtro, 10000, notas_livres_);
    } catch (const std::exception& ex) {
        j_.comum.log(std::string("[ERRO] Não foi possível listar as notas: ") + ex.what());
        return;
    }
    std::swap(e.notas, notas_livres_);
    // The heading's arrow and the rows always agree: a sort chosen earlier
    // is applied to the fresh rows too.
    if (e.ordenacao != std::pair<std::string, bool>{"data", true})
        aplicacao::ordenar_notas(e.notas, e.ordenacao.first, e.ordenacao.second, e.config.empresas);
    _render_tabela();
    try {
        const auto r = j_.arm->resumo(*filtro);
        status_tabela_ = aplicacao::texto_status(r.qtd, r.soma, r.eventos);
        _status(status_tabela_);
    } catch (const std::exception& ex) {
        j_.comum.log(std::string("[ERRO] Não foi possível somar as notas: ") + ex.what());
    }
}

namespace {

// What a redraw hands to Tk besides the rows' identifiers, worked out from
// the rows alone: each row's tag and the text of its cells' list.
struct LinhasDesenho {
    visual::LinhasEscritas linhas;
    Lista tags;
};

// Names and indexes the rows of `e` and writes their cells (the mark first).
// Reads only the rows, the marks and the companies, and touches no widget.
void preparar_linhas(aplicacao::EstadoApp& e, LinhasDesenho& d) {
    aplicacao::indexar_linhas(e);
    const std::string sim(aplicacao::MARCA_SIM), nao(aplicacao::MARCA_NAO);
    d.linhas.textos.resize(e.notas.size());
    d.tags.reserve(e.notas.size());
    Lista celulas;
    celulas.reserve(aplicacao::COLUNAS_TABELA.size());
    for (std::size_t i = 0; i < e.notas.size(); ++i) {
        celulas.clear();
        celulas.push_back(e.marcadas.count(e.iids[i]) ? sim : nao);
        aplicacao::celulas_linha_em(e.notas[i], e.config.empresas, celulas);
        visual::escrever_linha(celulas, d.linhas.textos[i]);
        d.tags.emplace_back(i % 2 ? "par" : "");
    }
}

}  // namespace

void Navegador::_render_tabela() {
    auto& e = j_.comum.estado;
    if (!_ha_tabela()) {
        aplicacao::indexar_linhas(e);
        return;
    }
    auto& tk = j_.comum.tk;
    const std::string& t = j_.tabela;
    // The rows are named, indexed and written while Tk takes down the rows
    // drawn before, so neither waits for the other.
    LinhasDesenho desenho;
    tk.apagar_linhas_enquanto(t, [&] { preparar_linhas(e, desenho); });
    const auto& [col_ord, desc] = e.ordenacao;
    for (const std::string& c : j_.colunas) {
        std::string titulo = j_.titulos.at(c);
        if (c == col_ord) titulo += desc ? "  ▼" : "  ▲";
        tk(t, "heading", c, "-text", titulo);
    }
    // Every row goes to Tk in one call and one loop there: the texts travel
    // as list elements, never as script.
    static constexpr const char* INSERIR =
        "{t ids tags linhas} {foreach id $ids tg $tags v $linhas {$t insert {} end -id $id -tags $tg -values $v}}";
    // Built in place: the rows are handed over, never copied.
    std::vector<visual::Arg> palavras;
    palavras.reserve(6);
    palavras.emplace_back("apply");
    palavras.emplace_back(INSERIR);
    palavras.emplace_back(t);
    palavras.emplace_back(e.iids);
    palavras.emplace_back(std::move(desenho.tags));
    palavras.emplace_back(std::move(desenho.linhas));
    tk.chamar(palavras);
}

// ---- filter bar -------------------------------------------------------------------

void Navegador::_mask_data(const std::string& widget, const std::string& keysym) {
    if (aplicacao::tecla_sem_mascara(keysym)) return;
    auto& tk = j_.comum.tk;
    if (!tk.existe(widget)) return;
    const std::string atual = tk(widget, "get");
    const std::string s = aplicacao::mascara_data(atual);
    if (s == atual) return;
    tk(widget, "delete", 0, "end");
    tk(widget, "insert", 0, s);
    tk(widget, "icursor", "end");
}

void Navegador::_limpar_filtros() {
    j_.filtros.ini.definir("");
    j_.filtros.fim.definir("");
    j_.filtros.busca.definir("");
    j_.filtros.papel.definir(aplicacao::PAPEL_INICIAL);
    j_.filtros.empresa.definir(aplicacao::EMPRESA_TODAS);
    j_.filtros.modelo.definir(aplicacao::MODELO_INICIAL);
    j_.comum.estado.marcadas.clear();
    _recarregar();
}

// ---- sort and marks -----------------------------------------------------------------

void Navegador::_ordenar(const std::string& col) {
    auto& e = j_.comum.estado;
    e.ordenacao = aplicacao::proxima_ordenacao(e.ordenacao, col);
    aplicacao::ordenar_notas(e.notas, col, e.ordenacao.second, e.config.empresas);
    _render_tabela();
}

void Navegador::_toggle_marca(const std::string& iid) {
    auto& e = j_.comum.estado;
    if (!aplicacao::nota_por_iid(e, iid)) return;
    const bool marcar = !e.marcadas.count(iid);
    if (marcar)
        e.marcadas.insert(iid);
    else
        e.marcadas.erase(iid);
    if (_ha_tabela())
        j_.comum.tk(j_.tabela, "set", iid, "sel", std::string(marcar ? aplicacao::MARCA_SIM : aplicacao::MARCA_NAO));
    _atualizar_status_marcadas();
}

void Navegador::_toggle_todas_marcas() {
    auto& e = j_.comum.estado;
    const std::vector<std::string>& ids = e.iids;
    const bool todas =
        !ids.empty() && std::all_of(ids.begin(), ids.end(), [&](const auto& i) { return e.marcadas.count(i); });
    const std::string glifo(todas ? aplicacao::MARCA_NAO : aplicacao::MARCA_SIM);
    for (const std::string& iid : ids) {
        if (todas)
            e.marcadas.erase(iid);
        else
            e.marcadas.insert(iid);
        if (_ha_tabela()) j_.comum.tk(j_.tabela, "set", iid, "sel", glifo);
    }
    _atualizar_status_marcadas();
}

void Navegador::_atualizar_status_marcadas() {
    // With no mark left the line goes back to the table's count and total.
    if (auto t = aplicacao::texto_status_marcadas(j_.comum.estado.marcadas.size()))
        _status(*t);
    else
        _status(status_tabela_);
}

std::vector<Nota> Navegador::_notas_alvo() const { return aplicacao::notas_alvo(j_.comum.estado); }

std::vector<std::string> Navegador::selecionados() {
    if (!_ha_tabela()) return {};
    return aplicacao::em_ordem_de_exibicao(j_.comum.estado, j_.comum.tk.lista(j_.tabela, "selection"));
}

// ---- view and print ---------------------------------------------------------------

void Navegador::_visualizar_lote(bool imprimir) {
    const auto notas = _notas_para_imprimir();
    if (notas.empty()) return;
    if (notas.size() > aplicacao::LIMITE_SEM_PERGUNTA &&
        !j_.comum.dialogos.sim_nao(std::string(APP_NOME), aplicacao::pergunta_muitas(notas.size())))
        return;
    _gerar_e_abrir(notas, imprimir);
}

std::vector<Nota> Navegador::_notas_para_imprimir() {
    const auto& e = j_.comum.estado;
    const auto escolha = aplicacao::escolher_para_imprimir(e, selecionados());
    using T = aplicacao::EscolhaImpressao::Tipo;
    if (escolha.tipo == T::lista_vazia) {
        j_.comum.dialogos.info(std::string(APP_NOME), std::string(aplicacao::MSG_LISTA_VAZIA));
        return {};
    }
    if (escolha.tipo == T::perguntar_todas &&
        !j_.comum.dialogos.sim_nao(std::string(APP_NOME), aplicacao::pergunta_imprimir_todas(escolha.ids.size())))
        return {};
    return aplicacao::notas_de_ids(e, escolha.ids);
}

std::string Navegador::_ler_xml(const Nota& nota) { return aplicacao::ler_xml(nota); }

bool Navegador::_abrir_no_shell(const std::string& caminho) {
    return j_.plataforma.abrir(caminho) || j_.plataforma.abrir_navegador(endereco_arquivo(caminho));
}

void Navegador::_gerar_e_abrir(const std::vector<Nota>& notas, bool imprimir) {
    if (notas.empty()) return;
    try {
        std::vector<nfse_core::ItemImpressao> itens;
        itens.reserve(notas.size());
        for (const Nota& n : notas) itens.emplace_back(n, _ler_xml(n));
        const std::string nome = aplicacao::nome_pagina(notas, agora());
        const fs::path pasta = aplicacao::pasta_impressao();
        // A batch too long for a browser to print at once comes as parts,
        // each page linking to the next; the first is opened.
        std::string raiz;
        auto partes = nfse_core::gerar_partes_lote(itens, imprimir, [&](std::size_t k, std::size_t total) {
            if (raiz.empty()) raiz = aplicacao::raiz_livre(pasta, nome);
            return aplicacao::nome_parte(raiz, k, total);
        });
        fs::path caminho;
        std::string sobre_partes;
        if (partes.size() == 1) {
            caminho = aplicacao::gravar_pagina(pasta, nome, partes.front().html, notas.size() == 1);
        } else {
            std::vector<std::pair<std::string, std::string>> paginas;
            paginas.reserve(partes.size());
            for (auto& p : partes) paginas.emplace_back(p.nome, std::move(p.html));
            caminho = aplicacao::gravar_partes(pasta, paginas).front();
            sobre_partes = " (" + std::to_string(partes.size()) + " partes de até " +
                           std::to_string(nfse_core::FOLHAS_POR_PARTE) + " folhas; cada página leva à seguinte)";
        }
        if (!_abrir_no_shell(caminho.string()))
            throw std::runtime_error("não foi possível abrir a página no navegador padrão.");
        ultima_pagina = caminho.string();
        j_.comum.log(std::string(imprimir ? "Impressão" : "Visualização") + ": " + std::to_string(notas.size()) +
                     " documento(s) → " + caminho.string() + sobre_partes);
    } catch (const std::exception& ex) {
        j_.comum.dialogos.erro(std::string(APP_NOME),
                               std::string("Não foi possível gerar a visualização:\n") + ex.what());
    }
}

void Navegador::_visualizar_nfse(std::optional<int> y) {
    std::string iid;
    if (y && _ha_tabela()) iid = j_.comum.tk(j_.tabela, "identify", "row", 0, *y);
    if (iid.empty()) {
        const auto sel = selecionados();
        if (!sel.empty()) iid = sel.front();
    }
    const Nota* nota = aplicacao::nota_por_iid(j_.comum.estado, iid);
    if (!nota) {
        j_.comum.dialogos.info(std::string(APP_NOME), "Selecione uma nota na lista.");
        return;
    }
    _gerar_e_abrir({*nota}, false);
}

void Navegador::_abrir_pasta() {
    const std::string pasta = j_.comum.estado.config.pasta_dados;
    if (pasta.empty()) return;
    std::error_code ec;
    fs::create_directories(pasta, ec);
    if (ec) return;
    const fs::path abs = fs::absolute(pasta, ec);
    if (ec) return;
    _abrir_no_shell(abs.lexically_normal().string());
}

// ---- folder import ---------------------------------------------------------------------

void Navegador::_importar_xmls() {
    auto& d = j_.comum.dialogos;
    if (j_.ocupado.operacao.em_curso()) {
        d.info(std::string(APP_NOME), std::string(aplicacao::MSG_AGUARDE));
        return;
    }
    const auto origem = d.escolher_pasta(std::string(aplicacao::TITULO_PASTA_IMPORTACAO));
    if (!origem) return;
    if (j_.comum.estado.config.empresas.empty() &&
        !d.sim_nao(std::string(APP_NOME), std::string(aplicacao::PERGUNTA_SEM_EMPRESA)))
        return;
    _abrir_armazenamento();
    auto params = aplicacao::parametros_importacao(j_.comum.estado, *origem);
    _iniciar(std::string(aplicacao::STATUS_IMPORTANDO), aplicacao::trabalho_importacao(std::move(params)));
}

bool Navegador::_iniciar(const std::string& status, aplicacao::OperacaoRastreada::Trabalho trabalho) {
    if (iniciar_rastreada) return iniciar_rastreada(status, std::move(trabalho));
    // Without the console's busy display: the same buttons and label.
    if (!j_.ocupado.operacao.iniciar(status, std::move(trabalho))) return false;
    j_.ocupado.liberar_baixar(false);
    j_.ocupado.liberar_parar(true);
    _status(status);
    return true;
}

// ---- recurring-supplier alert ---------------------------------------------------------------

void Navegador::_alerta_recorrentes() {
    auto& e = j_.comum.estado;
    if (!j_.arm || e.config.empresas.empty()) return;
    try {
        const auto meses = aplicacao::meses_referencia(agora());
        const auto linhas = aplicacao::consultar_presenca(j_.arm->conexao(), meses);
        auto alerta = aplicacao::avaliar_recorrentes(linhas, meses, e.config.recorrentes_vistos, e.config.empresas);
        if (!alerta) return;
        e.config.recorrentes_vistos.insert(e.config.recorrentes_vistos.end(), alerta->novas_chaves.begin(),
                                           alerta->novas_chaves.end());
        j_.persistir_config();
        j_.comum.log(alerta->linha_log);
        j_.comum.dialogos.info(std::string(APP_NOME), alerta->texto_caixa);
    } catch (const std::exception& ex) {
        j_.comum.log(std::string(aplicacao::PREFIXO_FALHA_RECORRENTES) + ex.what());
    }
}

}  // namespace janela
