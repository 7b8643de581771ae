#pragma once
// The main window's timers as one ordered table. The window arms every row
// whose condition holds, in the table's order, once its widgets are built;
// rows of equal delay therefore fire in the order armed. Each subsystem that
// owns a timer target adds its row at its place in the window's table.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/estado.hpp"
#include "base/temporizador.hpp"

namespace aplicacao {

// First delays (ms) and periods of the window's timers, in the table's
// order: the schedule repair, the queue drain, the watcher of headless runs,
// the first-run tour, the silent update check, the backup reminder, the
// clean-up of old backups, the monthly e-mail, the status summary, the
// mailbox import and the recurring-supplier alert.
inline constexpr int ATRASO_REPARAR_AGENDAS = 2500;
inline constexpr int ATRASO_PROCESSAR_FILA = 150;
inline constexpr int ATRASO_ACOMPANHAR_BUSCA = 3000;
inline constexpr int PERIODO_ACOMPANHAR_BUSCA = 15000;
inline constexpr int ATRASO_TUTORIAL_INICIAL = 1200;
inline constexpr int REPETIR_TUTORIAL_INICIAL = 2000;
inline constexpr int ATRASO_VERIFICAR_ATUALIZACAO = 8000;
inline constexpr int ATRASO_LEMBRETE_BACKUP = 20000;
inline constexpr int REPETIR_LEMBRETE_BACKUP = 60000;
inline constexpr int ATRASO_LIMPAR_BACKUPS = 8000;
inline constexpr int ATRASO_ROTINA_EMAIL = 60000;
inline constexpr int REPETIR_ROTINA_EMAIL = 120000;
inline constexpr int ATRASO_FAROL_GLOBAL = 5000;
inline constexpr int PERIODO_FAROL_GLOBAL = 300000;
inline constexpr int ATRASO_ENTRADA_EMAIL = 90000;
inline constexpr int PERIODO_ENTRADA_EMAIL = 14400000;
inline constexpr int ATRASO_ALERTA_RECORRENTES = 45000;

struct LinhaTemporizador {
    std::string nome;               // the target's name, for the record of what was armed
    int atraso_ms = 0;              // first delay
    std::function<bool()> quando;   // armed only when this holds (empty: always)
    std::function<void()> alvo;     // runs on the window's thread; re-arms itself if it repeats
};

class TabelaTemporizadores {
public:
    // Appends a row; the order of calls is the order of arming.
    void adicionar(LinhaTemporizador linha);
    const std::vector<LinhaTemporizador>& linhas() const { return linhas_; }
    // Arms, in order, every row whose condition holds now; returns the names
    // armed. Each row is armed once: a second call arms nothing.
    std::vector<std::string> armar(Temporizador& relogio);
    // Cancels the first runs that have not come yet (when the window goes
    // before its timers).
    void cancelar(Temporizador& relogio);

private:
    std::vector<LinhaTemporizador> linhas_;
    std::shared_ptr<std::vector<std::string>> pendentes_ = std::make_shared<std::vector<std::string>>();
    bool armada_ = false;
};

// The conditions of the table's rows.
// The schedule repair: the tasks were last made by another version.
bool reparar_agendas_pendente(const EstadoApp& e);
// The silent update check: never for a Store installation.
bool verificar_atualizacao_ao_iniciar(bool empacotado);
// The first-run tour: only while it has not been seen.
bool tutorial_automatico(const EstadoApp& e);

// Delay of the next automatic download: the greater of 5 and the chosen
// minutes (30 when none), in milliseconds.
long long intervalo_auto_ms(long long minutos);

}  // namespace aplicacao
