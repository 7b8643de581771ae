#pragma once
// Test seams of our private-key stand-in: what the tests switch and count in-process.
// Production code never calls them.
#include "platform/windows_chaves.hpp"

namespace plataforma::win::teste {

// Key, provider and hash handles still open.
int chaves_abertas();
int hashes_abertos();

}  // namespace plataforma::win::teste
