#include "number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace qo {

namespace {

// 10^n for n in [0, 308], each the double nearest the exact power (read from
// decimal text, so no error accumulates as repeated multiplication would).
const std::array<double, 309>& powers_of_ten() {
    static const std::array<double, 309> table = [] {
        std::array<double, 309> values{};
        for (int n = 0; n < 309; ++n) {
            std::string text = "1e" + std::to_string(n);
            std::from_chars(text.data(), text.data() + text.size(), values[n]);
        }
        return values;
    }();
    return table;
}

// 10^n as a double, or infinity when it exceeds the double range.
double power_of_ten(std::uint64_t n) {
    const auto& table = powers_of_ten();
    return n < table.size() ? table[n] : HUGE_VAL;
}

}  // namespace

std::string number_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
    std::array<char, 64> buffer{};
    auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    if (ec != std::errc{}) return "nan";  // cannot happen with this buffer size
    std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));

    std::string result;
    if (sci.front() == '-') {
        result += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e_pos = sci.find('e');
    const std::string_view mantissa = sci.substr(0, e_pos);
    int exponent = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);

    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    // The value is 0.d1d2d3... x 10^point.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());

    if (point > -4 && point <= 16) {
        if (point <= 0) {
            result += "0.";
            result.append(static_cast<std::size_t>(-point), '0');
            result += digits;
        } else if (point >= count) {
            result += digits;
            result.append(static_cast<std::size_t>(point - count), '0');
            result += ".0";
        } else {
            result.append(digits, 0, static_cast<std::size_t>(point));
            result += '.';
            result.append(digits, static_cast<std::size_t>(point));
        }
        return result;
    }

    result += digits[0];
    if (count > 1) {
        result += '.';
        result.append(digits, 1);
    }
    result += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) result += '0';
    result += std::to_string(magnitude);
    return result;
}

std::string number_text(std::int64_t value) { return std::to_string(value); }

std::string number_text(const Number& value) {
    return std::visit([](auto v) { return number_text(v); }, value);
}

double round_to_places(double value, std::int64_t places) {
    if (!std::isfinite(value)) return value;

    // Magnitude of places without overflowing on the most negative int64.
    const std::uint64_t magnitude =
        places < 0 ? static_cast<std::uint64_t>(-(places + 1)) + 1 : static_cast<std::uint64_t>(places);
    const double scale = power_of_ten(magnitude);

    double rounded;
    if (places >= 0) {
        const double scaled = value * scale;
        // Past the double range the value already has fewer digits than asked for.
        if (!std::isfinite(scaled)) return value;
        rounded = std::nearbyint(scaled) / scale;
    } else {
        // Rounding to a unit beyond the double range: every finite value is
        // nearer to 0 than to one such unit.
        if (std::isinf(scale)) return std::copysign(0.0, value);
        rounded = std::nearbyint(value / scale) * scale;
    }
    // Rounding up past the largest double (e.g. 1.7e308 to hundreds of places
    // to the left) has no finite answer; keep the value rather than invent inf.
    return std::isfinite(rounded) ? rounded : value;
}

}  // namespace qo
