#include "email/mensal.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>

#include "base/relogio.hpp"
#include "base/texto.hpp"

namespace envio_contador {

namespace tx = dorvalen::texto;

Data hoje_local() {
    const std::chrono::year_month_day d = dorvalen::relogio::hoje();
    return {static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
            static_cast<int>(static_cast<unsigned>(d.day()))};
}

std::pair<int, int> mes_anterior(const Data& hoje) {
    if (hoje.mes == 1) return {hoje.ano - 1, 12};
    return {hoje.ano, hoje.mes - 1};
}

std::string referencia_mes(int ano, int mes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d", ano, mes);
    return buf;
}

std::string rotulo_mes(int ano, int mes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%04d", mes, ano);
    return buf;
}

namespace {

int limitar(long long d) { return d < 1 ? 1 : d > 28 ? 28 : static_cast<int>(d); }

// A whole number written in a text or a number too large for 64 bits still
// says which side it lies on.
std::optional<int> dia_grande(const configuracao::Json& v) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 28;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) >= 9.2e18) return d > 0 ? 28 : 1;
        return std::nullopt;
    }
    if (!v.is_string()) return std::nullopt;
    std::string s = tx::strip(v.get_ref<const std::string&>());
    bool negativo = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negativo = s[0] == '-';
        s.erase(0, 1);
    }
    std::string sem_sublinhado;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_' && i > 0 && i + 1 < s.size() && s[i + 1] != '_') continue;
        sem_sublinhado += s[i];
    }
    if (sem_sublinhado.size() < 19 || sem_sublinhado.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return negativo ? 1 : 28;
}

}  // namespace

int dia_envio(const configuracao::ConfigEnvio& envio) {
    const configuracao::Json& bruto = envio.dia_guardado();
    // The member holds what the record read; a stored value too large for it
    // read as the default, so look at the stored form then.
    if (envio.dia == 1 && !bruto.is_null())
        if (const auto d = dia_grande(bruto)) return *d;
    return limitar(envio.dia == 0 ? 1 : envio.dia);
}

Pendencia rotina_pendente(const configuracao::ConfigEnvio& envio, const Data& hoje) {
    const auto [ano, mes] = mes_anterior(hoje);
    Pendencia p{false, ano, mes};
    if (!envio.ativo) return p;
    if (hoje.dia < dia_envio(envio)) return p;
    const std::string ultimo = tx::strip(envio.ultimo_envio);
    p.pendente = ultimo < referencia_mes(ano, mes);
    return p;
}

std::pair<std::string, std::string> corpo_padrao(const std::string& nome_empresa, const std::string& cnpj_fmt, int ano,
                                                 int mes, const Quantidades& qtd) {
    const std::string rotulo = rotulo_mes(ano, mes);
    const auto n = [&](const char* m) {
        const auto it = qtd.find(m);
        return std::to_string(it == qtd.end() ? 0 : it->second);
    };
    const std::string assunto = "Documentos fiscais " + rotulo + " - " + nome_empresa + " (" + cnpj_fmt + ")";
    const std::string corpo = "Olá,\n\nSegue em anexo os documentos fiscais de " + rotulo + " da empresa " +
                              nome_empresa + " (CNPJ " + cnpj_fmt + ").\n\nNFS-e: " + n("NFSE") + "\nNF-e: " +
                              n("NFE") + "\nCT-e: " + n("CTE") +
                              (n("EVENTO") != "0" ? "\nEventos (cancelamentos, cartas de correção…): " + n("EVENTO")
                                                  : std::string()) +
                              "\n\nOs XMLs estão organizados em pastas por tipo de documento dentro do arquivo .zip e, "
                              "quando disponível, segue também a planilha Excel com o resumo.\n\nQualquer dúvida, "
                              "estamos à disposição.\n\nAtenciosamente.\n\nEnviado automaticamente pelo Dorvalen.";
    return {assunto, corpo};
}

}  // namespace envio_contador
