#pragma once
// Test seams: what the tests replace in-process. Production code never calls them.
#include "print/pagina.hpp"

namespace danfse {

// Test seam: while alive, the QR encoder counts as unavailable on this
// thread (as when it cannot be loaded).
class SemCodificadorQr {
public:
    SemCodificadorQr();
    ~SemCodificadorQr();
    SemCodificadorQr(const SemCodificadorQr&) = delete;
    SemCodificadorQr& operator=(const SemCodificadorQr&) = delete;

private:
    bool antes_;
};

}  // namespace danfse
