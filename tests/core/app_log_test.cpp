/*
 * Tests the application log. open_log makes log_info and log_error append to a file, one line per
 * message, holding a local time stamp, the level and the message with control bytes escaped. A
 * file that cannot be opened or is not a regular file sends the lines to standard error instead.
 * ThreadLogCapture gathers the calling thread's errors while still logging them, and discard_log
 * drops lines until the next open_log. Each test calls open_log first, because the destination it
 * sets is shared by every thread and stays until changed.
 */
#include "app_log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fifo_guard.h"
#include "scratch_dir.h"

namespace qo {
namespace {

using test::read_file;
using test::write_file;

// getline splits on '\n'. A last line without a newline still counts, and a trailing newline adds
// no empty line, so the line count equals the message count.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Groups 1 to 6 hold the stamp's date and time, read back below. The three digits after the comma
// are matched but not captured. Group 7 is the level and group 8 the message.
const std::regex kLine(R"((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d),\d{3} - (INFO|ERROR) - (.*))");

TEST(AppLog, AppendsLinesWithLocalTimeStampAndLevel) {
    test::ScratchDir dir;
    // The earlier line shows that open_log appends rather than truncating.
    write_file(dir / kLogFileName, "earlier line\n");
    // A zone far from UTC shows whether the stamp is local time.
    const char* old_tz = std::getenv("TZ");
    // The value is copied, because setenv may invalidate the pointer getenv returned.
    const std::string saved_tz = old_tz ? old_tz : "";
    setenv("TZ", "XYZ-9", 1);
    tzset();

    open_log(dir / kLogFileName);
    // before and after bracket the two calls. A stamp written in local time and read back by
    // mktime falls between them; a stamp in UTC would be off by the zone's nine hours.
    const std::time_t before = std::time(nullptr);
    log_info("Excel file saved successfully: /tmp/a b.xlsx");
    log_error("Failed to load config: bad");
    const std::time_t after = std::time(nullptr);

    const auto lines = lines_of(read_file(dir / kLogFileName));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier line");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
    EXPECT_EQ(m[7], "INFO");
    EXPECT_EQ(m[8], "Excel file saved successfully: /tmp/a b.xlsx");
    std::tm stamp{};
    // tm counts years from 1900 and months from 0, so 2024-03-05 becomes tm_year 124, tm_mon 2,
    // tm_mday 5.
    stamp.tm_year = std::stoi(m[1]) - 1900;
    stamp.tm_mon = std::stoi(m[2]) - 1;
    stamp.tm_mday = std::stoi(m[3]);
    stamp.tm_hour = std::stoi(m[4]);
    stamp.tm_min = std::stoi(m[5]);
    stamp.tm_sec = std::stoi(m[6]);
    // -1 lets mktime decide whether daylight saving applies, as the log line does not say.
    stamp.tm_isdst = -1;
    const std::time_t logged = std::mktime(&stamp);  // read back as local time
    EXPECT_GE(logged, before);
    EXPECT_LE(logged, after);
    ASSERT_TRUE(std::regex_match(lines[2], m, kLine)) << lines[2];
    EXPECT_EQ(m[7], "ERROR");
    EXPECT_EQ(m[8], "Failed to load config: bad");

    // TZ is restored and tzset is called again, so later tests see the original zone.
    if (old_tz)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// All 2400 lines must parse whole and carry their own thread's padding, and each thread:index pair
// must appear once, so a split or mixed line fails.
TEST(AppLog, LinesFromManyThreadsNeverInterleave) {
    test::ScratchDir dir;
    open_log(dir / kLogFileName);
    constexpr int kThreads = 6;
    constexpr int kLinesEach = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Long messages make a torn write likely if lines were not written whole.
            const std::string padding(300, static_cast<char>('a' + t));
            for (int i = 0; i < kLinesEach; ++i) {
                const std::string message = std::to_string(t) + ":" + std::to_string(i) + ":" + padding;
                if (i % 2)
                    log_info(message);
                else
                    log_error(message);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const auto lines = lines_of(read_file(dir / kLogFileName));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesEach));
    std::set<std::string> seen;
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        const std::string message = m[8];
        // The message starts with the thread's digit, which fixes the letter its padding must
        // repeat. This works only while kThreads stays below 10.
        const int t = message[0] - '0';
        EXPECT_EQ(message.substr(message.rfind(':') + 1), std::string(300, static_cast<char>('a' + t)));
        seen.insert(message.substr(0, message.rfind(':')));
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLinesEach));
}

