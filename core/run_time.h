#pragma once
// The time a run records as its start. A reproducible run names it through
// SOURCE_DATE_EPOCH (the reproducible-builds convention), so two runs on the
// same input write the same bytes.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qo {

// Decimal digits only, seconds since 1970-01-01 00:00:00 UTC, no later than the
// last second of the year 9999 (a document date has four year digits).
std::optional<std::time_t> parse_source_date_epoch(std::string_view text);

struct RunTime {
    std::time_t time{};
    std::string problem;  // why SOURCE_DATE_EPOCH was not used; empty when it was, or was not set
};

// SOURCE_DATE_EPOCH when it is set and usable, else the current time. An
// empty variable counts as not set.
RunTime run_time_now();

}  // namespace qo
