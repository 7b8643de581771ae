// Linked into every test program: the maker's web API sits on a closed
// loopback port unless a test starts its fake (which sets DORVALEN_API over
// this). A status report a test leaves behind is then refused at once,
// never looked up by name or sent off the machine.
//
// A window test that CTest gave a display of the resource "telas"
// (scripts/telas) draws there: CTest names it as "id:<display>,slots:1".
#include <cstdlib>
#include <string>

namespace {

[[maybe_unused]] const bool g_api_local = [] {
    ::setenv("DORVALEN_API", "https://127.0.0.1:9/api/", 0);
    return true;
}();

[[maybe_unused]] const bool g_tela = [] {
    const char* grupos = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
    const char* tela = std::getenv("CTEST_RESOURCE_GROUP_0_TELAS");
    if (!grupos || !tela) return false;
    const std::string s = tela;
    const auto i = s.find("id:");
    if (i == std::string::npos) return false;
    const auto fim = s.find(',', i);
    ::setenv("DISPLAY", (":" + s.substr(i + 3, fim == std::string::npos ? std::string::npos : fim - i - 3)).c_str(), 1);
    return true;
}();

}  // namespace