// The parent path is a regular file, so the open fails, yet the line must still reach standard
// error in its usual format.
TEST(AppLog, UnopenableFileFallsBackToStandardError) {
    test::ScratchDir dir;
    write_file(dir / "plain", "");
    testing::internal::CaptureStderr();
    open_log(dir / "plain" / kLogFileName);  // a folder that is a regular file
    log_error("Invalid JSON in file: x.aois");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" - ERROR - Invalid JSON in file: x.aois\n"), std::string::npos) << err;
}

// outer is active when capture starts. The inner capture takes this thread's errors while it
// lives, and the other thread's error reaches neither capture.
TEST(AppLog, CaptureKeepsThisThreadsErrorsAndDiscardWritesNothing) {
    test::ScratchDir dir;
    open_log(dir / kLogFileName);
    ThreadLogCapture outer;
    {
        ThreadLogCapture capture;
        log_info("Excel file saved successfully: a.xlsx");
        log_error("Invalid JSON in file: a.aois");
        std::thread([] { log_error("No valid AOIs in file: other thread.aois"); }).join();
        EXPECT_EQ(capture.errors, std::vector<std::string>{"Invalid JSON in file: a.aois"});
    }
    log_error("Missing Media info in file: b.aois");
    EXPECT_EQ(outer.errors, std::vector<std::string>{"Missing Media info in file: b.aois"})
        << "the outer capture resumes once the inner one ends";
    // Four lines: two from the inner scope, one from the other thread and one after the scope
    // ends.
    EXPECT_EQ(lines_of(read_file(dir / kLogFileName)).size(), 4u) << "captured lines are still logged";

    // After discard_log nothing goes to the file or to standard error until open_log, which
    // appends again, so four lines become five.
    discard_log();
    testing::internal::CaptureStderr();
    log_error("Invalid JSON in file: c.aois");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lines_of(read_file(dir / kLogFileName)).size(), 4u);
    open_log(dir / kLogFileName);
    log_info("back");
    EXPECT_EQ(lines_of(read_file(dir / kLogFileName)).size(), 5u);
}

// Each control byte is written as \xNN (\r as \x0d, \t as \x09, DEL as \x7f), except newline,
// which shows as \n. Bytes from 0x80 up and backslashes are kept as they are.
TEST(AppLog, ControlCharactersAreEscapedSoEachMessageIsOneLine) {
    test::ScratchDir dir;
    open_log(dir / kLogFileName);
    const struct {
        std::string message;
        std::string logged;
    } cases[] = {
        // A file name that would otherwise forge a second, genuine-looking line.
        {"Invalid JSON in file: x\n2026-01-01 00:00:00,000 - ERROR - forged line.aois",
         R"(Invalid JSON in file: x\n2026-01-01 00:00:00,000 - ERROR - forged line.aois)"},
        {"a\r\tb\x0b\x0c", R"(a\x0d\x09b\x0b\x0c)"},
        {std::string("nul\0end", 7), R"(nul\x00end)"},
        {"\x1b[31mred\x7f", R"(\x1b[31mred\x7f)"},
        // UTF-8 and backslashes stay as they are.
        {"caf\xc3\xa9 \xe2\x80\xa8 back\\slash", "caf\xc3\xa9 \xe2\x80\xa8 back\\slash"},
    };
    // Each case must stay one line, so a line count equal to the number of cases shows that no
    // message spilled over.
    for (const auto& c : cases) log_error(c.message);

    const auto lines = lines_of(read_file(dir / kLogFileName));
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
        EXPECT_EQ(m[8], cases[i].logged);
    }
}

// Both named pipes must be refused with a message naming the path, after which the log line still
// reaches standard error.
TEST(AppLog, SpecialFileIsRefusedWithoutBlockingAndTheLogGoesToStandardError) {
    test::ScratchDir dir;
    // With a reader waiting (the guard holds one), opening succeeds at once;
    // without one a blocking open would hold up start-up. Neither may take the log.
    const test::FifoGuard with_reader(dir / kLogFileName);
    const test::LoneFifo without_reader(dir / "lone.log");
    for (const auto& path : {with_reader.path(), without_reader.path()}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        open_log(path);
        log_error("Invalid JSON in file: x.aois");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Could not open log file " + path.string()), std::string::npos) << err;
        ASSERT_NE(err.find(" - ERROR - Invalid JSON in file: x.aois\n"), std::string::npos) << err;
    }
    EXPECT_FALSE(without_reader.waited());
}

}  // namespace
}  // namespace qo
