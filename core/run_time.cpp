/*
 * Picks the time a run records as its start. A usable SOURCE_DATE_EPOCH wins over the clock. When
 * the variable is set but rejected, the clock is used and `problem` says why.
 */
#include "run_time.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "utf8_text.h"

namespace qo {

namespace {

constexpr std::int64_t kLastSecondOfYear9999 = 253402300799;
constexpr std::size_t kMaxShownBytes = 60;

}  // namespace

std::optional<std::time_t> parse_source_date_epoch(std::string_view text) {
    // from_chars alone would take a leading minus sign.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // from_chars reports out of range for digit strings too long for int64, such as twenty nines,
    // so those are refused along with values past the year limit.
    if (error != std::errc() || end != text.data() + text.size() || seconds > kLastSecondOfYear9999)
        return std::nullopt;
    return static_cast<std::time_t>(seconds);
}

RunTime run_time_now() {
    RunTime out{std::time(nullptr), {}};
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    if (value == nullptr || *value == '\0') return out;
    if (const auto seconds = parse_source_date_epoch(value)) {
        out.time = *seconds;
    } else {
        // The quoted value is cut to kMaxShownBytes so a huge variable cannot bloat the message;
        // out.time keeps the clock's time.
        out.problem = "SOURCE_DATE_EPOCH: \"" + utf8_excerpt(value, kMaxShownBytes) +
                      "\" is not whole seconds since 1970 (up to the year 9999), the current time used";
    }
    return out;
}

}  // namespace qo
