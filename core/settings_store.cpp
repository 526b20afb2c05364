#include "settings_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <variant>

#include "app_log.h"
#include "utf8_text.h"

namespace qo {

namespace {

std::shared_mutex table_mutex;
constexpr int kMaxNesting = 1000;

nlohmann::ordered_json& table() {
    static nlohmann::ordered_json settings = default_settings();
    return settings;
}

// --- one-line JSON text -----------------------------------------------------

void append_u_escape(std::string& out, unsigned unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

void append_string(std::string& out, const std::string& text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = next_code_point(text, i);
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (cp >= 0x20 && cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
            append_u_escape(out, static_cast<unsigned>(cp));
        } else {
            const unsigned v = static_cast<unsigned>(cp) - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out += '"';
}

// Shortest round-trip digits; fixed notation from 1e-4 up to 1e16, exponent
// form outside, and ".0" on whole values so a float reads back as a float.
void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";  // JSON has no inf or nan; keep the file readable
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    const auto e_pos = sci.find('e');
    int exponent = std::stoi(sci.substr(e_pos + 1));
    std::string digits;
    for (std::size_t k = 0; k < e_pos; ++k)
        if (sci[k] != '.') digits += sci[k];

    std::string text;
    if (exponent < -4 || exponent >= 16) {
        text = digits.substr(0, 1);
        if (digits.size() > 1) text += "." + digits.substr(1);
        text += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) text += '0';
        text += std::to_string(magnitude);
    } else if (exponent < 0) {
        text = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        const auto int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            text = digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            text = digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    }
    if (negative) out += '-';
    out += text;
}

void append_value(std::string& out, const nlohmann::ordered_json& value) {
    using value_t = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ", ";
                first = false;
                append_string(out, key);
                out += ": ";
                append_value(out, member);
            }
            out += '}';
            break;
        }
        case value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ", ";
                first = false;
                append_value(out, element);
            }
            out += ']';
            break;
        }
        case value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            break;
        case value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        case value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case value_t::number_float:
            append_float(out, value.get<double>());
            break;
        default:
            out += "null";
            break;  // null, discarded, binary
    }
}

// --- files ------------------------------------------------------------------

std::string errno_text(int error) { return std::strerror(error); }

// Reads the whole file or throws with a readable description.
std::string read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw std::runtime_error(path.string() + ": Is a directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": " + errno_text(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error(path.string() + ": read error");
    return text.str();
}

std::string without_exception_prefix(const std::string& what) {
    // nlohmann prefixes "[json.exception.parse_error.101] "; users need only the rest.
    if (!what.empty() && what[0] == '[') {
        const auto end = what.find("] ");
        if (end != std::string::npos) return what.substr(end + 2);
    }
    return what;
}

// Writes `content` to a fresh file beside `target` and renames it over the
// target, so a failure never leaves a partial or truncated file behind.
void replace_file(const std::filesystem::path& target, const std::string& content) {
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::random_device rd;
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder / ("." + target.filename().string() + "." + std::to_string(rd()) + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw std::runtime_error(target.string() + ": " + errno_text(errno));

    auto fail = [&](int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        throw std::runtime_error(target.string() + ": " + errno_text(error));
    };
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
}

}  // namespace

const nlohmann::ordered_json& default_settings() {
    static const nlohmann::ordered_json defaults = [] {
        nlohmann::ordered_json d = nlohmann::ordered_json::object();
        for (const SettingRow& row : kSettingRows)
            std::visit([&d](const auto* key) { d[std::string(key->name)] = key->fallback; }, row);
        return d;
    }();
    return defaults;
}

void reset_settings_to_defaults() {
    std::unique_lock lock(table_mutex);
    table() = default_settings();
}

void load_config(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    nlohmann::ordered_json parsed;
    try {
        const std::string text = read_whole_file(path);
        const std::size_t bad = invalid_utf8_offset(text);
        if (bad != std::string::npos)
            throw std::runtime_error("invalid UTF-8 at byte " + std::to_string(bad));
        try {
            // Copying and writing a value recurse once per level, so absurd
            // nesting is refused here rather than overflowing the stack later.
            const auto depth_guard = [](int depth, nlohmann::ordered_json::parse_event_t,
                                        nlohmann::ordered_json&) {
                if (depth > kMaxNesting) throw std::runtime_error("nested deeper than 1000 levels");
                return true;
            };
            parsed = nlohmann::ordered_json::parse(text, depth_guard);
        } catch (const nlohmann::json::exception& e) {
            throw std::runtime_error(without_exception_prefix(e.what()));
        }
        if (!parsed.is_object())
            throw std::runtime_error(std::string("top level is ") + parsed.type_name() + ", not an object");
    } catch (const std::exception& e) {
        log_error(std::string("Failed to load config: ") + e.what());
        return;
    }
    std::unique_lock lock(table_mutex);
    for (auto& [key, value] : parsed.items()) table()[key] = std::move(value);
}

void save_config(const std::filesystem::path& path) {
    const std::string text = settings_json_text(settings_snapshot());
    try {
        replace_file(path, text);
    } catch (const std::exception& e) {
        log_error(std::string("Failed to save config: ") + e.what());
    }
}

std::string settings_json_text(const nlohmann::ordered_json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

nlohmann::ordered_json settings_snapshot() {
    std::shared_lock lock(table_mutex);
    return table();
}

SettingValue setting_value(std::string_view key) {
    std::shared_lock lock(table_mutex);
    const auto& t = table();
    const auto it = t.find(std::string(key));
    return it == t.end() ? SettingValue() : *it;
}

void set_setting(std::string_view key, SettingValue value) {
    std::unique_lock lock(table_mutex);
    table()[std::string(key)] = std::move(value);
}

std::int64_t setting(const IntSetting& key) {
    const SettingValue value = setting_value(key.name);
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(u)
                   : key.fallback;
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    return key.fallback;
}

std::int64_t setting_clamped(const IntSetting& key) { return std::clamp(setting(key), key.min, key.max); }

std::string setting(const TextSetting& key) {
    const SettingValue value = setting_value(key.name);
    return value.is_string() ? value.get<std::string>() : std::string(key.fallback);
}

bool setting(const BoolSetting& key) {
    const SettingValue value = setting_value(key.name);
    return value.is_boolean() ? value.get<bool>() : key.fallback;
}

void set_setting(const IntSetting& key, std::int64_t value) { set_setting(key.name, SettingValue(value)); }
void set_setting(const TextSetting& key, std::string value) {
    set_setting(key.name, SettingValue(std::move(value)));
}
void set_setting(const BoolSetting& key, bool value) { set_setting(key.name, SettingValue(value)); }

}  // namespace qo
