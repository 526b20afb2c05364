#include "number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "settings_store.h"

namespace qo {
namespace {

TEST(NumberText, KnownValues) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {12.0, "12.0"},
        {100.0, "100.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {123456.789, "123456.789"},
        {-2.5, "-2.5"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

TEST(NumberText, IntegersHaveNoPoint) {
    EXPECT_EQ(number_text(std::int64_t{0}), "0");
    EXPECT_EQ(number_text(Number{std::int64_t{0}}), "0");
    EXPECT_EQ(number_text(Number{0.0}), "0.0");
    EXPECT_EQ(number_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// Random bit patterns across the whole range plus neighbours of every switch
// point between plain and exponent form, with the reference text for each.
// The settings file writes doubles the same way, except that JSON has no inf or nan.
TEST(NumberText, MatchesReferenceTextForManyDoublesInTablesAndTheSettingsFile) {
    std::ifstream in(std::string(QO_FIXTURES_DIR) + "/core/float_text.txt");
    ASSERT_TRUE(in) << "fixture missing";
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string bits_hex, expected;
        fields >> bits_hex >> expected;
        const double value = std::bit_cast<double>(std::stoull(bits_hex, nullptr, 16));
        EXPECT_EQ(number_text(value), expected) << bits_hex;
        EXPECT_EQ(settings_json_text(nlohmann::ordered_json(value)), std::isfinite(value) ? expected : "null")
            << bits_hex;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(RoundToPlaces, ScaledDoubleHalvesToEven) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        std::int64_t places;
        double expected;
    } cases[] = {
        // The scaled products are exactly 2.5, 3.5 and 4.5.
        {0.25, 1, 0.2},
        {0.35, 1, 0.4},
        {0.45, 1, 0.4},
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {-0.25, 1, -0.2},
        // 2.675 * 100 is 267.5 as a double, although 2.675 is just below it.
        {2.675, 2, 2.68},
        {0.1 + 0.2, 15, 0.3},
        {1.0 / 3.0, 4, 0.3333},
        // Negative places round to tens, hundreds, ...
        {1234.5, -1, 1230.0},
        {1250.0, -2, 1200.0},
        {1350.0, -2, 1400.0},
        {123.456, -5, 0.0},
        // 10^400 is beyond a double: the value already has fewer digits.
        {1.5, 400, 1.5},
        {5e-324, 400, 5e-324},
        // The scaled product overflows: left unrounded rather than inf.
        {1e300, 10, 1e300},
        {1.7976931348623157e308, 1, 1.7976931348623157e308},
        // Rounding to 10^400: every finite double is nearer to 0.
        {1e300, -400, 0.0},
        // Rounding up to 2e308 has no double: left as it is.
        {1.7e308, -308, 1.7e308},
        {inf, 1, inf},
        {-inf, -3, -inf},
        {inf, -400, inf},
        {7.5, std::numeric_limits<std::int64_t>::max(), 7.5},
        {7.5, std::numeric_limits<std::int64_t>::min(), 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round_to_places(c.value, c.places), c.expected) << c.value << " at " << c.places;
    }
    EXPECT_TRUE(std::isnan(round_to_places(std::nan(""), 1)));
    EXPECT_TRUE(std::isnan(round_to_places(std::nan(""), -400)));
    // A value rounded away keeps its sign.
    EXPECT_TRUE(std::signbit(round_to_places(-5.0, -400)));
}

}  // namespace
}  // namespace qo
