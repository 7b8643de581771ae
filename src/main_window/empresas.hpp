#pragma once
// The company registry's share of the main window: the company table, the
// rule that one company must be selected, and adding, editing, testing and
// removing companies through the company dialog.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "certificates/loja_windows.hpp"
#include "config/registros.hpp"
#include "main_window/dialogo_empresa.hpp"

namespace janela {

class App;

// The "Baixa" column: the kinds to download ("NFS-e", "NFe", "CT-e"), and
// the state in parentheses when NF-e or CT-e is on; "—" for none.
std::string texto_baixa(const configuracao::Empresa& e);
// The six values of a company's row: nome, cnpj, ambiente, baixa, agenda, cert.
std::array<std::string, 6> valores_linha(const configuracao::Empresa& e);

class Empresas {
public:
    explicit Empresas(App& app);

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

    // Applies a company's schedule to its scheduled task (`avisar`: warn in a
    // box when it fails): the window's schedule part.
    std::function<bool(const configuracao::Empresa&, bool avisar)> aplicar_agenda;
    // The store-certificate picker over a Tk window.
    std::function<std::optional<certificado::CertificadoInstalado>(const std::string& dono)> escolher_cert_windows;
    // Test seam: runs on each dialog right after it is built, before the wait.
    std::function<void(DialogEmpresa&)> ao_abrir_dialogo;

private:
    // Opens the dialog over `empresa` (none: a new one), waits, and gives its result.
    std::optional<ResultadoEmpresa> _dialogo(const std::optional<configuracao::Empresa>& empresa,
                                             const std::string& chave_propria);
    std::vector<std::string> _chaves(const std::string& exceto) const;

    App& app_;
};

}  // namespace janela
