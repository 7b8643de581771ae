#pragma once
// Helpers of this folder and its tests only, not part of its interface.
#include "export/exportacao.hpp"

namespace nfse_core {

LinhaExport _linha_export(const Nota& nota);

}  // namespace nfse_core
