/*
 * Resolves settings through ler at the moment of the call and caches nothing, so there is no
 * initialisation order to respect. A built-in value stands in when the variable gives no text.
 * limite_resposta is the one that checks and converts what it reads; the others hand the text on
 * as it is. The paired service addresses are filled production first, then homologation, the
 * member order of EnderecosServico.
 */
#include "config/ajustes.hpp"

#include "config/versao.hpp"

#include <cstdlib>

namespace ajustes {

std::string ler(const char* nome, const std::string& padrao) {
    // The program never changes its own environment, so reading it from any
    // thread is safe.
    const char* v = std::getenv(nome);  // NOLINT(concurrency-mt-unsafe)
    // Returned as a copy, so callers keep no pointer into the environment block. A variable set to
    // "" gives the default, so a setting cannot be blanked that way.
    return (v && *v) ? std::string(v) : padrao;
}

std::string ca_bundle() { return ler("DORVALEN_CA_BUNDLE", ""); }

std::uint64_t limite_resposta() {
    constexpr std::uint64_t MIB = std::uint64_t{1024} * 1024, PADRAO = 64;
    const std::string v = ler("DORVALEN_LIMITE_RESPOSTA_MIB", "");
    // At most four digits reach stoull, so it can neither throw nor overflow. Signs, spaces and
    // decimals fail the digit test: "-1" and "1.5" give the default, while "0064" passes and reads
    // as 64.
    if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos) return PADRAO * MIB;
    const std::uint64_t n = std::stoull(v);
    // Four digits can still be out of range: "0" and "5000" both end as 64 MiB, or 67108864 bytes.
    // The top value, 4096 MiB, is 4294967296 bytes, one more than 32 bits hold, hence the 64-bit
    // arithmetic.
    return (n >= 1 && n <= 4096 ? n : PADRAO) * MIB;
}

std::string portal_nfse() { return ler("DORVALEN_PORTAL_NFSE", "www.nfse.gov.br"); }
std::string portal_nfe() { return ler("DORVALEN_PORTAL_NFE", "www.nfe.fazenda.gov.br"); }
std::string portal_cte() { return ler("DORVALEN_PORTAL_CTE", "www.cte.fazenda.gov.br"); }

// The default depends on the program's folder, so it is worked out on the call instead of being a
// literal.
std::string agendador_tarefas() { return ler("DORVALEN_SCHTASKS", (atualizador::pasta_programa() / "dorvalen-schtasks").string()); }

std::string crontab() { return ler("DORVALEN_CRONTAB", "/usr/bin/crontab"); }

std::string api_url() { return ler("DORVALEN_API", "https://api.dorvalen.invalid/api/"); }

std::string dominio_fabricante() { return ler("DORVALEN_DOMINIO", "dorvalen.invalid"); }

configuracao::EnderecosServico nfse() {
    return {ler("DORVALEN_NFSE_PRODUCAO", "https://adn.nfse.gov.br"),
            ler("DORVALEN_NFSE_PRODUCAO_RESTRITA", "https://adn.producaorestrita.nfse.gov.br")};
}

configuracao::EnderecosServico dfe() {
    return {ler("DORVALEN_DFE_PRODUCAO", "https://www1.nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx"),
            ler("DORVALEN_DFE_PRODUCAO_RESTRITA",
                "https://hom1.nfe.fazenda.gov.br/NFeDistribuicaoDFe/NFeDistribuicaoDFe.asmx")};
}

configuracao::EnderecosServico evento_nfe() {
    return {ler("DORVALEN_EVENTO_NFE_PRODUCAO", "https://www.nfe.fazenda.gov.br"),
            ler("DORVALEN_EVENTO_NFE_HOMOLOGACAO", "https://hom1.nfe.fazenda.gov.br")};
}

configuracao::EnderecosServico evento_cte(const std::string& autorizadora) {
    struct Hosts {
        const char* sigla;
        const char* producao;
        const char* homologacao;
    };
    // The sigla serves both as the lookup key and as part of the variable names, so changing one
    // here also renames its overrides.
    static constexpr Hosts HOSTS[] = {
        {"SP", "https://nfe.fazenda.sp.gov.br", "https://homologacao.nfe.fazenda.sp.gov.br"},
        {"SVRS", "https://cte.svrs.rs.gov.br", "https://cte-homologacao.svrs.rs.gov.br"},
        {"MG", "https://cte.fazenda.mg.gov.br", "https://hcte.fazenda.mg.gov.br"},
        {"MS", "https://producao.cte.ms.gov.br", "https://homologacao.cte.ms.gov.br"},
        {"MT", "https://cte.sefaz.mt.gov.br", "https://homologacao.sefaz.mt.gov.br"},
        {"PR", "https://cte.fazenda.pr.gov.br", "https://homologacao.cte.fazenda.pr.gov.br"},
    };
    for (const auto& h : HOSTS) {
        // Exact, case-sensitive match: "sp" finds nothing and gets two empty addresses.
        if (autorizadora != h.sigla) continue;
        // For "SP" this leads to DORVALEN_EVENTO_CTE_SP_PRODUCAO and
        // DORVALEN_EVENTO_CTE_SP_HOMOLOGACAO.
        const std::string nome = std::string("DORVALEN_EVENTO_CTE_") + h.sigla;
        return {ler((nome + "_PRODUCAO").c_str(), h.producao), ler((nome + "_HOMOLOGACAO").c_str(), h.homologacao)};
    }
    return {};
}

configuracao::EnderecosServico sefin() {
    // The restricted address carries an /API segment that production lacks, so the difference
    // stays here and callers can append the same path to both.
    return {ler("DORVALEN_SEFIN_PRODUCAO", "https://sefin.nfse.gov.br"),
            ler("DORVALEN_SEFIN_PRODUCAO_RESTRITA", "https://sefin.producaorestrita.nfse.gov.br/API")};
}

}  // namespace ajustes
