// The run stamp: the batch's settings and counts in the document properties.
#include <xlsxwriter.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app_log.h"
#include "run_time.h"
#include "settings_store.h"
#include "utf8_text.h"
#include "workbook_state.h"
#include "workbook_text.h"

namespace qo {

RunStamp run_stamp_now(std::string program, const SettingsInEffect& settings) {
    RunStamp stamp;
    stamp.program = std::move(program);
    RunTime time = run_time_now();
    stamp.started = time.time;
    for (const SettingRow& row : kSettingRows) {
        std::visit(
            [&](const auto* key) {
                const std::string name(key->name);
                stamp.settings.emplace_back(name, settings.values.at(name));
            },
            row);
    }
    for (const UnusableSetting& entry : settings.unusable)
        stamp.warnings.push_back(unusable_setting_text(entry));
    if (std::string gaps = viewing_geometry_warning(settings); !gaps.empty())
        stamp.warnings.push_back(std::move(gaps));
    if (!time.problem.empty()) stamp.warnings.push_back(std::move(time.problem));
    for (const std::string& warning : stamp.warnings) log_warning(warning);
    return stamp;
}

// Runs inside impl_->step, so any throw from check marks the workbook broken and no later call can
// write it. The author is the program name after property_text, so it holds at most 255
// characters.
void ResultsWorkbook::set_run_stamp(const RunStamp& stamp) {
    impl_->step([&] {
        lxw_workbook* workbook = impl_->workbook;
        const std::string program = property_text(stamp.program);
        const std::string comments =
            "Written by " + program + "; the batch's settings and file counts are its custom properties.";
        // Zero-initialised, so every field not set below stays null or 0. The char pointers refer
        // to the locals program and comments, which live until this step returns.
        lxw_doc_properties properties{};
        properties.author = const_cast<char*>(program.c_str());
        properties.comments = const_cast<char*>(comments.c_str());
        // The library writes the time of writing for 0; one second later keeps a
        // SOURCE_DATE_EPOCH of 0 reproducible.
        properties.created = stamp.started == 0 ? 1 : stamp.started;
        check(workbook_set_properties(workbook, &properties), "cannot set the document properties");
        // An integer inside the 32-bit range is stored as an integer property; outside it, as a
        // double. For example, 3000000000 is above INT32_MAX (2147483647), so it is stored as the
        // number 3e9.
        const auto add_integer = [workbook](const std::string& name, std::int64_t value) {
            // The format's integer property has 32 bits; a larger value is stored as a number.
            if (value >= INT32_MIN && value <= INT32_MAX) {
                check(
                    workbook_set_custom_property_integer(workbook, name.c_str(), static_cast<int32_t>(value)),
                    "cannot set a custom property");
            } else {
                check(workbook_set_custom_property_number(workbook, name.c_str(), static_cast<double>(value)),
                      "cannot set a custom property");
            }
        };
        // Each setting becomes one custom property, named by its key after property_text.
        for (const auto& [key, value] : stamp.settings) {
            const std::string name = property_text(key);
            const auto add_text = [&](const std::string& text) {
                check(
                    workbook_set_custom_property_string(workbook, name.c_str(), property_text(text).c_str()),
                    "cannot set a custom property");
            };
            // Signed integers always fit std::int64_t. Unsigned ones go to add_integer only up to
            // INT64_MAX; for example, 2^63 falls to the number branch and is stored as a double.
            if (value.is_number_integer() &&
                (!value.is_number_unsigned() ||
                 value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))) {
                add_integer(name, value.get<std::int64_t>());
            } else if (value.is_number()) {
                check(workbook_set_custom_property_number(workbook, name.c_str(), value.get<double>()),
                      "cannot set a custom property");
            } else if (value.is_string()) {
                add_text(value.get_ref<const std::string&>());
            } else if (value.is_boolean()) {
                check(workbook_set_custom_property_boolean(workbook, name.c_str(), value.get<bool>()),
                      "cannot set a custom property");
            } else {
                add_text(settings_json_text(value));
            }
        }
        // The file counts are added after all settings and go through the same 32-bit check.
        add_integer("files_read", stamp.files_read);
        add_integer("files_skipped", stamp.files_skipped);
    });
}

}  // namespace qo
