#include "application/envio_email.hpp"

#include "base/texto.hpp"
#include "config/estado_envio.hpp"
#include "email/envio.hpp"
#include "email/mensal.hpp"
#include "email/rotina.hpp"
#include "email/smtp.hpp"

namespace aplicacao {

namespace tx = dorvalen::texto;
using configuracao::ConfigEnvio;
using configuracao::ConfigSmtp;

std::string rotulo_mes(const std::string& ref) {
    const std::string r = tx::strip(ref);
    if (tx::utf8_tamanho(r) == 7 && r.size() == 7 && r[4] == '-') return r.substr(5) + "/" + r.substr(0, 4);
    return "nenhum";
}

int dia_do_texto(const std::string& texto) {
    std::string s = tx::strip(texto);
    bool negativo = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negativo = s[0] == '-';
        s.erase(0, 1);
    }
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return 1;
    if (negativo) return 1;
    const std::size_t inicio = s.find_first_not_of('0');
    if (inicio == std::string::npos) return 1;  // zero
    if (s.size() - inicio > 2) return 28;
    const int n = std::stoi(s.substr(inicio));
    return n < 1 ? 1 : n > 28 ? 28 : n;
}

std::optional<ProblemaEnvio> problema_da_conta(const ConfigSmtp& c, const std::string& porta_digitada) {
    if (c.host.empty() || c.usuario.empty())
        return ProblemaEnvio{"Preencha o servidor e o usuário (e-mail) da conta que vai enviar."};
    std::string digitos = tx::strip(porta_digitada);
    if (!digitos.empty() && (digitos[0] == '+' || digitos[0] == '-')) digitos.erase(0, 1);
    if (digitos.empty() || digitos.find_first_not_of("0123456789") != std::string::npos)
        return ProblemaEnvio{"A porta do servidor deve ser um número (ex.: 587)."};
    if (c.usuario.find('@') != std::string::npos && !rotina_envio::email_valido(c.usuario))
        return ProblemaEnvio{"O e-mail do usuário parece inválido."};
    if (!c.remetente.empty() && !rotina_envio::email_valido(c.remetente))
        return ProblemaEnvio{"O e-mail do remetente parece inválido."};
    // The sending refuses a password in the clear; say so before anything is kept.
    try {
        envio_contador::_validar_cfg(c);
    } catch (const envio_contador::ErroValidacao& e) {
        if (c.seguranca == configuracao::SegurancaSmtp::nenhuma) return ProblemaEnvio{e.what(), true};
    }
    return std::nullopt;
}

std::optional<std::string> problema_dos_enderecos(const ConfigEnvio& e, const std::string& nome) {
    for (const auto& [texto, rotulo] : {std::pair{e.contador, "do contador"}, std::pair{e.backup, "de backup"}}) {
        const auto ruins = rotina_envio::emails_invalidos(texto);
        if (ruins.empty()) continue;
        std::string lista;
        for (const std::string& r : ruins) lista += (lista.empty() ? "" : ", ") + r;
        return nome + ": e-mail " + rotulo + " inválido: " + lista;
    }
    return std::nullopt;
}

std::optional<std::string> problema_dos_destinos(const ConfigEnvio& e, const std::string& nome) {
    if (rotina_envio::destinatarios(e).empty())
        return nome + ": marque e preencha pelo menos um destinatário (contador ou backup).";
    return std::nullopt;
}

namespace {

std::optional<ProblemaEnvio> caixa(std::optional<std::string> texto) {
    if (!texto) return std::nullopt;
    return ProblemaEnvio{std::move(*texto)};
}

std::string nome_mostrado(const EmpresaDoEnvio& e) { return e.nome.empty() ? e.cnpj : e.nome; }

}  // namespace

std::optional<ProblemaEnvio> problema_ao_salvar(const ConfigSmtp& c, const std::string& porta_digitada,
                                                const std::vector<EmpresaDoEnvio>& empresas,
                                                const std::map<std::string, ConfigEnvio>& envio) {
    const bool completa = !c.host.empty() && !c.usuario.empty();
    if (completa)
        if (auto p = problema_da_conta(c, porta_digitada)) return p;
    for (const EmpresaDoEnvio& emp : empresas) {
        const std::string nome = nome_mostrado(emp);
        const auto it = envio.find(emp.cnpj);
        const ConfigEnvio e = it == envio.end() ? ConfigEnvio{} : it->second;
        if (auto p = caixa(problema_dos_enderecos(e, nome))) return p;
        if (!e.ativo) continue;
        if (!completa)
            return ProblemaEnvio{nome + ": para ativar o envio automático, configure a conta de e-mail que vai enviar."};
        if (auto p = caixa(problema_dos_destinos(e, nome))) return p;
    }
    return std::nullopt;
}

std::optional<ProblemaEnvio> problema_ao_enviar_agora(const ConfigSmtp& c, const std::string& porta_digitada,
                                                      const EmpresaDoEnvio& empresa, const ConfigEnvio& envio) {
    if (auto p = problema_da_conta(c, porta_digitada)) return p;
    const std::string nome = nome_mostrado(empresa);
    if (auto p = caixa(problema_dos_enderecos(envio, nome))) return p;
    return caixa(problema_dos_destinos(envio, nome));
}

DesfechoEnvio testar_conta(const ConfigSmtp& cfg) {
    try {
        const dorvalen::Resultado r = envio_contador::testar_smtp(cfg);
        if (!r.ok) return {false, r.mensagem};
        const std::string para = rotina_envio::email_valido(cfg.usuario) ? cfg.usuario : cfg.remetente;
        if (!rotina_envio::email_valido(para))
            return {true, r.mensagem + " (e-mail de teste não enviado: usuário não é um e-mail.)"};
        envio_contador::enviar_email(cfg, {para}, "Teste do Dorvalen",
                                     "Este é um e-mail de teste do Dorvalen.\n\nSe você o recebeu, a conta de envio "
                                     "está configurada corretamente.",
                                     {}, envio_contador::limite_mb_de(cfg), [](const std::string&) {});
        return {true, "Tudo certo! E-mail de teste enviado para " + para + "."};
    } catch (const std::exception& e) {
        const std::string m = e.what();
        return {false, m.empty() ? std::string("Erro inesperado") : m};
    }
}

std::string enviar_mes_agora(const ConfigSmtp& cfg, const configuracao::Empresa& emp, const std::string& pasta,
                             int ano, int mes) {
    const std::string rotulo = envio_contador::rotulo_mes(ano, mes);
    const rotina_envio::ResultadoEnvioMes r = rotina_envio::enviar_mes(cfg, emp, pasta, ano, mes, [](const std::string&) {});
    std::string texto;
    if (r.vazio) {
        texto = "Sem documentos em " + rotulo + "; aviso enviado ao contador.";
    } else {
        const auto n = [&](const char* m) {
            const auto it = r.qtd.find(m);
            return std::to_string(it == r.qtd.end() ? 0 : it->second);
        };
        texto = "Enviado (" + rotulo + "): NFS-e " + n("NFSE") + ", NF-e " + n("NFE") + ", CT-e " + n("CTE") +
                (n("EVENTO") != "0" ? ", eventos " + n("EVENTO") : std::string()) + ".";
    }
    // The month counts as sent from now on, whatever the dialog's end.
    try {
        configuracao::registrar_envios(pasta, {{emp.cnpj_num(), envio_contador::referencia_mes(ano, mes)}});
    } catch (const std::exception& e) {
        texto += std::string(" (não foi possível registrar o mês: ") + e.what() + ")";
    }
    return texto;
}

}  // namespace aplicacao
