/*
 * Writes the --json document as plain text in three pieces joined in order: json_report_head opens
 * the object and the "files" array, json_file_entry gives one element per analysed file, and
 * json_report_tail closes that array and adds everything after it. Entries carry no separator, so
 * the caller places the commas between them. Members are appended as strings rather than built as
 * a tree, so values handed to append_member must already be valid JSON. file_sha256 supplies the
 * hash shown in each entry.
 */
#include "json_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <algorithm>
#include <cerrno>

#include "cli_options.h"
#include "number_text.h"
#include "settings_store.h"
#include "version.h"

namespace qo::cli {

namespace {

// Only the name is escaped; json_value is copied as is, so here it is always json_text output,
// number text or null.
void append_member(std::string& out, std::string_view name, std::string_view json_value) {
    append_json_string(out, name);
    out += ": ";
    out += json_value;
}

std::string json_text(std::string_view bytes) {
    std::string out;
    append_json_string(out, bytes);
    return out;
}

// A top-level array of one object per row: the first field is text, the rest
// numbers, or null where not computed.
template <typename Row, typename Fields>
void append_table(std::string& out, std::string_view key, const std::vector<std::string>& names,
                  const std::vector<Row>& rows, Fields fields_of,
                  std::vector<std::size_t> text_fields = {0}) {
    // Field f is written as an escaped string when its index is in text_fields, as null when
    // empty, and otherwise as the bare text: fields "Face", "" and "0.5" with text_fields {0} give
    // a string, null and 0.5. names needs an entry for every field.
    out += "  ";
    append_json_string(out, key);
    out += ": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out += i ? ",\n    {" : "\n    {";
        const std::vector<std::string> fields = fields_of(rows[i]);
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (f > 0) out += ", ";
            const bool text = std::find(text_fields.begin(), text_fields.end(), f) != text_fields.end();
            append_member(out, names[f],
                          text                ? json_text(fields[f])
                          : fields[f].empty() ? "null"
                                              : fields[f]);
        }
        out += "}";
    }
    // The trailing comma is always right because "methods" follows every table; a table with no
    // rows comes out as the key with [],.
    out += rows.empty() ? "],\n" : "\n  ],\n";
}

}  // namespace

std::string json_report_head(const nlohmann::ordered_json& settings) {
    std::string out = "{\n  ";
    append_member(out, "program", json_text(kProgramName));
    out += ",\n  ";
    append_member(out, "version", json_text(QO_VERSION_FULL));
    out += ",\n  ";
    append_member(out, "settings", settings_json_text(settings));
    out += ",\n  \"files\": [";
    return out;
}

std::string json_file_entry(const AnalysedFile& file, const ColumnSet& columns, const FileFacts& facts,
                            const AoiGroups* groups) {
    std::string out = "\n    {";
    append_json_members(out, file, columns.file);
    out += ", ";
    append_member(out, "sha256", facts.sha256 ? json_text(*facts.sha256) : "null");
    out += ", \"media\": {\"width\": " + number_text(facts.media_width) +
           ", \"height\": " + number_text(facts.media_height) + "}";
    if (!columns.stimulus.empty()) {
        out += ", \"stimulus\": {";
        append_json_stimulus_members(out, file, columns.stimulus);
        out += "}";
    }
    out += ", \"rows\": [";
    // Key frames of all rows sit in one flat list, and first_frame moves past each row's count, so
    // counts 2, 0 and 3 make the rows start at 0, 2 and 2. aoi_key_frames is indexed by row, so it
    // needs an entry for every row.
    const bool key_frames = !file.result.aoi_key_frames.empty();
    std::size_t first_frame = 0;  // the row's first among the file's key frames
    for (std::size_t row = 0; row < file.result.aoi_data.size(); ++row) {
        out += row == 0 ? "{" : ", {";
        append_json_members(out, file, row, columns.aoi);
        if (key_frames) {
            out += ", \"key_frames\": [";
            append_json_key_frames(out, file, row, first_frame, columns);
            out += "]";
            first_frame += static_cast<std::size_t>(file.result.aoi_key_frames[row].count);
        }
        out += "}";
    }
    out += "], \"totals\": {";
    append_json_members(out, file, columns.totals);
    out += "}";
    if (groups) {
        out += ", \"groups\": [";
        append_json_groups(out, file, columns, *groups);
        out += "]";
    }
    if (facts.picture) {
        out += ", ";
        const bool written = facts.picture->kind == ImageOutcome::Kind::written;
        // Both no_image and failed give a null picture plus a picture_problem member with the
        // reason; without a picture outcome neither member appears.
        append_member(out, "picture", written ? json_text(facts.picture->path) : "null");
        if (!written) {
            out += ", ";
            append_member(out, "picture_problem", json_text(facts.picture->reason));
        }
    }
    if (!facts.notes.empty()) {
        out += ", \"notes\": [";
        for (std::size_t i = 0; i < facts.notes.size(); ++i) {
            if (i) out += ", ";
            append_json_string(out, facts.notes[i]);
        }
        out += "]";
    }
    out += "}";
    return out;
}

std::string json_report_tail(const std::vector<SkippedFile>& skipped, const RunCounts& counts,
                             const std::vector<NameStatistics>* statistics, bool degrees,
                             const std::vector<GroupStatistics>* group_statistics, std::string_view methods,
                             const ConditionComparison* conditions) {
    std::string out = "\n  ],\n  \"skipped\": [";
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        out += i ? ",\n    {" : "\n    {";
        append_member(out, "path", json_text(skipped[i].path));
        out += ", ";
        append_member(out, "reason", json_text(skipped[i].reason));
        out += "}";
    }
    out += skipped.empty() ? "],\n" : "\n  ],\n";
    if (statistics)
        append_table(out, "statistics", statistics_field_names(degrees), *statistics,
                     [degrees](const NameStatistics& row) { return statistics_fields(row, degrees); });
    if (group_statistics)
        append_table(out, "group_statistics", group_statistics_field_names(), *group_statistics,
                     group_statistics_fields);
    if (conditions) {
        struct Row {
            const std::string* aoi_name;
            const ConditionRow* row;
        };
        std::vector<Row> rows;
        // The conditions table is flattened to one row per AOI name and condition; the pointers
        // stay valid because conditions outlives the append_table call.
        for (const NameConditions& name : conditions->names)
            for (const ConditionRow& row : name.conditions) rows.push_back({&name.aoi_name, &row});
        append_table(out, "conditions", condition_field_names(degrees), rows,
                     [degrees](const Row& r) { return condition_fields(*r.aoi_name, *r.row, degrees); },
                     {0, 1});
        // Fields 0, 1, 3 and 8 of each comparison row are written as strings, the others as
        // numbers or null.
        append_table(out, "comparison", comparison_field_names(), conditions->names, comparison_fields,
                     {0, 1, 3, 8});
    }
    // methods is always written, as an empty string when none was given.
    out += "  ";
    append_member(out, "methods", json_text(methods));
    out += ",\n  \"counts\": {\"files\": " + std::to_string(counts.files) +
           ", \"analysed\": " + std::to_string(counts.analysed) +
           ", \"skipped\": " + std::to_string(counts.skipped) +
           ", \"without_picture\": " + std::to_string(counts.without_picture) + "}\n}\n";
    return out;
}

std::optional<std::string> file_sha256(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting when the path is a named pipe with no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried; any other error gives no hash, and a read of
        // zero bytes marks the end.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        hash.addData(QByteArrayView(buffer, n));
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    // toHex gives lowercase hex digits.
    return hash.result().toHex().toStdString();
}

}  // namespace qo::cli
