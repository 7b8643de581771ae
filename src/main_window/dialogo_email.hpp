#pragma once
// "Envio ao contador": the modal dialog where the sending account and each
// company's monthly sending are set, the account is tested and a company's
// previous month is sent at once. The checks and the jobs are the rules of
// application/envio_email.hpp; the jobs run through the background runner,
// which hands their outcome back to the Tk thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "application/envio_email.hpp"
#include "config/registros.hpp"
#include "ui_kit/tk.hpp"

namespace visual {
class Dicas;
}

namespace janela {

class Dialogos;

extern const char* const CINZA;
inline constexpr const char* SEGURANCAS[] = {configuracao::texto_seguranca(configuracao::SegurancaSmtp::starttls),
                                             configuracao::texto_seguranca(configuracao::SegurancaSmtp::ssl),
                                             configuracao::texto_seguranca(configuracao::SegurancaSmtp::nenhuma)};
inline constexpr const char* TITULO_ENVIO = "Envio ao contador";

struct ResultadoEnvioEmail {
    configuracao::ConfigSmtp smtp;                        // porta a whole number
    std::map<std::string, configuracao::ConfigEnvio> envio;  // company key -> settings, with ultimo_envio
};

class DialogEnvioEmail {
public:
    struct Emp {
        std::string nome, cnpj;
    };
    // (ok, text, extra) of a job.
    using Desfecho = std::tuple<bool, std::string, std::optional<std::string>>;

    DialogEnvioEmail(visual::Tk& tk, const std::string& master, const configuracao::ConfigSmtp& smtp,
                     const std::vector<configuracao::Empresa>& empresas, std::string pasta_dados, visual::Dicas* dicas,
                     Dialogos& dialogos);
    ~DialogEnvioEmail();
    DialogEnvioEmail(const DialogEnvioEmail&) = delete;
    DialogEnvioEmail& operator=(const DialogEnvioEmail&) = delete;

    const std::string& caminho() const { return top; }

    std::optional<ResultadoEnvioEmail> resultado;

    // ---- forms ----
    void _preset();
    configuracao::ConfigSmtp _smtp_atual() const;
    void _carregar(const std::string& cnpj);
    void _guardar();
    void _trocar_empresa();
    void _habilitar_empresa(bool on);
    int _dia_valido() const;
    // ---- validation, saving, closing ----
    bool _erro(const std::string& texto);
    // Shows a problem (a box, or the test line); true when there is none.
    bool _mostrar(const std::optional<aplicacao::ProblemaEnvio>& problema);
    std::vector<aplicacao::EmpresaDoEnvio> _empresas() const;
    void _salvar();
    void _cancelar();
    void _fechar();
    void _msg(const std::string& label, const std::string& texto, const std::string& cor);
    std::string _bg();
    // ---- jobs ----
    void _executar(std::function<Desfecho()> trabalho, const std::string& label, const std::string& texto_inicial,
                   std::function<void(bool, const std::optional<std::string>&)> ao_fim = {});
    void _testar();
    void _enviar_agora();
    bool ocupado() const { return _ocupado; }

    std::string _pasta;
    std::vector<Emp> _emps;
    std::map<std::string, configuracao::ConfigEnvio> _envio;
    std::optional<std::string> _atual;
    std::vector<std::string> _rotulos;
    bool _ocupado = false;
    bool _fechando = false;

    std::unique_ptr<visual::Variavel> v_preset, v_host, v_porta, v_seg, v_user, v_senha, v_rem;
    std::unique_ptr<visual::Variavel> v_ativo, v_dia, v_contador, v_p_cont, v_backup, v_p_back, v_excel, v_ultimo,
        v_emp;
    std::string top, w_preset, w_host, w_porta, w_seg, w_user, w_senha, w_rem, w_teste, l_teste;
    std::string w_emp, w_ativo, w_dia, w_contador, w_pcont, w_backup, w_pback, w_excel, w_agora, l_agora, w_ok,
        w_cancelar;

private:
    void _montar(visual::Dicas* dicas);
    bool _bool(const visual::Variavel& v) const;

    visual::Tk& tk_;
    Dialogos& dialogos_;
    std::shared_ptr<bool> vivo_ = std::make_shared<bool>(true);  // false once this object is gone
};

}  // namespace janela
