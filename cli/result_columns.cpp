/*
 * Turns analysed files into delimited lines and JSON fragments, using a registry of ResultColumn
 * objects. output_columns picks the shown columns once and sorts them into per-file lead columns
 * and per-row columns for each table. Each row builder fills a CellSource with pointers into the
 * file's result and asks every column for its CellValue. Delimited output quotes a field only when
 * it must, and JSON output escapes strings itself, writing malformed UTF-8 bytes as lone low
 * surrogates. The last functions build whole statistics and condition CSVs from lists of fields.
 */
#include "result_columns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "number_text.h"
#include "utf8_text.h"

namespace qo::cli {

namespace {

// What the columns read for one AOI row or one file's summary row.
CellSource aoi_source(const AnalysedFile& file, std::size_t row) {
    const FileResult& r = file.result;
    // Coverage is optional per file and may have fewer entries than there are rows, so it becomes
    // null past its end; aoi_key_frames likewise stays null when shorter. row must be a valid
    // index into aoi_data.
    const AoiCoverage* coverage =
        r.coverage && row < r.coverage->aois.size() ? &r.coverage->aois[row] : nullptr;
    CellSource source{r.file_name, file.path, row, &r.aoi_data[row], coverage, nullptr, nullptr};
    if (row < r.aoi_key_frames.size()) source.aoi_key_frames = &r.aoi_key_frames[row];
    return source;
}

CellSource key_frame_source(const AnalysedFile& file, const KeyFrameRow& frame) {
    // The frame's aoi_index fills the row slot; every other pointer stays null, and only key_frame
    // is set.
    CellSource source{file.result.file_name, file.path, frame.aoi_index, nullptr, nullptr, nullptr, nullptr};
    source.key_frame = &frame;
    return source;
}

CellSource file_source(const AnalysedFile& file) {
    const FileResult& r = file.result;
    // Row 0 with the summary and whole-file coverage pointers; coverage is null when the file has
    // none.
    return CellSource{
        r.file_name, file.path, 0, nullptr, nullptr, &r.summary, r.coverage ? &*r.coverage : nullptr};
}

// What the group columns read for one group of a file.
CellSource group_source(const AnalysedFile& file, const AoiGroup& group, const GroupFigures& figures) {
    // Only group and group_figures are set, so group columns read nothing per AOI.
    CellSource source{file.result.file_name, file.path, 0, nullptr, nullptr, nullptr, nullptr};
    source.group = &group;
    source.group_figures = &figures;
    return source;
}

// The groups the file has figures for: all of them, unless it was analysed without.
std::size_t group_count(const AnalysedFile& file, const AoiGroups& groups) {
    // The minimum keeps result.groups[g] in range when the file has fewer figures than there are
    // configured groups, including none.
    return std::min(groups.size(), file.result.groups.size());
}

// One delimited field; a figure that was not computed leaves it empty.
void append_delimited_value(std::string& out, const CellValue& value, char separator) {
    // Only text cells can need quoting; numbers and missing figures are written as their display
    // text.
    if (const auto* text = std::get_if<std::string_view>(&value))
        append_delimited_field(out, *text, separator);
    else
        append_cell_display_text(out, value);
}

// One JSON value: null for a figure that was not computed, non-finite numbers
// as the strings "inf", "-inf" and "nan".
void append_json_value(std::string& out, const CellValue& value) {
    if (const auto* text = std::get_if<std::string_view>(&value)) return append_json_string(out, *text);
    // Non-finite numbers are written as strings because JSON has no literal for them.
    if (const auto* number = std::get_if<double>(&value); number != nullptr && !std::isfinite(*number))
        return append_json_string(out, number_text(*number));
    if (std::holds_alternative<std::monostate>(value)) {
        out += "null";
        return;
    }
    append_cell_display_text(out, value);
}

// Fields separated by `separator`, each read from `source`.
void append_fields(std::string& out, const std::vector<const ResultColumn*>& columns,
                   const CellSource& source, char separator, bool first = true) {
    for (const ResultColumn* column : columns) {
        // first lets a caller carry on a line that is already started: passing false puts a
        // separator before the first field.
        if (!first) out += separator;
        first = false;
        append_delimited_value(out, column->value(source), separator);
    }
}

std::string header_line(const std::vector<const ResultColumn*>& lead,
                        const std::vector<const ResultColumn*>& rest, char separator) {
    std::string out;
    bool first = true;
    // Lead and rest names form one header, separated as a single list, just as the rows join their
    // fields.
    for (const auto* columns : {&lead, &rest}) {
        for (const ResultColumn* column : *columns) {
            if (!first) out += separator;
            first = false;
            append_delimited_field(out, column->name, separator);
        }
    }
    out += '\n';
    return out;
}

void append_members(std::string& out, const std::vector<const ResultColumn*>& columns,
                    const CellSource& source, std::size_t name_prefix = 0) {
    bool first = true;
    for (const ResultColumn* column : columns) {
        if (!first) out += ", ";
        first = false;
        // name_prefix cuts a shared leading part off each key; the stimulus members use it to drop
        // kStimulusPrefix.
        append_json_string(out, column->name.substr(name_prefix));
        out += ": ";
        append_json_value(out, column->value(source));
    }
}

}  // namespace

ColumnSet output_columns(bool coverage_checks, bool degrees, bool accuracy, bool key_frames) {
    ColumnSet columns;
    for (const ResultColumn& column : aoi_columns()) {
        // per_file columns hold one value for every row of a file, so they go to the lead list,
        // which is computed once per file.
        if (!column.shown(coverage_checks, degrees, accuracy, key_frames)) continue;
        (column.per_file ? columns.file : columns.aoi).push_back(&column);
    }
    for (const ResultColumn& column : summary_columns()) {
        if (!column.shown(coverage_checks, degrees, accuracy)) continue;
        if (column.per_file) {
            columns.summary_file.push_back(&column);
            continue;
        }
        columns.summary.push_back(&column);
        (column.name.starts_with(kStimulusPrefix) ? columns.stimulus : columns.totals).push_back(&column);
    }
    // Group columns are not filtered by any option.
    for (const ResultColumn& column : group_columns())
        (column.per_file ? columns.group_file : columns.group).push_back(&column);
    for (const ResultColumn& column : key_frame_columns()) {
        if (!column.shown(coverage_checks, degrees)) continue;
        if (column.per_file) {
            columns.key_frame_file.push_back(&column);
            continue;
        }
        // note is kept out of the key-frame CSV columns but stays in the JSON list.
        if (column.name != "note") columns.key_frame.push_back(&column);
        // Within an AOI's row its place and name go without saying.
        if (column.name != "aoi_index" && column.name != "aoi_name")
            columns.key_frame_json.push_back(&column);
    }
    return columns;
}

void append_delimited_field(std::string& out, std::string_view value, char separator) {
    // Quotes only when the field holds the separator, a quote or a line break; a NUL alone does
    // not force quotes, but it is still replaced.
    const bool quoted = std::any_of(value.begin(), value.end(), [separator](char c) {
        return c == separator || c == '"' || c == '\r' || c == '\n';
    });
    // The fast path: the field is copied unchanged.
    if (!quoted && value.find('\0') == std::string_view::npos) {
        out += value;
        return;
    }
    if (quoted) out += '"';
    for (const char c : value) {
        // Each quote is doubled, as CSV escapes it. Example: a"b with ',' becomes "a""b".
        if (c == '"') out += '"';
        if (c == '\0')
            out += kReplacementCharacter;
        else
            out += c;
    }
    if (quoted) out += '"';
}

std::string aoi_header_line(const ColumnSet& columns, char separator) {
    return header_line(columns.file, columns.aoi, separator);
}

std::string summary_header_line(const ColumnSet& columns) {
    return header_line(columns.summary_file, columns.summary, ',');
}

std::string aoi_row_lines(const AnalysedFile& file, const ColumnSet& columns, char separator) {
    const std::size_t rows = file.result.aoi_data.size();
    // A file with no AOI rows adds no lines, not even its lead fields.
    if (rows == 0) return {};
    std::string lead;
    // Lead fields are computed once from row 0 and repeated on every row, which is sound because
    // they are per-file.
    append_fields(lead, columns.file, aoi_source(file, 0), separator);
    std::string out;
    // Reserves a guess of 48 bytes per row beyond the lead.
    out.reserve(rows * (lead.size() + 48));
    for (std::size_t row = 0; row < rows; ++row) {
        out += lead;
        // With no lead columns, the first AOI field gets no separator before it.
        append_fields(out, columns.aoi, aoi_source(file, row), separator, columns.file.empty());
        out += '\n';
    }
    return out;
}

std::string key_frame_header_line(const ColumnSet& columns) {
    return header_line(columns.key_frame_file, columns.key_frame, ',');
}

std::string key_frame_row_lines(const AnalysedFile& file, const ColumnSet& columns) {
    const std::vector<KeyFrameRow>& frames = file.result.key_frames;
    if (frames.empty()) return {};
    std::string lead;
    // As with AOI rows, the per-file lead comes from the first frame and is repeated on every
    // frame's line.
    append_fields(lead, columns.key_frame_file, key_frame_source(file, frames.front()), ',');
    std::string out;
    out.reserve(frames.size() * (lead.size() + 48));
    for (const KeyFrameRow& frame : frames) {
        out += lead;
        append_fields(out, columns.key_frame, key_frame_source(file, frame), ',',
                      columns.key_frame_file.empty());
        out += '\n';
    }
    return out;
}

std::string summary_row_line(const AnalysedFile& file, const ColumnSet& columns) {
    std::string out;
    const CellSource source = file_source(file);
    append_fields(out, columns.summary_file, source, ',');
    // The summary fields follow the per-file ones on the same single line.
    append_fields(out, columns.summary, source, ',', columns.summary_file.empty());
    out += '\n';
    return out;
}

std::string group_header_line(const ColumnSet& columns) {
    return header_line(columns.group_file, columns.group, ',');
}

std::string group_row_lines(const AnalysedFile& file, const ColumnSet& columns, const AoiGroups& groups) {
    std::string out;
    // Groups and their figures are paired by index.
    for (std::size_t g = 0; g < group_count(file, groups); ++g) {
        const CellSource source = group_source(file, groups[g], file.result.groups[g]);
        append_fields(out, columns.group_file, source, ',');
        append_fields(out, columns.group, source, ',', columns.group_file.empty());
        out += '\n';
    }
    return out;
}

void append_json_string(std::string& out, std::string_view bytes) {
    out += '"';
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (byte < 0x20 || byte == 0x7F) {
                        char escape[8];
                        std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                        out += escape;
                    } else {
                        out += static_cast<char>(byte);
                    }
            }
            ++i;
            continue;
        }
        const std::size_t start = i;
        // next_code_point moves i past one sequence, which lets the length it used be measured.
        const char32_t code_point = next_code_point(bytes, i);
        // A malformed sequence decodes as U+FFFD after one byte; a real U+FFFD takes three.
        if (code_point == 0xFFFD && i - start == 1) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\udc%02x", byte);
            out += escape;
        } else {
            // Well-formed multi-byte sequences are copied unchanged.
            out.append(bytes.substr(start, i - start));
        }
    }
    out += '"';
}

