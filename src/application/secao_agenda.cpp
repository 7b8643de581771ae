#include "application/secao_agenda.hpp"

#include "base/texto.hpp"
#include "scheduling/agenda.hpp"

namespace aplicacao {

namespace tx = dorvalen::texto;

bool tecla_sem_mascara_hora(std::string_view keysym) {
    for (std::string_view k : {"Left", "Right", "Home", "End", "Tab", "ISO_Left_Tab", "Shift_L", "Shift_R"})
        if (keysym == k) return true;
    return false;
}

std::string mascara_hora(std::string_view texto) {
    std::string d = tx::so_digitos(texto);
    if (d.size() > 4) d.resize(4);
    if (d.size() <= 2) return d;
    return d.substr(0, 2) + ":" + d.substr(2);
}

std::optional<std::string> completa_hora(std::string_view texto) {
    std::string d = tx::so_digitos(texto);
    if (d.size() > 4) d.resize(4);
    if (d.empty()) return std::nullopt;
    if (d.size() <= 2) {
        d = std::string(2 - d.size(), '0') + d + "00";
    } else if (d.size() == 3) {
        d = "0" + d;
    }
    return d.substr(0, 2) + ":" + d.substr(2);
}

std::string rotulo_frequencia(int intervalo_h) {
    for (const auto& [rotulo, horas] : agendador::FREQUENCIAS)
        if (horas == intervalo_h) return std::string(rotulo);
    return std::string(FREQUENCIA_PADRAO);
}

int horas_da_frequencia(std::string_view rotulo) {
    for (const auto& [r, horas] : agendador::FREQUENCIAS)
        if (r == rotulo) return horas;
    return 4;
}

Agenda agenda_exibida(const Agenda& da_empresa) {
    configuracao::Json j = agendador::AGENDA_PADRAO.salvar();
    const configuracao::Json proprio = da_empresa.salvar();
    if (proprio.is_object())
        for (auto it = proprio.begin(); it != proprio.end(); ++it) j[it.key()] = it.value();
    return Agenda::carregar(j);
}

Agenda agenda_dos_campos(bool ativo, const std::array<bool, 7>& dias, std::string_view inicio, std::string_view fim,
                         std::string_view frequencia) {
    configuracao::Json lista = configuracao::Json::array();
    for (int i = 0; i < 7; ++i)
        if (dias[static_cast<std::size_t>(i)]) lista.push_back(i);
    return Agenda::carregar({
        {"ativo", ativo},
        {"dias", lista},
        {"inicio", tx::strip(inicio)},
        {"fim", tx::strip(fim)},
        {"intervalo_h", horas_da_frequencia(frequencia)},
    });
}

bool fim_habilitado(const Agenda& agenda) { return agenda.intervalo_h != 0; }

std::string resumo_da_secao(const Agenda& agenda, bool token) {
    if (!agenda.ativo) return std::string(RESUMO_DESATIVADO);
    const std::vector<std::string> erros = agendador::validar(agenda);
    if (!erros.empty()) {
        constexpr std::string_view PREFIXO = "• Agendamento: ";
        std::string primeiro = erros.front();
        if (primeiro.starts_with(PREFIXO)) primeiro = primeiro.substr(PREFIXO.size());
        return "⚠ " + primeiro;
    }
    const std::vector<std::string> horarios = agendador::horarios_do_dia(agenda);
    std::string r = agendador::resumo(agenda) + "  →  ";
    for (std::size_t i = 0; i < horarios.size() && i < 8; ++i) r += (i ? ", " : "") + horarios[i];
    if (horarios.size() > 8) r += " …";
    if (token) r += "\n" + std::string(LINHA_TOKEN);
    return r;
}

}  // namespace aplicacao
