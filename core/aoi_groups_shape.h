#pragma once
// The shape a stored "aoi_groups" or "conditions" value must have. Here, below the analysis
// that reads the groups, so the settings table can tell a usable value from
// one it must not use with the very test the reader applies.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace qo {

// Why `value` cannot be read as AOI groups; empty when it can. Groups are an
// object whose members (the group names, none empty, none given twice) are
// arrays of texts.
// The "aoi_groups" row (setting_keys.h) declares it too.
std::string aoi_groups_shape_error(const nlohmann::ordered_json& value);
// The same for "conditions": condition names to arrays of file name patterns.
std::string conditions_shape_error(const nlohmann::ordered_json& value);

}  // namespace qo
