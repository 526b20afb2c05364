#pragma once
// The --json document: program, version and settings, one entry per analysed
// file in input order, the skipped files with their reasons, and counts.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image_export.h"
#include "result_columns.h"

namespace qo::cli {

// What the JSON says about an analysed file beyond its columns.
struct FileFacts {
    std::optional<std::string> sha256;  // hex; empty when the file could not be read again
    double media_width = 0;
    double media_height = 0;
    std::optional<ImageOutcome> picture;  // with --export-images
    std::vector<std::string> notes;       // log lines about AOIs left out
};

struct SkippedFile {
    std::string path;
    std::string reason;
};

struct RunCounts {
    std::size_t files = 0;
    std::size_t analysed = 0;
    std::size_t skipped = 0;
    std::size_t without_picture = 0;
    std::size_t unusable_stimulus_size = 0;  // analysed, with a media size that is not a positive area
};

// The document up to the opening of "files".
std::string json_report_head(const nlohmann::ordered_json& settings);
// One element of "files" (no separator); with `groups`, a "groups" array of
// one object per group after "totals".
std::string json_file_entry(const AnalysedFile& file, const ColumnSet& columns, const FileFacts& facts,
                            const AoiGroups* groups = nullptr);
// Closes "files" and writes the rest; with `statistics`, a "statistics" array
// of one object per name after "skipped", and with `group_statistics` a
// "group_statistics" array of one object per group after that; then
// "methods", the methods text (empty when not given); with `conditions`, a
// "conditions" array of one object per name and condition and a "comparison"
// array of one object per name, before "methods".
std::string json_report_tail(const std::vector<SkippedFile>& skipped, const RunCounts& counts,
                             const std::vector<NameStatistics>* statistics = nullptr, bool degrees = false,
                             const std::vector<GroupStatistics>* group_statistics = nullptr,
                             std::string_view methods = {}, const ConditionComparison* conditions = nullptr);

// Hex SHA-256 of a file's bytes; empty when it cannot be read.
std::optional<std::string> file_sha256(const std::string& path);

}  // namespace qo::cli
