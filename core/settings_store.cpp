/*
 * Keeps the process-wide settings table: a JSON object seeded from every key row's default and
 * guarded by a shared mutex, with shared locks for reads and exclusive locks for writes.
 * load_config reads a file and checks its UTF-8. It parses the file with a builder that keeps
 * repeated names and bounds nesting, then merges the top-level members over the table. save_config
 * writes a snapshot back as one-line ASCII JSON through an atomic file. The typed read_setting
 * overloads turn a stored value into the one a consumer uses, or the row's default.
 * settings_in_effect applies them to every row and lists what was not usable.
 */
#include "settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app_log.h"
#include "atomic_file.h"
#include "number_text.h"
#include "utf8_text.h"

namespace qo {

namespace {

// Guards table(): reads take it shared, every change takes it unique.
std::shared_mutex table_mutex;
// Limits how many containers may be open at once while parsing; checked in open_container.
constexpr std::size_t kMaxNesting = 1000;
// Parser descriptions can quote a token of any length; a log line needs the start.
constexpr std::size_t kMaxErrorBytes = 300;

// Created on first use as a copy of default_settings(), so the table always starts with every
// row's key in row order.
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
                // continue skips the generic handling below; only the default case's break reaches
                // it.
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
            // Code points above U+FFFF become a surrogate pair. For U+1F600, v is 0xF600, the high
            // unit is 0xD800+0x3D = 0xD83D and the low unit is 0xDC00+0x200 = 0xDE00.
            const unsigned v = static_cast<unsigned>(cp) - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out += '"';
}

void append_float(std::string& out, double value) {
    out += std::isfinite(value) ? number_text(value) : "null";  // JSON has no inf or nan
}

// Recurses once per nesting level, which is why parsed documents are held to kMaxNesting. Members
// and elements are joined by ", " and ": " on a single line.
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

// --- parsing ----------------------------------------------------------------

std::string without_exception_prefix(const std::string& what) {
    // nlohmann prefixes "[json.exception.parse_error.101] "; users need only the rest.
    if (!what.empty() && what[0] == '[') {
        // Text without "] " after a leading bracket is returned unchanged.
        const auto end = what.find("] ");
        if (end != std::string::npos) return what.substr(end + 2);
    }
    return what;
}

using Json = nlohmann::ordered_json;
using KeyIndex = std::unordered_map<std::string, std::size_t>;

// Sets `key` in an ordered object through an index of its keys: the object's
// own lookup walks every key, which made a file with many keys quadratic.
// A key already there keeps its place and takes the new value.
Json& put_member(Json::object_t& object, KeyIndex& index, std::string key, Json value) {
    // The would-be position is the current size. When the key is new, the member is appended
    // exactly there, so the index keeps mapping each key to its position. This only holds while
    // members are never erased or reordered. Example: with {a, b} indexed {a:0, b:1}, putting "a"
    // replaces slot 0, and putting "c" records 2 and appends.
    const auto [it, added] = index.try_emplace(std::move(key), object.size());
    if (!added) return (object.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(value);
    object.emplace_back(it->first, std::move(value));
    return object.back().second;
}

// Builds the document from the parser's events, every member where it was
// written, a repeated name too: the parser's own reader would keep only the
// last, so a value given twice could not be told from one given once. Absurd
// nesting is refused: copying and writing a value recurse once per level,
// which would overflow the stack later.
class DocumentBuilder {
public:
    // root_ is a reference; the builder must not outlive the document it fills.
    explicit DocumentBuilder(Json& root) : root_(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open_container(Json::object()); }
    bool start_array(std::size_t) { return open_container(Json::array()); }
    bool end_object() { return close_container(); }
    bool end_array() { return close_container(); }
    // Held until the next value is placed, which moves it into the new member.
    bool key(Json::string_t& key) {
        key_ = std::move(key);
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    Json& place(Json value) {
        // The first value becomes the root even when it is a scalar; load_config rejects
        // non-object roots afterwards.
        if (open_.empty()) return root_ = std::move(value);
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return parent.back();
        }
        // The vector's own append: the object's emplace would drop a repeated name.
        auto& members = parent.get_ref<Json::object_t&>();
        members.emplace_back(std::move(key_), std::move(value));
        return members.back().second;
    }
    bool put(Json value) {
        place(std::move(value));
        return true;
    }
    bool open_container(Json container) {
        // With 1000 containers open, the next opening throws, so 1000 levels are accepted. This
        // runtime_error is not a Json::exception, so it passes through parse_settings_json's catch
        // unchanged.
        if (open_.size() >= kMaxNesting) throw std::runtime_error("nested deeper than 1000 levels");
        // A parent gains no member while a child is open, so the pointer stays valid.
        Json& placed = place(std::move(container));
        open_.push_back(&placed);
        return true;
    }
    bool close_container() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::string key_;
    std::vector<Json*> open_;
};

}  // namespace

nlohmann::ordered_json parse_settings_json(const std::string& text) {
    // The parser takes a NUL as the end of its input and would accept what precedes it.
    const auto nul = text.find('\0');
    // For example, "{}\0x" reports "NUL character at byte 2" instead of parsing as "{}".
    if (nul != std::string::npos) throw std::runtime_error("NUL character at byte " + std::to_string(nul));
    Json document;
    DocumentBuilder builder(document);
    try {
        Json::sax_parse(text, &builder);
    } catch (const Json::exception& e) {
        // It quotes the offending token whole, which can be any length.
        throw std::runtime_error(utf8_excerpt(without_exception_prefix(e.what()), kMaxErrorBytes));
    }
    return document;
}

namespace {

// --- files ------------------------------------------------------------------

std::string errno_text(int error) { return std::strerror(error); }

// Reads the whole file or throws with a readable description; an absent
// file reads as nothing. Opened without blocking and taken only when it is
// a regular file, so a named pipe cannot hold up start-up.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps open from waiting on a named pipe with no writer; O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR, where a path component is a plain file, is treated the same as a missing file.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw std::runtime_error(path.string() + ": " + errno_text(errno));
    }
    // The reason is built before fail is called, so errno is read before close can change it.
    const auto fail = [&](const std::string& reason) {
        ::close(fd);
        throw std::runtime_error(path.string() + ": " + reason);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail(errno_text(errno));
    // A directory reports the system's "is a directory" text instead of the generic message below.
    if (S_ISDIR(info.st_mode)) fail(errno_text(EISDIR));
    if (!S_ISREG(info.st_mode)) fail("not a regular file");
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno_text(errno));
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

template <class Key>
Json fallback_value(const Key& key) {
    // Int, double, bool and text fallbacks convert to the matching JSON scalar.
    return key.fallback;
}
// The fallback is JSON text; text that does not parse throws here, while the defaults are being
// built.
Json fallback_value(const JsonSetting& key) { return Json::parse(key.fallback); }

}  // namespace

