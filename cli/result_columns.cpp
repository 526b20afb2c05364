#include "result_columns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "number_text.h"
#include "utf8_text.h"

namespace qo::cli {

namespace {

const AoiRow& row_of(const AnalysedFile& file, std::size_t row) { return file.result.aoi_data[row]; }

const std::vector<FileColumn> kFileColumns{
    {"file", [](const AnalysedFile& f, FieldSink& s) { s.text(f.result.file_name); }},
    {"path", [](const AnalysedFile& f, FieldSink& s) { s.text(f.path); }},
};

const std::vector<AoiColumn> kAoiColumns{
    // The AOI's place among the file's analysed AOIs, from 1: its workbook row less one.
    {"aoi_index", [](const AnalysedFile&, std::size_t row,
                     FieldSink& s) { s.integer(static_cast<std::int64_t>(row) + 1); }},
    {"aoi_name",
     [](const AnalysedFile& f, std::size_t row, FieldSink& s) {
         const AoiName& name = row_of(f, row).aoi_name;
         if (const auto* text = std::get_if<std::string>(&name)) return s.text(*text);
         if (const auto* integer = std::get_if<std::int64_t>(&name)) return s.integer(*integer);
         s.number(std::get<double>(name));
     }},
    {"area_px",
     [](const AnalysedFile& f, std::size_t row, FieldSink& s) { s.number(row_of(f, row).surface_area); }},
    {"area_percent",
     [](const AnalysedFile& f, std::size_t row, FieldSink& s) { s.number(row_of(f, row).area_percent); }},
};

void write_number(const Number& value, FieldSink& s) {
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return s.integer(*integer);
    s.number(std::get<double>(value));
}

void write_figure(const std::optional<Number>& value, FieldSink& s) {
    if (value)
        write_number(*value, s);
    else
        s.empty();
}

const FileCoverage* coverage_of(const AnalysedFile& f) {
    return f.result.coverage ? &*f.result.coverage : nullptr;
}

const AoiCoverage* coverage_of(const AnalysedFile& f, std::size_t row) {
    const FileCoverage* coverage = coverage_of(f);
    return coverage != nullptr && row < coverage->aois.size() ? &coverage->aois[row] : nullptr;
}

const std::vector<FileColumn> kSummaryColumns{
    {"total_coverage_percent",
     [](const AnalysedFile& f, FieldSink& s) { write_number(f.result.summary.total_coverage, s); }},
};

// As the workbook's "Region Area (px)" and "Geometry" columns.
const std::vector<AoiColumn> kAoiCoverageColumns{
    {"region_area_px",
     [](const AnalysedFile& f, std::size_t row, FieldSink& s) {
         const AoiCoverage* figures = coverage_of(f, row);
         if (figures != nullptr && figures->region_area)
             s.number(*figures->region_area);
         else
             s.empty();
     }},
    {"geometry",
     [](const AnalysedFile& f, std::size_t row, FieldSink& s) {
         const AoiCoverage* figures = coverage_of(f, row);
         s.text(figures != nullptr ? std::string_view(figures->geometry) : std::string_view());
     }},
};

// As the Summary sheet's "Union Coverage (%)", "Overlap (%)" and "Outside Image (%)".
const std::vector<FileColumn> kSummaryCoverageColumns{
    {"union_coverage_percent",
     [](const AnalysedFile& f, FieldSink& s) {
         const FileCoverage* figures = coverage_of(f);
         write_figure(figures ? figures->union_coverage : std::nullopt, s);
     }},
    {"overlap_percent",
     [](const AnalysedFile& f, FieldSink& s) {
         const FileCoverage* figures = coverage_of(f);
         write_figure(figures ? figures->overlap : std::nullopt, s);
     }},
    {"outside_image_percent",
     [](const AnalysedFile& f, FieldSink& s) {
         const FileCoverage* figures = coverage_of(f);
         write_figure(figures ? figures->outside_image : std::nullopt, s);
     }},
};

// Appends fields to one delimited line.
class DelimitedSink : public FieldSink {
public:
    DelimitedSink(std::string& out, char separator) : out_(out), separator_(separator) {}
    void text(std::string_view value) override { append_delimited_field(next(), value, separator_); }
    void number(double value) override { next() += number_text(value); }
    void integer(std::int64_t value) override { next() += number_text(value); }
    void empty() override { next(); }

private:
    std::string& next() {
        if (!first_) out_ += separator_;
        first_ = false;
        return out_;
    }
    std::string& out_;
    char separator_;
    bool first_ = true;
};

// Appends "name": value members to a JSON object.
class JsonSink : public FieldSink {
public:
    explicit JsonSink(std::string& out) : out_(out) {}
    void name(std::string_view name) {
        if (!first_) out_ += ", ";
        first_ = false;
        append_json_string(out_, name);
        out_ += ": ";
    }
    void text(std::string_view value) override { append_json_string(out_, value); }
    void number(double value) override {
        if (std::isfinite(value))
            out_ += number_text(value);
        else
            append_json_string(out_, number_text(value));
    }
    void integer(std::int64_t value) override { out_ += number_text(value); }
    void empty() override { out_ += "null"; }

private:
    std::string& out_;
    bool first_ = true;
};

template <typename Column>
std::string header_line(const std::vector<FileColumn>& lead, const std::vector<Column>& rest,
                        char separator) {
    std::string out;
    DelimitedSink sink(out, separator);
    for (const auto& column : lead) sink.text(column.name);
    for (const auto& column : rest) sink.text(column.name);
    out += '\n';
    return out;
}

}  // namespace

ColumnSet output_columns(bool coverage_checks) {
    ColumnSet columns{kFileColumns, kAoiColumns, kSummaryColumns};
    if (coverage_checks) {
        columns.aoi.insert(columns.aoi.end(), kAoiCoverageColumns.begin(), kAoiCoverageColumns.end());
        columns.summary.insert(columns.summary.end(), kSummaryCoverageColumns.begin(),
                               kSummaryCoverageColumns.end());
    }
    return columns;
}

void append_delimited_field(std::string& out, std::string_view value, char separator) {
    const bool quoted = std::any_of(value.begin(), value.end(), [separator](char c) {
        return c == separator || c == '"' || c == '\r' || c == '\n';
    });
    if (!quoted) {
        out += value;
        return;
    }
    out += '"';
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string aoi_header_line(const ColumnSet& columns, char separator) {
    return header_line(columns.file, columns.aoi, separator);
}

std::string summary_header_line(const ColumnSet& columns) {
    return header_line(columns.file, columns.summary, ',');
}

std::string aoi_row_lines(const AnalysedFile& file, const ColumnSet& columns, char separator) {
    std::string lead;
    {
        DelimitedSink sink(lead, separator);
        for (const auto& column : columns.file) column.write(file, sink);
    }
    std::string out;
    out.reserve(file.result.aoi_data.size() * (lead.size() + 48));
    for (std::size_t row = 0; row < file.result.aoi_data.size(); ++row) {
        out += lead;
        std::string fields;
        DelimitedSink sink(fields, separator);
        for (const auto& column : columns.aoi) column.write(file, row, sink);
        if (!columns.file.empty()) out += separator;
        out += fields;
        out += '\n';
    }
    return out;
}

std::string summary_row_line(const AnalysedFile& file, const ColumnSet& columns) {
    std::string out;
    DelimitedSink sink(out, ',');
    for (const auto& column : columns.file) column.write(file, sink);
    for (const auto& column : columns.summary) column.write(file, sink);
    out += '\n';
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
        const char32_t code_point = next_code_point(bytes, i);
        // A malformed sequence decodes as U+FFFD after one byte; a real U+FFFD takes three.
        if (code_point == 0xFFFD && i - start == 1) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\udc%02x", byte);
            out += escape;
        } else {
            out.append(bytes.substr(start, i - start));
        }
    }
    out += '"';
}

void append_json_members(std::string& out, const AnalysedFile& file, const std::vector<FileColumn>& columns) {
    JsonSink sink(out);
    for (const auto& column : columns) {
        sink.name(column.name);
        column.write(file, sink);
    }
}

void append_json_members(std::string& out, const AnalysedFile& file, std::size_t row,
                         const std::vector<AoiColumn>& columns) {
    JsonSink sink(out);
    for (const auto& column : columns) {
        sink.name(column.name);
        column.write(file, row, sink);
    }
}

}  // namespace qo::cli
