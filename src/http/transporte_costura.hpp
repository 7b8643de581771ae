#pragma once
// Test seams of the HTTPS transport.
#include <chrono>
#include <optional>

namespace dorvalen::http {

// Replaces the margin that the whole answer gets beyond the read limit
// (std::nullopt restores the default), so a test need not wait 30 s.
void definir_margem_total(std::optional<std::chrono::milliseconds> margem);

// Scoped replacement for tests.
class MargemTotal {
public:
    explicit MargemTotal(std::chrono::milliseconds m) { definir_margem_total(m); }
    ~MargemTotal() { definir_margem_total(std::nullopt); }
    MargemTotal(const MargemTotal&) = delete;
    MargemTotal& operator=(const MargemTotal&) = delete;
};

}  // namespace dorvalen::http
