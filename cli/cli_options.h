#pragma once
// The command line of quorrel-ostrelle-batch: what it asks for, parsed by CLI11.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qo::cli {

inline constexpr const char* kProgramName = "quorrel-ostrelle-batch";
// "-" as an input or an output path: standard input or standard output.
inline constexpr const char* kStandardStream = "-";

struct CliOptions {
    std::vector<std::string> inputs;  // files, folders, @LIST files and "-", as given
    std::optional<std::string> config_path;
    std::optional<std::int64_t> decimal_places;
    std::optional<std::int64_t> sheet_name_max_length;
    bool coverage_checks = false;  // only turns the setting on
    // The viewing geometry, each over its settings: all positive.
    std::optional<std::pair<std::int64_t, std::int64_t>> screen_px;
    std::optional<std::pair<double, double>> screen_mm;
    std::optional<double> distance_mm;
    std::optional<std::string> placement;        // "centre" or "fit"
    std::optional<std::string> groups_path;      // a JSON object of groups, over "aoi_groups"
    std::optional<std::string> key_frames;       // "first" or "all", over "key_frames"
    std::optional<std::string> conditions_path;  // a JSON object of conditions, over "conditions"
    std::optional<std::string> name_matching;    // "exact", "trimmed" or "trimmed_casefold"

    // Outputs; empty when not asked for.
    std::string xlsx;
    std::string csv;
    std::string tsv;
    std::string summary_csv;
    std::string json;
    std::string stats_csv;
    std::string groups_csv;
    std::string conditions_csv;
    std::string comparison_csv;
    std::string methods;               // the methods text, as Markdown
    std::string key_frames_csv;        // turns "key_frames" to "all"
    std::string export_images;         // a folder
    std::string image_format = "png";  // png, jpg, svg or pdf
    bool arrange_labels = false;       // place labels as "Arrange Labels" does before drawing

    unsigned jobs = 1;
    bool quiet = false;
    std::string log_path;

    // The file outputs (--xlsx to --comparison-csv) with their option names, in
    // option order, asked for or not.
    std::vector<std::pair<const char*, const std::string*>> file_outputs() const {
        return {{"--xlsx", &xlsx},
                {"--csv", &csv},
                {"--tsv", &tsv},
                {"--summary-csv", &summary_csv},
                {"--json", &json},
                {"--stats-csv", &stats_csv},
                {"--groups-csv", &groups_csv},
                {"--methods", &methods},
                {"--key-frames-csv", &key_frames_csv},
                {"--conditions-csv", &conditions_csv},
                {"--comparison-csv", &comparison_csv}};
    }
};

// A command line that cannot run: the message names what is wrong.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The result of reading the command line: options to run with, or a status to
// exit with at once (--help and --version print and exit 0, errors exit 2).
struct ParsedCommandLine {
    std::optional<CliOptions> options;
    int exit_status = 0;
};

// Parses and checks the arguments. --help and --version go to standard output;
// a usage error prints its message and the usage line on standard error.
ParsedCommandLine parse_command_line(int argc, const char* const* argv);

// The usage line, for errors found after parsing.
std::string usage_line();

// "quorrel-ostrelle-batch 2.2.0", then the commit when built from a checkout.
std::string version_text();

// Prints "quorrel-ostrelle-batch: {message}" and the usage line on standard error; returns 2.
int report_usage_error(const std::string& message);

}  // namespace qo::cli
