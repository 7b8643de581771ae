/*
 * Turns the fields of a company form into a certificate reading, the line and values that reading
 * gives the form, and the problems that block saving. A reading first goes through checks that
 * open nothing; only then is the file decoded, through the executor, and the answer is kept with
 * the fields it belongs to. A request number shared with the pending callbacks decides whether an
 * answer still counts. The other functions hold no state and work from a reading or the fields
 * alone.
 */
#include "application/cadastro_empresa.hpp"

#include "base/relogio.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <utility>

#include "base/identificadores.hpp"
#include "base/texto.hpp"
#include "scheduling/agenda.hpp"

namespace aplicacao {

namespace {

using R = LeituraA1::Resultado;
using Tom = LinhaCertificado::Tom;

// The first `n` code points of `s`.
std::string primeiros(std::string_view s, std::size_t n) {
    // `utf8_proximo` moves `i` past a whole character, so the cut never falls inside a multi-byte
    // one.
    std::size_t i = 0;
    std::string r;
    for (std::size_t k = 0; k < n && i < s.size(); ++k)
        dorvalen::texto::utf8_anexar(r, dorvalen::texto::utf8_proximo(s, i));
    return r;
}

}  // namespace

std::string data_validade(certificado::Instante t) { return dorvalen::relogio::data_br_utc(t); }

std::optional<LeituraA1> leitura_sem_abrir(const std::string& caminho, const std::string& senha) {
    LeituraA1 l;
    std::error_code ec;
    // With the error code, a path that cannot be checked counts as no file instead of throwing.
    // The file comes before the password, so an empty form reports sem_arquivo.
    if (caminho.empty() || !std::filesystem::exists(std::filesystem::path(caminho), ec)) return l;
    if (senha.empty()) {
        l.resultado = R::sem_senha;
        return l;
    }
    return std::nullopt;
}

LeituraA1 ler_a1_do_formulario(const std::string& caminho, const std::string& senha) {
    // Checked again here because the file may vanish between the request and the worker's turn.
    if (auto l = leitura_sem_abrir(caminho, senha)) return *l;
    LeituraA1 l;
    try {
        l.dados = certificado::ler_a1(caminho, senha);
        l.resultado = R::lido;
    } catch (const certificado::ErroValor& e) {
        // Any ErroValor whose motive is not the password ends as sem_certificado.
        l.resultado = e.motivo() == certificado::ErroValor::Motivo::senha ? R::senha_incorreta : R::sem_certificado;
    } catch (const certificado::ErroSistema& e) {
        l.resultado = R::erro_abrir;
        l.erro = e.what();
    } catch (const std::exception& e) {
        l.resultado = R::erro_ler;
        l.erro = e.what();
    }
    return l;
}

// Shared so that a pending answer can hold a weak pointer and notice that the owner is gone. There
// is no lock: the worker gets copies of the fields and of the decoder, and this state is touched
// only on the owner's thread.
struct LeiturasA1::Estado {
    Executor executar;
    AoLer ao_ler;
    Leitor ler;
    unsigned pedidas = 0;                                          // the number of the latest decoding started
    std::optional<std::pair<std::string, std::string>> a_caminho;  // its fields while on its way
    struct Ultima {
        std::string caminho, senha;
        LeituraA1 leitura;
    };
    std::optional<Ultima> ultima;  // the latest answer in, with its fields
    std::function<void()> continuar;
};

LeiturasA1::LeiturasA1(Executor executar, AoLer ao_ler, Leitor ler) : e_(std::make_shared<Estado>()) {
    e_->executar = std::move(executar);
    e_->ao_ler = std::move(ao_ler);
    e_->ler = ler ? std::move(ler) : Leitor(ler_a1_do_formulario);
}

LeiturasA1::~LeiturasA1() {
    // An answer still on its way finds no owner and is dropped.
    e_->continuar = nullptr;
    e_->ao_ler = nullptr;
}

std::optional<LeituraA1> LeiturasA1::ler(const std::string& caminho, const std::string& senha) {
    // Leaves a waiting confirmation in place, since the answer on its way is the one it needs.
    if (e_->a_caminho && e_->a_caminho->first == caminho && e_->a_caminho->second == senha) return std::nullopt;
    // Other fields than those on their way: that answer, and a confirmation
    // waiting for it, are of a form that is no longer there.
    ++e_->pedidas;
    // The number has already gone up, even if the answer turns out to be known below. With
    // decoding 1 on its way, a change of fields makes the number 2, so answer 1 fails the
    // comparison when it arrives and is dropped.
    e_->a_caminho.reset();
    e_->continuar = nullptr;
    if (auto l = leitura_sem_abrir(caminho, senha)) return l;
    if (e_->ultima && e_->ultima->caminho == caminho && e_->ultima->senha == senha) return e_->ultima->leitura;
    const unsigned n = e_->pedidas;
    e_->a_caminho.emplace(caminho, senha);
    std::weak_ptr<Estado> fraco = e_;
    Leitor decodificar = e_->ler;
    try {
        e_->executar([decodificar, caminho, senha] { return decodificar(caminho, senha); },
                     [fraco, n, caminho, senha](const LeituraA1& l) {
                         auto e = fraco.lock();
                         if (!e || n != e->pedidas) return;  // gone, or a later reading was asked for
                         // Cleared and stored before `ao_ler` runs, so a call to `ler` from inside
                         // it with the same fields gets this answer at once.
                         e->a_caminho.reset();
                         e->ultima = Estado::Ultima{caminho, senha, l};
                         if (e->ao_ler) e->ao_ler(caminho, senha, l);
                         // Emptied before it is called, so it runs once and may register another.
                         // If `ao_ler` asked for other fields, `ler` has already cleared it and
                         // nothing runs.
                         if (auto continuar = std::exchange(e->continuar, nullptr)) continuar();
                     });
    } catch (...) {
        // Otherwise an executor that failed to start would leave these fields marked as on their
        // way, and asking for them again would start nothing.
        e_->a_caminho.reset();
        throw;
    }
    return std::nullopt;
}

std::optional<LeituraA1> LeiturasA1::para_confirmar(const std::string& caminho, const std::string& senha,
                                                    std::function<void()> continuar) {
    if (auto l = ler(caminho, senha)) return l;
    // Stored after `ler`, which clears it when it starts a new decoding. This relies on the
    // executor never delivering inside the call; the answer would then come before there was
    // anything to continue.
    e_->continuar = std::move(continuar);
    return std::nullopt;
}

bool LeiturasA1::lendo() const { return e_->a_caminho.has_value(); }

// The decoding itself goes on, and its answer still reaches `ao_ler` and is kept for reuse.
void LeiturasA1::desistir() { e_->continuar = nullptr; }

LinhaCertificado linha_da_leitura(const LeituraA1& l) {
    switch (l.resultado) {
        case R::sem_arquivo:
        // A successful reading has its line written by `aplicar_certificado`.
        case R::lido:
            return {};
        case R::sem_senha:
            return {"Digite a senha do certificado — o CNPJ e o nome serão preenchidos sozinhos.", Tom::neutro};
        case R::senha_incorreta:
            return {"✗ Senha incorreta para este certificado.", Tom::erro};
        case R::sem_certificado:
            return {"✗ Este arquivo não contém um certificado.", Tom::erro};
        case R::erro_abrir:
            return {"✗ Não consegui abrir o arquivo: " + l.erro, Tom::erro};
        case R::erro_ler:
            return {"✗ Não consegui ler o certificado: " + l.erro, Tom::erro};
    }
    return {};
}

CertificadoNoFormulario aplicar_certificado(const std::string& titular, const std::string& doc_bruto,
                                            certificado::Instante validade, bool vencido, const std::string& cnpj_atual,
                                            const std::string& nome_atual, bool editando) {
    CertificadoNoFormulario r;
    // Both documents pass through the same normalisation, so a mask typed in the field does not
    // count as a difference.
    const std::string doc = configuracao::chave_documento(doc_bruto);
    const std::string atual = configuracao::chave_documento(cnpj_atual);
    std::string obs;
    if (!doc.empty()) {
        // A new company takes the certificate's document even over a typed one; an edited company
        // takes it only when its field is empty.
        if (atual.empty() || !editando)
            r.cnpj = doc;
        else if (atual != doc)
            obs = "\n⚠ O certificado é do documento " + dorvalen::mascarar_documento(doc) +
                  ", diferente do CNPJ desta empresa. Confira se escolheu o certificado certo.";
    } else {
        obs = "\n⚠ Não achei o CNPJ/CPF dentro do certificado — digite abaixo.";
    }
    // A name already typed is kept; a field of spaces counts as empty.
    if (!titular.empty() && dorvalen::texto::strip(nome_atual).empty()) r.nome = primeiros(titular, 40);
    std::string texto = "✓ " + titular;
    if (!doc.empty()) texto += "  •  " + dorvalen::mascarar_documento(doc);
    texto += "  •  válido até " + data_validade(validade);
    if (vencido) texto += "\n⚠ CERTIFICADO VENCIDO — o governo não aceita. Renove com a sua certificadora.";
    // Expiry outranks the document warnings for the tone, though the text carries both.
    r.linha = {texto + obs, vencido ? Tom::erro : !obs.empty() ? Tom::aviso : Tom::certo};
    return r;
}

std::vector<std::string> problemas_empresa(const FormularioEmpresa& f, const std::vector<std::string>& outras_chaves,
                                           const LeituraA1& leitura) {
    std::vector<std::string> p;
    if (dorvalen::texto::strip(f.nome).empty()) p.push_back("• Informe um nome/apelido.");
    std::string erro_doc;
    // An unreadable document gives its own reason and skips the duplicate test, which needs the
    // normalised value.
    if (const auto doc = dorvalen::IdFiscal::ler(f.cnpj, &erro_doc); !doc)
        p.push_back("• " + erro_doc);
    else if (std::any_of(outras_chaves.begin(), outras_chaves.end(),
                         [&](const std::string& k) { return configuracao::chave_documento(k) == doc->texto(); }))
        p.push_back("• Já existe uma empresa com esse CNPJ.");
    if (f.windows) {
        if (f.thumb.empty()) p.push_back("• Escolha o certificado instalado no Windows (botão Escolher…).");
    } else {
        switch (leitura.resultado) {
            case R::sem_arquivo:
                p.push_back("• Certificado não encontrado.");
                break;
            case R::senha_incorreta:
                p.push_back("• Senha do certificado incorreta.");
                break;
            case R::sem_certificado:
                p.push_back("• O arquivo escolhido não contém um certificado.");
                break;
            case R::erro_abrir:
            case R::erro_ler:
                // A file that cannot be read would never open later either.
                p.push_back("• Não consegui abrir o arquivo do certificado: " + leitura.erro);
                break;
            // Neither adds a line: a password not yet typed is no problem by itself here.
            case R::sem_senha:
            case R::lido:
                break;
        }
    }
    if ((f.baixar_nfe || f.baixar_cte) && f.uf.empty()) p.push_back("• Para baixar NFe/CTe é preciso informar a UF.");
    for (const std::string& l : agendador::validar(f.agenda)) p.push_back(l);
    // An unattended run has nobody to type the A1 password; a certificate from the Windows store
    // is exempt.
    if (f.agenda.ativo && !f.windows && !f.salvar_senha)
        p.push_back("• Para o agendamento automático é preciso marcar 'Salvar senha'.");
    return p;
}

}  // namespace aplicacao
