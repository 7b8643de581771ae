#pragma once
// The company registry's share of the main window: the company table, the
// rule that one company must be selected, and adding, editing, testing and
// removing companies through the company dialog.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/acoes.hpp"
#include "application/operacao.hpp"
#include "certificates/loja_windows.hpp"
#include "config/registros.hpp"
#include "main_window/dialogo_empresa.hpp"
#include "main_window/janela_partes.hpp"
#include "store/armazenamento.hpp"
#include "ui_kit/dicas.hpp"
#include "ui_kit/tk.hpp"

namespace janela {

// What the company registry takes from the window, and nothing more.
struct JanelaEmpresas {
    JanelaComum comum;                                         // the companies and their passwords in memory
    aplicacao::AcoesNomeadas<std::function<void()>>& acoes;    // its five actions are registered here
    const aplicacao::OperacaoRastreada& operacao;              // erasing a company's data waits for it
    std::function<nfse_core::Armazenamento*()> armazenamento;  // the open store, if any
    // The paths of the company table and of the filter's company box: the
    // window sets them as it builds them, so these refer to its own.
    const std::string& tabela;
    const std::string& combo_empresa;
    visual::Variavel& filtro_empresa;  // the filter's company choice
    std::string janela;                // the Tk window the company dialog is transient for
    visual::Dicas* dicas;              // the dialog's tips (none: no tips)
    std::function<bool()> quer_tutorial_empresa;
    std::function<void(bool pulou)> fim_tutorial_empresa;
    // The schedule part's: applies a company's schedule to its scheduled
    // task (`avisar`: warn in a box when it fails).
    std::function<bool(const configuracao::Empresa&, bool avisar)> aplicar_agenda;
    std::function<configuracao::Configuracao()> config;  // the record a save writes
    std::function<bool()> salvar_ou_avisar;              // saves; a failure shows a box
    std::function<void()> recarregar;                    // the document table, after a company's data went
};

class Empresas {
public:
    explicit Empresas(JanelaEmpresas janela);

    void _refresh_empresas();
    std::string _nome_por_cnpj(const std::string& cnpj) const;
    // The one selected company as held in the window's list, or null (after
    // the box "Selecione exatamente uma empresa na lista." unless exactly one
    // row is selected).
    configuracao::Empresa* _empresa_sel_unica();
    void _add_empresa();
    void _editar_empresa();
    void _testar_certificado();
    void _remover_empresa();
    // "Selecionar todas": every row of the company table (none when it is empty).
    void _selecionar_todas();

    // The store-certificate picker over a Tk window.
    std::function<std::optional<certificado::CertificadoInstalado>(const std::string& dono)> escolher_cert_windows;
    // Test seam: runs on each dialog right after it is built, before the wait.
    std::function<void(DialogEmpresa&)> ao_abrir_dialogo;

private:
    // Opens the dialog over `empresa` (none: a new one), waits, and gives its result.
    std::optional<ResultadoEmpresa> _dialogo(const std::optional<configuracao::Empresa>& empresa,
                                             const std::string& chave_propria);
    std::vector<std::string> _chaves(const std::string& exceto) const;

    JanelaEmpresas j_;
};

}  // namespace janela
