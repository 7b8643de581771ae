// A backup archive as the restore puts it back: the ZIP, its manifest
// (backup_nfse.json) and configuration (config.json), the data and
// certificate entries and their paths, into a fresh data folder each time.
#include "../apoio.hpp"
#include "backup/arquivo_backup.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* d, std::size_t n) {
    namespace fs = std::filesystem;
    const fs::path base = fuzz::raiz() / "restauracao";
    const fs::path zip = base / "backup.zip";
    const fs::path destino = base / "destino";
    std::error_code ec;
    fs::remove_all(destino, ec);
    fs::create_directories(destino);
    fuzz::gravar(zip, fuzz::como_texto(d, n));
    try {
        (void)nfse_core::restaurar_backup(zip.string(), destino.string(), (base / "config.json").string(),
                                          [](const std::string&) {});
    } catch (const std::exception&) {
        // A damaged or refused backup: the restore's message for the user.
    }
    // Nothing is ever written outside the target folder.
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path p = it->path();
        if (p == zip || p == destino || p == base / "config.json" || p.native().rfind(destino.native() + "/", 0) == 0)
            continue;
        if (p.filename().native().rfind("config.json", 0) == 0) continue;  // its temporary name
        std::abort();
    }
    return 0;
}
