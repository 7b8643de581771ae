#pragma once
// The environment of the government services a company works in: production
// (its real documents) or homologation (the services' test environment,
// "producao_restrita" in the file). The program decides by the value; the
// text is what config.json and the NSU checkpoints hold, tpAmb what the
// services are sent.
#include <optional>
#include <string>
#include <string_view>

namespace configuracao {

enum class Ambiente { producao, homologacao };

inline constexpr const char* AMBIENTE_PRODUCAO = "producao";
inline constexpr const char* AMBIENTE_PRODUCAO_RESTRITA = "producao_restrita";

// "producao" or "producao_restrita", as stored.
constexpr std::string_view texto_ambiente(Ambiente ambiente) {
    return ambiente == Ambiente::producao ? AMBIENTE_PRODUCAO : AMBIENTE_PRODUCAO_RESTRITA;
}

// The environment a stored text names, compared exactly; nothing for any
// other text (each service says what it does with one).
constexpr std::optional<Ambiente> ambiente_do_texto(std::string_view texto) {
    for (Ambiente ambiente : {Ambiente::producao, Ambiente::homologacao}) {
        if (texto == texto_ambiente(ambiente)) return ambiente;
    }
    return std::nullopt;
}

// The services' tpAmb: "1" production, "2" homologation.
constexpr std::string_view tp_amb(Ambiente ambiente) { return ambiente == Ambiente::producao ? "1" : "2"; }

// "Produção" or "Homologação", as the log and the lists name it.
constexpr std::string_view rotulo_ambiente(Ambiente ambiente) {
    return ambiente == Ambiente::producao ? "Produção" : "Homologação";
}

// One service's address in each environment.
struct EnderecosServico {
    std::string producao;
    std::string homologacao;

    const std::string& de(Ambiente ambiente) const {
        return ambiente == Ambiente::producao ? producao : homologacao;
    }
    // Both addresses with `caminho` appended.
    EnderecosServico mais(std::string_view caminho) const {
        return {producao + std::string(caminho), homologacao + std::string(caminho)};
    }
    bool operator==(const EnderecosServico&) const = default;
};

}  // namespace configuracao
