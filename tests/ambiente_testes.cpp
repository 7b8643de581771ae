// Linked into every test program: the maker's web API sits on a closed
// loopback port unless a test starts its fake (which sets DORVALEN_API over
// this). A status report a test leaves behind is then refused at once,
// never looked up by name or sent off the machine.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool g_api_local = [] {
    ::setenv("DORVALEN_API", "https://127.0.0.1:9/api/", 0);
    return true;
}();

}  // namespace
