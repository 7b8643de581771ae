#include "base/relogio.hpp"
#include "base/relogio_costura.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono;
namespace relogio = dorvalen::relogio;

namespace {

// TZ for the life of the object.
class Fuso {
public:
    explicit Fuso(const char* tz) {
        if (const char* v = std::getenv("TZ")) antigo_ = v;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Fuso() {
        if (antigo_)
            ::setenv("TZ", antigo_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> antigo_;
};

}  // namespace

TEST(Relogio, DataBr) {
    struct Caso {
        year_month_day d;
        const char* esperado;
    };
    for (const Caso& c : std::vector<Caso>{
             {2024y / 5 / 7, "07/05/2024"}, {2024y / 12 / 31, "31/12/2024"}, {999y / 1 / 1, "01/01/0999"}}) {
        EXPECT_EQ(relogio::data_br(c.d), c.esperado);
    }
    // An instant's day in UTC, whatever the local zone says.
    const Fuso fuso("America/Sao_Paulo");
    const sys_seconds meia_noite = sys_days(2025y / 3 / 1);
    EXPECT_EQ(relogio::data_br_utc(meia_noite), "01/03/2025");
    EXPECT_EQ(relogio::data_br_utc(meia_noite - seconds(1)), "28/02/2025");
}

// Today follows the clock seam and the local zone: 02:00 UTC is still the
// day before in São Paulo.
TEST(Relogio, HojePeloRelogioEFusoLocal) {
    const Fuso fuso("America/Sao_Paulo");
    const system_clock::time_point instante = sys_days(2025y / 3 / 1) + hours(2);
    const relogio::Substituto s({}, [&] { return instante; });
    EXPECT_EQ(relogio::hoje(), 2025y / 2 / 28);
}
