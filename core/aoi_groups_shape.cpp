#include "aoi_groups_shape.h"

#include <algorithm>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings_store.h"
#include "utf8_text.h"

namespace qo {

namespace {

// A group name in a message: quoted as JSON writes it, so a control character
// cannot break the line, and cut short when long.
std::string quoted_name(const std::string& name) {
    constexpr std::size_t kMaxNameBytes = 80;
    return settings_json_text(nlohmann::ordered_json(utf8_excerpt(name, kMaxNameBytes)));
}

}  // namespace

namespace {

// Groups and conditions alike: an object of names (none empty, none given
// twice) to arrays of pattern texts. `key` starts the message, `noun` names a member.
std::string named_patterns_shape_error(const nlohmann::ordered_json& value, const std::string& key,
                                       const std::string& noun) {
    if (!value.is_object()) return key + ": " + value.type_name() + ", not an object of " + noun + "s";
    std::set<std::string_view> names;
    for (const auto& [name, patterns] : value.items()) {
        if (name.empty()) return key + ": a " + noun + " has an empty name";
        // Kept twice by parse_settings_json: either definition would lose the other's patterns.
        if (!names.insert(name).second)
            return key + ": " + noun + " " + quoted_name(name) + " is given twice";
        const bool texts = patterns.is_array() && std::all_of(patterns.begin(), patterns.end(),
                                                              [](const auto& p) { return p.is_string(); });
        if (!texts) return key + ": " + noun + " " + quoted_name(name) + " is not an array of texts";
    }
    return {};
}

}  // namespace

std::string aoi_groups_shape_error(const nlohmann::ordered_json& value) {
    return named_patterns_shape_error(value, "aoi_groups", "group");
}

std::string conditions_shape_error(const nlohmann::ordered_json& value) {
    return named_patterns_shape_error(value, "conditions", "condition");
}

}  // namespace qo
