#include "application/console.hpp"

#include <algorithm>
#include <set>

#include "base/texto.hpp"
#include "certificates/certificado.hpp"
#include "download/dfe_download.hpp"
#include "download/nfse_download.hpp"

namespace aplicacao {

dorvalen::FuncaoLog log_da_fila(const std::function<void(MensagemFila)>& postar) {
    return [postar](const std::string& linha) { postar(MensagemFila::log(linha)); };
}

dorvalen::FuncaoParar parar_do_token(std::stop_token parar) {
    return [parar] { return parar.stop_requested(); };
}

Empresa copia_para_baixar(const Empresa& emp, const std::map<std::string, std::string>& senha_mem) {
    Empresa c = emp;
    if (auto it = senha_mem.find(emp.cnpj_num()); it != senha_mem.end()) c.senha = it->second;
    return c;
}

namespace {
bool falta_senha(const Empresa& copia) { return copia.senha.empty() && certificado::precisa_senha(copia); }
}  // namespace

std::vector<Empresa> empresas_para_baixar(const std::vector<Empresa>& empresas,
                                          const std::map<std::string, std::string>& senha_mem,
                                          const std::vector<std::string>& selecionadas, const PerguntasDownload& p) {
    std::vector<const Empresa*> escolhidas;
    if (!selecionadas.empty()) {
        const std::set<std::string> sel(selecionadas.begin(), selecionadas.end());
        for (const Empresa& e : empresas)
            if (sel.count(e.cnpj_num())) escolhidas.push_back(&e);
    } else {
        if (empresas.empty()) {
            p.avisar("Cadastre ao menos uma empresa (botão Adicionar).");
            return {};
        }
        if (!p.perguntar("Nenhuma empresa selecionada.\nBaixar de TODAS?")) return {};
        for (const Empresa& e : empresas) escolhidas.push_back(&e);
    }
    std::vector<Empresa> copias;
    for (const Empresa* e : escolhidas) {
        Empresa c = copia_para_baixar(*e, senha_mem);
        if (falta_senha(c)) {
            p.avisar("A empresa '" + e->nome + "' está sem senha nesta sessão.\n"
                     "Edite a empresa e informe a senha (marque 'Salvar senha' para o modo automático).");
            return {};
        }
        copias.push_back(std::move(c));
    }
    return copias;
}

std::vector<Empresa> empresas_automaticas(const std::vector<Empresa>& empresas,
                                          const std::map<std::string, std::string>& senha_mem,
                                          const dorvalen::FuncaoLog& log) {
    std::vector<Empresa> copias;
    for (const Empresa& e : empresas) {
        Empresa c = copia_para_baixar(e, senha_mem);
        if (falta_senha(c)) {
            dorvalen::emitir(log, "[auto] pulando '" + e.nome + "' (sem senha salva).");
            continue;
        }
        copias.push_back(std::move(c));
    }
    return copias;
}

std::optional<long long> minutos_digitados(const std::string& texto) {
    const std::string t = dorvalen::texto::strip(texto);
    std::size_t i = 0;
    bool negativo = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativo = t[i++] == '-';
    const std::size_t ini = i;
    long long n = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        // Beyond a year of minutes the number only needs to stay large.
        if (n < 1'000'000'000) n = n * 10 + (t[i] - '0');
    }
    std::size_t digitos = i - ini;
    if (i < t.size() && t[i] == '.') {
        const std::size_t frac = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        digitos += i - frac;
    }
    if (digitos == 0 || i != t.size()) return std::nullopt;
    return negativo ? -n : n;
}

long long periodo_auto(long long minutos) {
    if (minutos == 0) return 30;
    return std::max(5LL, minutos);
}

LotesDownload lotes_padrao() {
    LotesDownload l;
    l.nfse = [](const std::vector<Empresa>& emps, const std::string& pasta, bool recebidas,
                const dorvalen::FuncaoLog& log, const dorvalen::FuncaoParar& parar) {
        nfse_core::baixar_varias(emps, pasta, recebidas, log, parar);
    };
    l.dfe = [](const std::vector<Empresa>& emps, const std::string& pasta, const dorvalen::FuncaoLog& log,
               const dorvalen::FuncaoParar& parar) { nfse_core::baixar_dfe_varias(emps, pasta, log, parar); };
    return l;
}

OperacaoRastreada::Trabalho trabalho_download(PedidoDownload pedido, LotesDownload lotes) {
    return [pedido = std::move(pedido), lotes = std::move(lotes)](std::stop_token parar,
                                                                  const std::function<void(MensagemFila)>& postar) {
        const auto log = log_da_fila(postar);
        const auto deve_parar = parar_do_token(parar);
        lotes.nfse(pedido.empresas, pedido.pasta, pedido.apenas_recebidas, log, deve_parar);
        if (!parar.stop_requested()) lotes.dfe(pedido.empresas, pedido.pasta, log, deve_parar);
    };
}

}  // namespace aplicacao
