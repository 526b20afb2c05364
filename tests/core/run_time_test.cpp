/*
 * Tests SOURCE_DATE_EPOCH handling. parse_source_date_epoch accepts only plain decimal digits up
 * to the last second of the year 9999. run_time_now uses that value; when the variable is unset,
 * empty or unusable it takes the current time, and only an unusable value gets a problem text.
 */
#include "run_time.h"

#include <gtest/gtest.h>

#include "environment_variable.h"

namespace qo {
namespace {

TEST(RunTime, SourceDateEpochIsWholeSecondsUpToTheYear9999) {
    const struct {
        const char* text;
        std::optional<std::time_t> seconds;
    } cases[] = {
        {"0", 0},
        {"1234567890", 1234567890},
        {"000042", 42},
        {"253402300799", 253402300799},  // 9999-12-31 23:59:59
        {"253402300800", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1\n", std::nullopt},
        {"1.5", std::nullopt},
        {"1e9", std::nullopt},
        {"0x10", std::nullopt},
        {"", std::nullopt},
    };
    // Leading zeros are accepted, but signs, spaces, a newline, fractions, exponents, hex and
    // empty text are not.
    for (const auto& c : cases) EXPECT_EQ(parse_source_date_epoch(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(RunTime, UnusableSourceDateEpochIsNamedAndTheCurrentTimeUsed) {
    test::EnvironmentVariable epoch("SOURCE_DATE_EPOCH", "1234567890");
    RunTime time = run_time_now();
    EXPECT_EQ(time.time, 1234567890);
    EXPECT_EQ(time.problem, "");

    // Unset and empty both mean no value, so no problem is reported.
    for (const std::optional<std::string>& unset :
         {std::optional<std::string>(""), std::optional<std::string>()}) {
        epoch.set(unset);
        const std::time_t before = std::time(nullptr);
        time = run_time_now();
        EXPECT_GE(time.time, before);
        EXPECT_EQ(time.problem, "");
    }

    epoch.set("yesterday");
    const std::time_t before = std::time(nullptr);
    time = run_time_now();
    EXPECT_GE(time.time, before);
    EXPECT_EQ(time.problem,
              "SOURCE_DATE_EPOCH: \"yesterday\" is not whole seconds since 1970 (up to the year 9999), "
              "the current time used");
}

}  // namespace
}  // namespace qo
