#pragma once
// Test seams of our loader stand-in: what the tests switch and count in-process.
// Production code never calls them.
#include <set>
#include <string>

#include "platform/windows_sistema.hpp"

// Test seams: make libraries or functions disappear, and count the loader's work.
namespace plataforma::win::teste {

void definir_bibliotecas_ausentes(std::set<std::string> nomes);
void definir_funcoes_ausentes(std::set<std::string> nomes);
int carregamentos(const std::string& biblioteca);
int procuras(const std::string& funcao);
// How many times a stand-in function was called (by its Windows name).
int chamadas(const std::string& funcao);
void zerar_contagens();

}  // namespace plataforma::win::teste