void append_json_members(std::string& out, const AnalysedFile& file,
                         const std::vector<const ResultColumn*>& columns) {
    append_members(out, columns, file_source(file));
}

void append_json_stimulus_members(std::string& out, const AnalysedFile& file,
                                  const std::vector<const ResultColumn*>& columns) {
    append_members(out, columns, file_source(file), kStimulusPrefix.size());
}

void append_json_members(std::string& out, const AnalysedFile& file, std::size_t row,
                         const std::vector<const ResultColumn*>& columns) {
    append_members(out, columns, aoi_source(file, row));
}

void append_json_key_frames(std::string& out, const AnalysedFile& file, std::size_t row, std::size_t first,
                            const ColumnSet& columns) {
    const std::vector<KeyFrameRow>& frames = file.result.key_frames;
    // The row's frames must start at first and lie next to each other: the loop stops at the first
    // frame that belongs to another AOI.
    for (std::size_t k = first; k < frames.size() && frames[k].aoi_index == row; ++k) {
        out += k == first ? "{" : ", {";
        const CellSource source = key_frame_source(file, frames[k]);
        for (std::size_t c = 0; c < columns.key_frame_json.size(); ++c) {
            const ResultColumn& column = *columns.key_frame_json[c];
            if (c > 0) out += ", ";
            append_json_string(out, column.name);
            out += ": ";
            // active is an optional flag written as true, false or null, not through its cell
            // value.
            if (column.name == "active")
                out += frames[k].active ? (*frames[k].active ? "true" : "false") : "null";
            else
                append_json_value(out, column.value(source));
        }
        out += "}";
    }
}

