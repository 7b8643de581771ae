#pragma once
// The company dialog: a modal window "Empresa" where one company is
// registered or changed (certificate, CNPJ/CPF, name, environment, state,
// document kinds, schedule). The opener builds it, waits with `esperar()`
// and then reads `resultado`. The schedule section's layout and handlers
// live in dialogo_empresa_agenda.cpp.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/cadastro_empresa.hpp"
#include "base/temporizador.hpp"
#include "certificates/certificado.hpp"
#include "certificates/loja_windows.hpp"
#include "config/registros.hpp"
#include "main_window/dialogos.hpp"
#include "ui_kit/dicas.hpp"
#include "ui_kit/tk.hpp"
#include "ui_kit/tutorial.hpp"

namespace janela {

// What the dialog takes from the window that opens it. Only `dialogos`
// and `relogio` are required; each missing hook turns its feature off.
struct DonoDialogoEmpresa {
    std::string janela = ".";  // Tk path of the master
    Dialogos* dialogos = nullptr;
    aplicacao::Temporizador* relogio = nullptr;      // the A1 reading's and the tour's delays
    visual::Dicas* dicas = nullptr;                  // none: no tips
    std::function<bool()> quer_tutorial_empresa;     // none: no tour
    std::function<void(bool)> fim_tutorial_empresa;  // none: the tour's end reports nothing
    // Opens the store-certificate picker over the Tk window `dono`, waits for
    // it and gives the certificate chosen (none when cancelled or closed).
    std::function<std::optional<certificado::CertificadoInstalado>(const std::string& dono)> escolher_cert_windows;
};

// A confirmed dialog: the 14 fields it edits (nothing else of the record is
// set) and the password typed, kept only in memory by the opener.
struct ResultadoEmpresa {
    configuracao::Empresa empresa;
    std::string _senha_mem;
};

class DialogEmpresa {
public:
    static constexpr int ATRASO_LEITURA_MS = 450;
    static constexpr int ATRASO_TUTORIAL_MS = 400;

    // Builds the window (modal, grabbing input, transient for the master)
    // from `empresa` (none: a new company). Returns without waiting.
    // `outras_chaves`: the keys of the other registered companies; a result
    // with one of them is refused inside the dialog.
    DialogEmpresa(visual::Tk& tk, DonoDialogoEmpresa dono,
                  const std::optional<configuracao::Empresa>& empresa = std::nullopt,
                  std::vector<std::string> outras_chaves = {});
    ~DialogEmpresa();
    DialogEmpresa(const DialogEmpresa&) = delete;
    DialogEmpresa& operator=(const DialogEmpresa&) = delete;

    // Waits (Tk's nested loop) until the window is destroyed.
    void esperar();
    bool aberto();
    // Destroys the window without a result ("Cancelar", Escape, close box).
    void _cancelar();
    // Takes the input grab back after a nested window closed.
    void _retomar_grab();

    std::string top;  // the dialog's Tk window
    std::optional<ResultadoEmpresa> resultado;
    bool _editando = false;

    // Form variables (Tk variables; check boxes hold "1"/"0").
    std::unique_ptr<visual::Variavel> v_nome, v_cnpj, v_ctipo, v_pfx, v_senha, v_salvar, v_cdesc, v_cinfo, v_amb,
        v_amb_info, v_uf, v_nfse, v_nfe, v_cte;
    std::string v_cthumb;
    // Schedule variables (created and used by the schedule section).
    std::unique_ptr<visual::Variavel> v_ag_ativo, v_ag_ini, v_ag_fim, v_ag_freq, v_ag_info;
    std::vector<std::unique_ptr<visual::Variavel>> v_ag_dias;  // 0 = Monday
    std::optional<std::string> _job_ler;
    std::weak_ptr<visual::Tutorial> tour;  // the dialog's tour while it runs (it keeps itself alive)

    // Widgets the handlers, tips and tour address.
    std::string form, w_tipo, w_tipo_a1, w_tipo_win, _fr_a1, _fr_win, w_pfx, w_proc, w_senha, w_salvar, w_escolher,
        w_cinfo, w_cnpj, w_nome, w_amb, w_amb_info, w_uf, w_docs, w_agenda, _e_ini, _e_fim, w_ok, w_cancelar;

    // ---- certificate section and confirmation ----
    void _tipo_cert();
    void _agendar_leitura();
    void _ler_a1();
    // Shows what a reading of the A1 file gave on the certificate line.
    void _mostrar_leitura(const aplicacao::LeituraA1& leitura);
    // Whether a background reading of the A1 file is on its way.
    bool _lendo_a1() const { return leituras_ && leituras_->lendo(); }
    void _aplicar_cert(const std::string& titular, const std::string& doc, certificado::Instante validade,
                       bool vencido);
    void _info_cert(const std::string& texto, const std::string& cor);
    void _proc();
    void _escolher_cert_win();
    void _amb_info();
    // The problems of the form, in the order checked (empty: it may be
    // saved); `leitura`: the reading of its A1 file (an A1 form).
    std::vector<std::string> _problemas(const aplicacao::LeituraA1& leitura);
    // Confirms the form. With an A1 file whose reading is still on its way,
    // the confirmation waits for it and goes on when it comes back.
    void _ok();
    void _dicas_campos();
    void _tutorial();
    // The eleven steps of the dialog's tour.
    std::vector<visual::PassoTutorial> _passos_tutorial();

    // ---- schedule section (dialogo_empresa_agenda.cpp) ----
    // Creates v_ag_* from `mostrada` (the record's schedule over the default).
    void _criar_variaveis_agenda(const configuracao::Agenda& mostrada);
    // Builds the frame w_agenda in row `linha` of `form`, columns 0-2, and
    // refreshes its summary once.
    void _montar_agenda(int linha);
    configuracao::Agenda _agenda_atual();
    void _ag_atualiza();
    // Checks exactly these weekdays (0 = Monday), then refreshes the summary.
    void _ag_dias(const std::vector<int>& dias);
    // Key release in a time field: its text into the time mask (keys that
    // move the cursor or leave the field are ignored).
    static void _mask_hora(visual::Tk& tk, const std::string& tecla, visual::Variavel& var, const std::string& w);
    // Leaving a time field: a partly typed time completed to HH:MM.
    static void _completa_hora(visual::Variavel& var);

private:
    // The parts the constructor builds, in order (each names its rows of
    // `form` in the .cpp).
    void _criar_leitor();
    void _criar_variaveis(const configuracao::Empresa& e);
    void _rotulo(const std::string& w, const std::string& texto, int linha, const char* sticky = "w");
    void _montar_tipo();
    void _montar_a1();
    void _montar_loja();
    void _montar_linha_cert();
    void _montar_documento_e_nome();
    void _montar_ambiente();
    void _montar_uf_e_documentos();
    void _montar_botoes();
    void _agendar_tutorial();
    void _tomar_grab();

    visual::Tk& tk_;
    DonoDialogoEmpresa dono_;
    std::vector<std::string> outras_chaves_;
    std::optional<std::string> job_tutorial_;
    std::shared_ptr<bool> vivo_;  // false once this object is gone
    // The readings of the A1 file, decoded in the background.
    std::unique_ptr<aplicacao::LeiturasA1> leituras_;
    bool booleano(const visual::Variavel& v);
};

}  // namespace janela
