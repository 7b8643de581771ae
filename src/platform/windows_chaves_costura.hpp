#pragma once
// Test seams of our private-key stand-in: what the tests switch and count in-process.
// Production code never calls them.
#include "platform/windows_chaves.hpp"

namespace plataforma::win::teste {

// Key, provider and hash handles still open.
int chaves_abertas();
// Drops every key and hash handle still open (those a caller was told not to
// release stay open for the whole process otherwise), so one test's handles
// are not counted in the next one's.
void esquecer_chaves();
int hashes_abertos();

}  // namespace plataforma::win::teste