void append_json_groups(std::string& out, const AnalysedFile& file, const ColumnSet& columns,
                        const AoiGroups& groups) {
    for (std::size_t g = 0; g < group_count(file, groups); ++g) {
        // Each group becomes one JSON object, separated by commas; no enclosing brackets are
        // written here.
        out += g == 0 ? "{" : ", {";
        append_members(out, columns.group, group_source(file, groups[g], file.result.groups[g]));
        out += "}";
    }
}

}  // namespace qo::cli

namespace qo::cli {

namespace {
// Fields are joined with commas and each is quoted only as append_delimited_field requires.
void append_csv_line(std::string& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ',';
        append_delimited_field(out, fields[i], ',');
    }
    out += '\n';
}
}  // namespace

// The header comes first, then one line per row; the same degrees flag picks both the header and
// each row's fields, so their columns match.
std::string statistics_csv(const std::vector<NameStatistics>& rows, bool degrees) {
    std::string out;
    append_csv_line(out, statistics_field_names(degrees));
    for (const NameStatistics& row : rows) append_csv_line(out, statistics_fields(row, degrees));
    return out;
}

std::string conditions_csv(const ConditionComparison& comparison, bool degrees) {
    std::string out;
    append_csv_line(out, condition_field_names(degrees));
    // One line per condition of each AOI name, so a name with no conditions adds no line.
    for (const NameConditions& name : comparison.names)
        for (const ConditionRow& row : name.conditions)
            append_csv_line(out, condition_fields(name.aoi_name, row, degrees));
    return out;
}

std::string comparison_csv(const ConditionComparison& comparison) {
    std::string out;
    append_csv_line(out, comparison_field_names());
    // One line per AOI name, comparing its conditions.
    for (const NameConditions& name : comparison.names) append_csv_line(out, comparison_fields(name));
    return out;
}

}  // namespace qo::cli
