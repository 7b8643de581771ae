#include "email/rotina.hpp"

#include <stdlib.h>

#include <filesystem>
#include <set>

#include "base/identificadores.hpp"
#include "base/pastas.hpp"
#include "base/texto.hpp"
#include "email/envio.hpp"
#include "email/pacote.hpp"

namespace rotina_envio {

namespace fs = std::filesystem;
namespace tx = dorvalen::texto;
using dorvalen::emitir;

namespace {

bool separador(char32_t c) { return c == U';' || c == U',' || tx::eh_espaco(c); }

// Everything but "@", ";", "," and white space, one or more code points.
bool parte_valida(std::string_view s, bool ponto_ok = true) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = tx::utf8_proximo(s, i);
        if (c == U'@' || separador(c)) return false;
        if (!ponto_ok && c == U'.') return false;
    }
    return true;
}

// A folder of our own under the system's temporary folder, removed on leaving.
struct PastaTemporaria {
    fs::path caminho;
    PastaTemporaria() {
        std::string modelo = (plataforma::pasta_temporaria() / "dorvalen_envio_XXXXXX").string();
        if (!::mkdtemp(modelo.data())) throw std::runtime_error("Não foi possível criar a pasta temporária do envio.");
        caminho = modelo;
    }
    ~PastaTemporaria() {
        std::error_code ec;
        fs::remove_all(caminho, ec);
    }
};

}  // namespace

std::vector<std::string> lista_emails(const std::string& texto) {
    std::vector<std::string> out;
    std::string atual;
    for (std::size_t i = 0; i < texto.size();) {
        const std::size_t ini = i;
        const char32_t c = tx::utf8_proximo(texto, i);
        if (separador(c)) {
            if (!atual.empty()) out.push_back(std::move(atual));
            atual.clear();
        } else {
            atual.append(texto, ini, i - ini);
        }
    }
    if (!atual.empty()) out.push_back(std::move(atual));
    return out;
}

bool email_valido(const std::string& e) {
    // ^[^@\s;,]+@[^@\s;,]+\.[^@\s;,]{2,}$ with Unicode white space.
    const std::size_t arroba = e.find('@');
    if (arroba == std::string::npos || !parte_valida(std::string_view(e).substr(0, arroba))) return false;
    const std::string_view dominio = std::string_view(e).substr(arroba + 1);
    if (!parte_valida(dominio)) return false;
    // Some dot with at least one character before it and two after it.
    for (std::size_t p = dominio.find('.', 1); p != std::string_view::npos; p = dominio.find('.', p + 1))
        if (tx::utf8_tamanho(dominio.substr(p + 1)) >= 2) return true;
    return false;
}

std::vector<std::string> emails_invalidos(const std::string& texto) {
    std::vector<std::string> out;
    for (std::string& e : lista_emails(texto))
        if (!email_valido(e)) out.push_back(std::move(e));
    return out;
}

bool smtp_configurado(const ConfigSmtp& smtp) { return !tx::em_branco(smtp.host) && !tx::em_branco(smtp.usuario); }

std::vector<std::string> destinatarios(const ConfigEnvio& envio) {
    std::vector<std::string> todos;
    if (envio.para_contador)
        for (std::string& e : lista_emails(envio.contador)) todos.push_back(std::move(e));
    if (envio.para_backup)
        for (std::string& e : lista_emails(envio.backup)) todos.push_back(std::move(e));
    std::vector<std::string> out;
    std::set<std::string> vistos;
    for (std::string& e : todos)
        if (vistos.insert(tx::minusculas(e)).second) out.push_back(std::move(e));
    return out;
}