const nlohmann::ordered_json& default_settings() {
    // Built once on first use, in kSettingRows order, which the ordered object keeps.
    static const nlohmann::ordered_json defaults = [] {
        nlohmann::ordered_json d = nlohmann::ordered_json::object();
        for (const SettingRow& row : kSettingRows)
            std::visit([&d](const auto* key) { d[std::string(key->name)] = fallback_value(*key); }, row);
        return d;
    }();
    return defaults;
}

void reset_settings_to_defaults() {
    std::unique_lock lock(table_mutex);
    table() = default_settings();
}

// Any failure before the merge is logged and leaves the table untouched; a missing file is
// silently skipped.
void load_config(const std::filesystem::path& path) {
    Json parsed;
    try {
        const std::optional<std::string> text = read_whole_file(path);
        if (!text) return;
        const std::size_t bad = invalid_utf8_offset(*text);
        if (bad != std::string::npos)
            throw std::runtime_error("invalid UTF-8 at byte " + std::to_string(bad));
        parsed = parse_settings_json(*text);
        if (!parsed.is_object())
            throw std::runtime_error(std::string("top level is ") + parsed.type_name() + ", not an object");
    } catch (const std::exception& e) {
        log_error(std::string("Failed to load config: ") + e.what());
        return;
    }
    // Reading and parsing happen before the lock, so a slow file never blocks readers of the
    // table.
    std::unique_lock lock(table_mutex);
    auto& members = table().get_ref<Json::object_t&>();
    KeyIndex index;
    // The index mirrors the table's current order, including keys kept from earlier loads or sets.
    for (const auto& [key, value] : members) index.emplace(key, index.size());
    // A key given twice at the top keeps its first place and its last value.
    for (auto& [key, value] : parsed.get_ref<Json::object_t&>())
        put_member(members, index, key, std::move(value));
}

