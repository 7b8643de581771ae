/*
 * Forwards each call of the window's platform seam to the updater or the platform layer and keeps
 * no state; both folder queries give the same folder, because the executable is the main module
 * here.
 */
#include "main_window/plataforma_janela.hpp"

#include "config/versao.hpp"
#include "platform/abrir.hpp"

namespace janela {

std::filesystem::path PlataformaJanela::pasta_modulo() { return atualizador::pasta_programa(); }
std::filesystem::path PlataformaJanela::pasta_programa() { return atualizador::pasta_programa(); }
bool PlataformaJanela::empacotado() { return atualizador::empacotado(); }
bool PlataformaJanela::abrir(const std::string& alvo) { return plataforma::abrir_no_shell(alvo); }
bool PlataformaJanela::abrir_navegador(const std::string& endereco) { return plataforma::abrir_no_navegador(endereco); }

}  // namespace janela
