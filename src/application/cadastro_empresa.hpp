#pragma once
// The company dialog's rules without Tk: reading the A1 file the form names
// (safe on any thread, so the window runs it in the background), the
// certificate line a reading gives, what a certificate fills in, and the
// checks a confirmation runs.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/certificado.hpp"
#include "config/registros.hpp"

namespace aplicacao {

// What reading the form's A1 file gave.
struct LeituraA1 {
    enum class Resultado {
        sem_arquivo,      // no path, or it names nothing (nothing opened)
        sem_senha,        // no password typed yet (nothing opened)
        lido,             // `dados` holds the certificate
        senha_incorreta,  // the file does not decode with the password (or is not PKCS#12)
        sem_certificado,  // it decodes but holds no certificate
        erro_abrir,       // the file cannot be read (`erro` says why)
        erro_ler,         // any other failure (`erro` says what)
    };
    Resultado resultado = Resultado::sem_arquivo;
    std::string erro;
    certificado::DadosCertificado dados;
};

// The reading when nothing needs opening (no file, no password), else none:
// a quick check the window makes on its own thread.
std::optional<LeituraA1> leitura_sem_abrir(const std::string& caminho, const std::string& senha);
// Reads the A1 file at `caminho` (already trimmed) with `senha`. Never
// throws for a fault of the file or the password; runs on any thread.
LeituraA1 ler_a1_do_formulario(const std::string& caminho, const std::string& senha);

// The form's readings of its A1 file. Each file is decoded away from the
// owner's thread (the window's): `executar` runs the decoding elsewhere and
// hands its answer back on the owner's thread. Only the latest reading asked
// for is kept when it comes back, with the fields it read, so a confirmation
// reuses it, or waits for it while it is on its way: the owner's thread never
// decodes a file. Answers that come back after this object is gone are dropped.
class LeiturasA1 {
public:
    // Runs `decodificar` off the owner's thread, then `entregar` with its
    // answer on the owner's thread (never inside the call that asked).
    using Executor =
        std::function<void(std::function<LeituraA1()> decodificar, std::function<void(LeituraA1)> entregar)>;
    using Leitor = std::function<LeituraA1(const std::string& caminho, const std::string& senha)>;
    // An answer that came back: the fields it read and what it gave.
    using AoLer = std::function<void(const std::string& caminho, const std::string& senha, const LeituraA1& leitura)>;

    // `ler`: the decoding (ler_a1_do_formulario when empty).
    LeiturasA1(Executor executar, AoLer ao_ler, Leitor ler = {});
    ~LeiturasA1();
    LeiturasA1(const LeiturasA1&) = delete;
    LeiturasA1& operator=(const LeiturasA1&) = delete;

    // A reading of these fields: the answer now when nothing needs opening or
    // the last answer was of these very fields, else none and the decoding
    // starts (unless one of these fields is already on its way); `ao_ler`
    // receives its answer. Asking for other fields than those on their way
    // drops that answer and the confirmation waiting for it.
    std::optional<LeituraA1> ler(const std::string& caminho, const std::string& senha);
    // The reading a confirmation of these fields checks, when known now (as
    // `ler` gives it). Else none: the reading of these fields is started
    // unless it is on its way, and `continuar` runs once its answer is in
    // (after `ao_ler`); a later call replaces an earlier `continuar`.
    std::optional<LeituraA1> para_confirmar(const std::string& caminho, const std::string& senha,
                                            std::function<void()> continuar);
    // Whether a decoding is on its way.
    bool lendo() const;
    // Forgets a confirmation waiting for its reading (the form was closed).
    void desistir();

    struct Estado;

private:
    std::shared_ptr<Estado> e_;
};

// The certificate information line under the certificate fields.
struct LinhaCertificado {
    enum class Tom { neutro, erro, aviso, certo };
    std::string texto;  // "" clears the line
    Tom tom = Tom::neutro;
};

// The line of a reading that gave no certificate (resultado != lido).
LinhaCertificado linha_da_leitura(const LeituraA1& leitura);

// What a certificate chosen or read does to the form: the document (the
// normalised CNPJ/CPF, letters kept) and name it fills in (none: the field
// stays as typed) and the line it shows, with the document masked.
struct CertificadoNoFormulario {
    std::optional<std::string> cnpj;
    std::optional<std::string> nome;
    LinhaCertificado linha;
};
// `cnpj_atual` and `nome_atual` are the fields as they are; `editando` when
// the dialog changes a registered company (its document is then kept and a
// different one only warned about).
CertificadoNoFormulario aplicar_certificado(const std::string& titular, const std::string& doc_bruto,
                                            certificado::Instante validade, bool vencido, const std::string& cnpj_atual,
                                            const std::string& nome_atual, bool editando);

// A certificate's validity as the dialog writes it ("31/12/2030", UTC).
std::string data_validade(certificado::Instante t);

// The form as the confirmation checks it (texts as typed).
struct FormularioEmpresa {
    std::string nome, cnpj;
    bool windows = false;  // a store certificate, else an A1 file
    std::string thumb;     // the store certificate chosen
    std::string pfx;       // the A1 file (trimmed)
    std::string senha;
    bool baixar_nfe = false, baixar_cte = false;
    std::string uf;
    configuracao::Agenda agenda;
    bool salvar_senha = false;
};

// The problems of the form, in the order checked, as "• …" lines (empty: it
// may be saved). The CNPJ/CPF is read as `dorvalen::IdFiscal::ler` reads it
// (any case, masked or not, check digits checked) and refused with its
// reason. `outras_chaves`: the other companies' keys, compared with the
// form's normalised CNPJ/CPF. `leitura`: the reading of the form's A1 file
// with its password (ler_a1_do_formulario), consulted only for an A1 form.
std::vector<std::string> problemas_empresa(const FormularioEmpresa& f, const std::vector<std::string>& outras_chaves,
                                           const LeituraA1& leitura);

}  // namespace aplicacao
