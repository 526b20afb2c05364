#include "number_text.h"

#include <array>
#include <charconv>
#include <cmath>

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

void append_number_text(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
    char sci[32];
    char* const sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    const char* p = sci;
    // The text, at most 24 characters (as "-1.2345678901234567e-308"), built
    // here and appended once.
    char text[48];
    char* t = text;
    if (*p == '-') *t++ = *p++;
    char digits[17];
    int count = 0;
    digits[count++] = *p++;
    if (*p == '.') {
        for (++p; *p != 'e'; ++p) digits[count++] = *p;
    }
    ++p;  // 'e'
    const bool negative_exponent = *p++ == '-';
    int magnitude = 0;
    for (; p != sci_end; ++p) magnitude = magnitude * 10 + (*p - '0');
    const int exponent = negative_exponent ? -magnitude : magnitude;
    const auto put_digits = [&t, &digits](int from, int to) {
        for (int i = from; i < to; ++i) *t++ = digits[i];
    };

    // The value is 0.d1d2d3... x 10^point.
    const int point = exponent + 1;
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            *t++ = '0';
            *t++ = '.';
            for (int i = point; i < 0; ++i) *t++ = '0';
            put_digits(0, count);
        } else if (point >= count) {
            put_digits(0, count);
            for (int i = count; i < point; ++i) *t++ = '0';
            *t++ = '.';
            *t++ = '0';
        } else {
            put_digits(0, point);
            *t++ = '.';
            put_digits(point, count);
        }
    } else {
        *t++ = digits[0];
        if (count > 1) {
            *t++ = '.';
            put_digits(1, count);
        }
        *t++ = 'e';
        *t++ = negative_exponent ? '-' : '+';
        if (magnitude < 10) *t++ = '0';
        t = std::to_chars(t, text + sizeof text, magnitude).ptr;
    }
    out.append(text, static_cast<std::size_t>(t - text));
}

std::string number_text(double value) {
    std::string text;
    append_number_text(text, value);
    return text;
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