ResultadoEnvioMes enviar_mes(const ConfigSmtp& smtp, const Empresa& empresa, const std::string& pasta_dados, int ano,
                             int mes, const dorvalen::FuncaoLog& log) {
    const ConfigEnvio& envio = empresa.envio;
    const std::vector<std::string> dests = destinatarios(envio);
    if (dests.empty()) throw envio_contador::ErroValidacao("Nenhum destinatário marcado.");
    const std::string cnpj = empresa.cnpj_num();
    const std::string nome = empresa.nome.empty() ? cnpj : empresa.nome;
    const std::string cnpj_fmt = dorvalen::mascarar_documento(cnpj);
    const PastaTemporaria tmp;
    const envio_contador::PacoteMensal p =
        envio_contador::montar_pacote(pasta_dados, cnpj, ano, mes, tmp.caminho, envio.excel, nome, log);
    if (!p.faltando.empty()) {
        // Sent now, the month would reach the accountant short of documents
        // (or as empty) and be recorded as done.
        throw std::runtime_error(std::to_string(p.faltando.size()) + " XML(s) de " +
                                 envio_contador::referencia_mes(ano, mes) +
                                 " não localizado(s) na pasta de dados; nada foi enviado e o mês será tentado de novo "
                                 "na próxima execução.");
    }
    ResultadoEnvioMes r;
    r.qtd = p.qtd;
    std::string assunto, corpo;
    std::vector<std::string> anexos;
    if (p.zip) {
        std::tie(assunto, corpo) = envio_contador::corpo_padrao(nome, cnpj_fmt, ano, mes, p.qtd);
        anexos.push_back(p.zip->string());
        if (p.excel) anexos.push_back(p.excel->string());
    } else {
        r.vazio = true;
        const std::string mm = envio_contador::rotulo_mes(ano, mes);
        assunto = "Documentos fiscais " + mm + " - " + nome + " (" + cnpj_fmt + ") - sem documentos no mês";
        corpo = "Olá,\n\nNão há documentos fiscais baixados em " + mm + " para a empresa " + nome + " (CNPJ " +
                cnpj_fmt +
                ").\n\nEste aviso é enviado para que você saiba que a rotina rodou e o mês está sem movimento (ou sem "
                "notas disponíveis no Dorvalen).\n\nAtenciosamente.\n\nEnviado automaticamente pelo Dorvalen.";
    }
    r.enviadas = envio_contador::enviar_email(smtp, dests, assunto, corpo, anexos, envio_contador::limite_mb_de(smtp), log);
    return r;
}

std::vector<std::pair<std::string, std::string>> executar_rotinas(const ConfigSmtp& smtp,
                                                                  const std::vector<Empresa>& empresas,
                                                                  const std::string& pasta_dados,
                                                                  std::optional<Data> hoje_dado,
                                                                  const dorvalen::FuncaoLog& log) {
    std::vector<std::pair<std::string, std::string>> enviados;
    try {
        if (!smtp_configurado(smtp)) {
            emitir(log, "[E-mail] conta de envio não configurada (servidor/usuário); rotina ignorada.");
            return {};
        }
        const Data hoje = hoje_dado ? *hoje_dado : envio_contador::hoje_local();
        for (const Empresa& emp : empresas) {
            try {
                const ConfigEnvio& envio = emp.envio;
                if (!envio.ativo) continue;
                const envio_contador::Pendencia p = envio_contador::rotina_pendente(envio, hoje);
                if (!p.pendente) continue;
                const std::string cnpj = emp.cnpj_num();
                const std::string ref = envio_contador::referencia_mes(p.ano, p.mes);
                const std::string nome = emp.nome.empty() ? cnpj : emp.nome;
                char mm[8];
                std::snprintf(mm, sizeof mm, "%02d", p.mes);
                if (destinatarios(envio).empty()) {
                    emitir(log, "[E-mail] " + nome + ": envio ativo mas sem destinatário marcado; ignorado.");
                    continue;
                }
                emitir(log, "[E-mail] " + nome + ": enviando documentos de " + mm + "/" + std::to_string(p.ano) + "...");
                const ResultadoEnvioMes r = enviar_mes(smtp, emp, pasta_dados, p.ano, p.mes, log);
                if (r.vazio)
                    emitir(log, "[E-mail] " + nome + ": sem documentos em " + mm + "/" + std::to_string(p.ano) +
                                    "; aviso enviado.");
                else
                    emitir(log, "[E-mail] " + nome + ": " + std::to_string(r.enviadas) + " mensagem(ns) enviada(s) (" +
                                    ref + ").");
                enviados.emplace_back(cnpj, ref);
            } catch (const std::exception& e) {
                emitir(log, "[E-mail] falha ao enviar para " + (emp.nome.empty() ? emp.cnpj : emp.nome) + ": " + e.what());
            }
        }
    } catch (const std::exception& e) {
        try {
            emitir(log, std::string("[E-mail] erro inesperado na rotina: ") + e.what());
        } catch (...) {
        }
    }
    return enviados;
}

}  // namespace rotina_envio