void save_config(const std::filesystem::path& path) {
    // The snapshot is copied under the shared lock and written afterwards, so file work holds no
    // lock. Failures are logged, not thrown.
    const std::string text = settings_json_text(settings_snapshot());
    try {
        AtomicFile file(path);
        file.write(text);
        file.commit();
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
    // A key missing from the table yields a default-constructed value.
    return it == t.end() ? SettingValue() : *it;
}

void set_setting(std::string_view key, SettingValue value) {
    std::unique_lock lock(table_mutex);
    // operator[] replaces an existing key in place or appends a new one at the end.
    table()[std::string(key)] = std::move(value);
}

namespace {

// The stored number as a 64-bit integer, when it is one.
std::optional<std::int64_t> stored_integer(const SettingValue& value) {
    // Unsigned values above INT64_MAX, such as 9223372036854775808, are not integers here.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    // Whole floats count: 3.0 gives 3, while 2.5 and 1e300 give nothing.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 is exactly representable; anything at or above it does not fit.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// use_default and not_usable both give the default. sheet_name_max_length 40 becomes 31, the
// default; label_font_size 0 is clamped to 1.
std::int64_t within_limits(const IntSetting& key, std::int64_t value) {
    if (value >= key.min && value <= key.max) return value;
    return key.outside == OutOfRange::clamp ? std::clamp(value, key.min, key.max) : key.fallback;
}

constexpr std::size_t kMaxShownValueBytes = 120;

}  // namespace

// A clamped value still counts as usable; only non-integers and not_usable values outside the
// limits do not. screen_width_px -5 gives 0, not usable; a string gives the default, not usable.
SettingReading read_setting(const IntSetting& key, const SettingValue& stored) {
    const std::optional<std::int64_t> value = stored_integer(stored);
    if (!value) return {key.fallback, false};
    const bool outside = *value < key.min || *value > key.max;
    return {within_limits(key, *value), !(outside && key.outside == OutOfRange::not_usable)};
}

SettingReading read_setting(const NumberSetting& key, const SettingValue& stored) {
    if (!stored.is_number()) return {key.fallback, false};
    // An integer stored value converts to double only for the finite and minimum checks.
    const double value = stored.get<double>();
    if (!std::isfinite(value) || value < key.min) return {key.fallback, false};
    return {stored, true};  // an integer stays one, as it was written
}

SettingReading read_setting(const TextSetting& key, const SettingValue& stored) {
    if (!stored.is_string()) return {std::string(key.fallback), false};
    const auto& text = stored.get_ref<const std::string&>();
    // With no choices, any string is used as written. Otherwise unknown text maps to `otherwise`
    // or the default: label_font_weight "heavy" gives "normal", line_style "dashed" gives "solid".
    if (key.choices.empty() || std::find(key.choices.begin(), key.choices.end(), text) != key.choices.end())
        return {text, true};
    return {std::string(key.otherwise.empty() ? key.fallback : key.otherwise), false};
}

SettingReading read_setting(const BoolSetting& key, const SettingValue& stored) {
    if (!stored.is_boolean()) return {key.fallback, false};
    return {stored, true};
}

SettingReading read_setting(const JsonSetting& key, const SettingValue& stored) {
    // The shape check also sees a missing key's default-constructed value.
    if (!key.shape_error(stored).empty()) return {fallback_value(key), false};
    return {stored, true};
}

std::string unusable_setting_text(const UnusableSetting& entry) {
    return "Setting " + entry.key + ": " +
           utf8_excerpt(settings_json_text(entry.stored), kMaxShownValueBytes) + " is not usable, " +
           utf8_excerpt(settings_json_text(entry.used), kMaxShownValueBytes) + " used";
}

// Works on one snapshot, so every row is judged against the same table. Rows not usable are
// replaced in `values` by what is used; keys without a row pass through untouched.
SettingsInEffect settings_in_effect() {
    SettingsInEffect out{settings_snapshot(), {}};
    for (const SettingRow& row : kSettingRows) {
        std::visit(
            [&out](const auto* key) {
                const std::string name(key->name);
                const auto it = out.values.find(name);
                const SettingValue stored = it == out.values.end() ? SettingValue() : *it;
                SettingReading reading = read_setting(*key, stored);
                if (!reading.usable) out.unusable.push_back({name, stored, reading.used});
                out.values[name] = std::move(reading.used);
            },
            row);
    }
    return out;
}

std::int64_t setting(const IntSetting& key) {
    // Any integer is returned as stored, limits unapplied; non-integers give the default.
    // setting_clamped applies the row's limits.
    return stored_integer(setting_value(key.name)).value_or(key.fallback);
}

std::int64_t setting_clamped(const IntSetting& key) { return within_limits(key, setting(key)); }

double setting(const NumberSetting& key) {
    // The get cannot fail, since read_setting returns either a number it checked or the double
    // default.
    return read_setting(key, setting_value(key.name)).used.get<double>();
}

std::string setting(const TextSetting& key) {
    // For a row with choices, unknown text returns `otherwise` or the default, never the stored
    // text.
    return read_setting(key, setting_value(key.name)).used.get<std::string>();
}

bool setting(const BoolSetting& key) { return read_setting(key, setting_value(key.name)).used.get<bool>(); }

SettingValue setting(const JsonSetting& key) { return read_setting(key, setting_value(key.name)).used; }

// Writes store the value as given, without limits or choices; readers apply those.
void set_setting(const IntSetting& key, std::int64_t value) { set_setting(key.name, SettingValue(value)); }
void set_setting(const NumberSetting& key, double value) { set_setting(key.name, SettingValue(value)); }
void set_setting(const TextSetting& key, std::string value) {
    set_setting(key.name, SettingValue(std::move(value)));
}
void set_setting(const BoolSetting& key, bool value) { set_setting(key.name, SettingValue(value)); }
void set_setting(const JsonSetting& key, SettingValue value) { set_setting(key.name, std::move(value)); }

}  // namespace qo
