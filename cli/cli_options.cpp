/*
 * Turns the command line of the batch program into a filled-in CliOptions, or into an exit code
 * when nothing should run. parse_command_line builds a CLI11 app whose options and callbacks write
 * straight into a local CliOptions, saves the app's usage line, parses, and answers --help and
 * --version itself with code 0. It then runs the checks that need several options at once. Any
 * parse or combination error is printed with the usage line and gives code 2. The usage line lives
 * in a static that only parse_command_line fills, so usage_line and report_usage_error show an
 * empty usage until it has run.
 */
#include "cli_options.h"

#include <sched.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "build_info.h"

namespace qo::cli {

namespace {

// Upper bound for --jobs, kept by the range check below.
constexpr unsigned kMaxJobs = 1024;

// Shown at the top of --help; the footer after it is shown at the bottom.
const char* const kDescription =
    "Analyses AOI files (.aois) without a window: each AOI's surface area in pixels and its share of\n"
    "the stimulus, and each file's total coverage, with the settings of the window program.\n"
    "Outputs come in input order: two runs on the same files with the same settings write the same\n"
    "bytes, the workbook and PDF pictures too when SOURCE_DATE_EPOCH (seconds since 1970) gives\n"
    "their creation time.\n";

const char* const kFooter =
    "Inputs:\n"
    "  FILE          an AOI file\n"
    "  FOLDER        every *.aois file below it, sorted by path\n"
    "  @LIST         the paths in the file LIST, one a line (relative to the working folder)\n"
    "  -             the paths on standard input, one a line\n"
    "A file named twice is analysed once. Settings come from config.json in the working folder\n"
    "(or --config), then the options above; the program never writes config.json.\n"
    "\n"
    "Outputs (at least one; '-' writes a text output to standard output):\n"
    "  CSV/TSV       one row per AOI: file,path,aoi_index,aoi_name,area_px,area_percent (with\n"
    "                coverage checks also region_area_px,geometry; with the viewing geometry set\n"
    "                also width_deg,height_deg,solid_angle_deg2; with tracker_accuracy_deg too\n"
    "                also gap_deg,accuracy_check)\n"
    "  summary       one row per file: file,path,total_coverage_percent (with coverage checks\n"
    "                also union_coverage_percent,overlap_percent,outside_image_percent; with the\n"
    "                viewing geometry set also stimulus_width_deg,stimulus_height_deg; with\n"
    "                tracker_accuracy_deg too also aois_flagged)\n"
    "  groups        one row per file and group: file,path,group,members,sum_area_percent,\n"
    "                union_coverage_percent,overlap_percent (only the header without groups)\n"
    "  JSON          version, settings, and per file its path, SHA-256, media size, stimulus\n"
    "                size in degrees (geometry set), rows and totals (and \"groups\" with groups),\n"
    "                then the skipped files with their reasons (and \"statistics\",\n"
    "                \"group_statistics\", \"conditions\", \"comparison\"), and \"methods\"\n"
    "  methods       how the figures were obtained, with the run's own numbers, as Markdown\n"
    "                paragraphs ready to paste into a paper\n"
    "  conditions    one row per AOI name and condition: aoi_name,condition,files,missing_from,n,\n"
    "                then mean, sd, ci95_low, ci95_high, median, min, max of area_percent (with\n"
    "                the viewing geometry set also n and those of solid_angle_deg2)\n"
    "  comparison    one row per AOI name: aoi_name,conditions,ratio_max_min_area_percent,test,\n"
    "                statistic,df1,df2,p,note (Welch t for two conditions, Welch ANOVA for more)\n"
    "Groups come from \"aoi_groups\" or --groups FILE.json, an object of the same shape such as\n"
    "  {\"Faces\": [\"Face_*\"], \"Brand\": [\"Logo\", \"Product*\"]}\n"
    "Conditions come from \"conditions\" or --conditions FILE.json, file name patterns such as\n"
    "  {\"congruent\": [\"*_con.aois\"], \"incongruent\": [\"*_inc.aois\"]}\n"
    "Sizes in degrees need all of --screen-px, --screen-mm and --distance-mm (or their settings).\n"
    "Each output file is written whole or not at all: an earlier file at its path stays as it was.\n"
    "/dev/stdout, /dev/fd/N, a named pipe (>(gzip > x.gz)) or a character device is written into,\n"
    "never replaced; a socket, block device or folder is a usage error.\n"
    "\n"
    "Pictures are drawn at scale 1.0 from \"Media\".\"File\", found from the working folder, then\n"
    "beside the AOI file, and named after it (name.png; name-2.png for a second name.aois).\n"
    "SVG and PDF keep outlines, label boxes and leader lines as shapes and label text as text,\n"
    "with the stimulus embedded losslessly.\n"
    "\n"
    "Exit status: 0 every file analysed; 1 some files skipped or without a picture (outputs\n"
    "still written); 2 usage error (nothing written); 3 an output could not be written;\n"
    "130 interrupted (nothing written).\n"
    "\n"
    "Example:\n"
    "  quorrel-ostrelle-batch --csv areas.csv --xlsx areas.xlsx --decimal-places 2 study/\n";

// Function-local static so the usage line outlives the app built in parse_command_line; it stays
// empty until that function assigns it.
std::string& usage_text() {
    static std::string text;
    return text;
}

// The cores this process may run on: a cluster job or taskset may allow
// fewer than the machine has.
unsigned usable_cores() {
    // Asks for the calling process's affinity mask (pid 0), so a mask narrowed by taskset or a
    // scheduler gives its own count rather than the machine's.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // hardware_concurrency may return 0 when unknown, so at least 1 is returned.
    return std::max(1u, std::thread::hardware_concurrency());
}

// A whole number no smaller than `minimum`, named so in the error.
CLI::Validator whole_number_from(std::int64_t minimum) {
    // The whole text must parse: "3.5" stops at the '.', "+2" is refused by from_chars, and a
    // value beyond int64 gives an error code; with minimum 0, "-1" fails the bound. The empty
    // description keeps CLI11 from adding validator text to the help.
    return CLI::Validator(
        [minimum](std::string& text) -> std::string {
            std::int64_t value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc() || end != text.data() + text.size() || value < minimum)
                return text + " is not a whole number of " + std::to_string(minimum) + " or more";
            return {};
        },
        "");
}

// A whole number or a finite number greater than 0, the whole text.
template <typename Number>
std::optional<Number> positive_number(std::string_view text) {
    // For double, "inf" parses but fails isfinite, and "nan" fails because !(value > 0) is true
    // for NaN; for integer types "0" and "-5" fail the bound, and "1e3" stops at the 'e'.
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !(value > 0) ||
        !std::isfinite(double(value)))
        return std::nullopt;
    return value;
}

// "WxH": two numbers greater than 0.
template <typename Number>
std::optional<std::pair<Number, Number>> positive_pair(std::string_view text) {
    // Splits at the first lower-case 'x': "1920x1080" gives 1920 and 1080; "1920X1080" has no
    // split point, "x1080" leaves an empty width that from_chars rejects, and a second 'x' stays
    // in the height text and fails there.
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto width = positive_number<Number>(text.substr(0, x));
    const auto height = positive_number<Number>(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return std::pair{*width, *height};
}

// A --screen-px or --screen-mm value, parsed into `target`. Errors thrown from
// a callback carry no option name, so it is put in here.
template <typename Number>
std::function<void(const std::string&)> store_pair(std::optional<std::pair<Number, Number>>& target,
                                                   const char* option, const char* what) {
    // The callback keeps a reference to `target`, so the options object must outlive parsing; on
    // bad text `target` is already reset to nullopt when the error is thrown.
    return [&target, option, what](const std::string& text) {
        target = positive_pair<Number>(text);
        if (!target) throw CLI::ValidationError(std::string(option) + ": " + text + " is not " + what);
    };
}

// Every option writes into `options` by reference; the descriptions name the settings keys each
// one matches.
void build_app(CLI::App& app, CliOptions& options) {
    app.description(kDescription);
    app.footer(kFooter);
    // The flag prints version_text(); the exception CLI11 throws for it is caught in
    // parse_command_line.
    app.set_version_flag("--version", version_text(), "Print the program's version and exit");
    app.get_formatter()->column_width(32);

    // Required positional: parsing with no input fails as a usage error.
    app.add_option("INPUT", options.inputs, "AOI files, folders, @LIST files or - (see Inputs)")
        ->required()
        ->type_name("");

    app.add_option("--xlsx", options.xlsx, "Write the workbook of the window program")->type_name("PATH");
    app.add_option("--csv", options.csv, "Write one row per AOI as CSV")->type_name("PATH");
    app.add_option("--tsv", options.tsv, "Write one row per AOI as tab-separated values")->type_name("PATH");
    app.add_option("--summary-csv", options.summary_csv, "Write one row per file as CSV")->type_name("PATH");
    app.add_option("--json", options.json, "Write one JSON document of everything")->type_name("PATH");
    app.add_option("--stats-csv", options.stats_csv,
                   "Write AOI size statistics per name as CSV (turns \"aoi_statistics\" on)")
        ->type_name("PATH");
    app.add_option("--groups-csv", options.groups_csv, "Write each file's AOI group figures as CSV")
        ->type_name("PATH");
    app.add_option("--conditions-csv", options.conditions_csv,
                   "Write AOI sizes per name and condition as CSV (needs two conditions)")
        ->type_name("PATH");
    app.add_option("--comparison-csv", options.comparison_csv,
                   "Write each AOI name's test between the conditions as CSV")
        ->type_name("PATH");
    app.add_option("--methods", options.methods,
                   "Write how the figures were obtained, ready to cite, as Markdown paragraphs")
        ->type_name("PATH");
    app.add_option("--key-frames-csv", options.key_frames_csv,
                   "Write one row per AOI and key frame as CSV (turns \"key_frames\" to \"all\")")
        ->type_name("PATH");
    app.add_option("--export-images", options.export_images,
                   "Write each file's annotated picture into DIR (as the preview exports it)")
        ->type_name("DIR");
    // The empty description hides CLI11's list of allowed values, since the help text already
    // names them.
    app.add_option("--image-format", options.image_format,
                   "png (default), jpg, svg or pdf, for --export-images")
        ->check(CLI::IsMember({"png", "jpg", "svg", "pdf"}).description(""))
        ->type_name("FORMAT");
    app.add_flag("--arrange-labels", options.arrange_labels,
                 "Place the labels apart first, as the preview's \"Arrange Labels\" does");

    // ExistingFile makes a missing settings path a usage error before anything is read.
    app.add_option("--config", options.config_path, "Read the settings from PATH instead of ./config.json")
        ->check(CLI::ExistingFile.description(""))
        ->type_name("PATH");
    app.add_option("--groups", options.groups_path,
                   "Read the AOI groups from FILE.json instead of \"aoi_groups\"")
        ->type_name("FILE");
    app.add_option("--conditions", options.conditions_path,
                   "Read the conditions from FILE.json instead of \"conditions\"")
        ->type_name("FILE");
    app.add_option("--name-matching", options.name_matching,
                   "exact, trimmed or trimmed_casefold: how AOI names meet (as \"aoi_name_matching\")")
        ->check(CLI::IsMember({"exact", "trimmed", "trimmed_casefold"}).description(""))
        ->type_name("HOW");
    app.add_option("--decimal-places", options.decimal_places, "Round areas and percentages to N decimals")
        ->check(whole_number_from(0))
        ->type_name("N");
    // Capped at 31, the longest sheet name a workbook accepts.
    app.add_option("--sheet-name-max-length", options.sheet_name_max_length,
                   "Cut workbook sheet names to N characters (1 to 31)")
        ->check(CLI::Range(1, 31).description(""))
        ->type_name("N");

    app.add_option(
           "--key-frames", options.key_frames,
           "first (the first listed, for the sizes) or all (every key frame as well), as \"key_frames\"")
        ->check(CLI::IsMember({"first", "all"}).description(""))
        ->type_name("WHICH");
    app.add_flag("--coverage-checks", options.coverage_checks,
                 "Also overlap-aware coverage and geometry notes (as \"coverage_checks\": true)");

    app.add_option_function<std::string>(
           "--screen-px", store_pair(options.screen_px, "--screen-px", "WxH in whole pixels greater than 0"),
           "The display's resolution (as \"screen_width_px\", \"screen_height_px\")")
        ->type_name("WxH");
    app.add_option_function<std::string>(
           "--screen-mm", store_pair(options.screen_mm, "--screen-mm", "WxH in millimetres greater than 0"),
           "The visible picture's size (as \"screen_width_mm\", \"screen_height_mm\")")
        ->type_name("WxH");
    // Same pattern as store_pair: the option name is written into the message because callback
    // errors carry none.
    app.add_option_function<std::string>(
           "--distance-mm",
           [&options](const std::string& text) {
               options.distance_mm = positive_number<double>(text);
               if (!options.distance_mm)
                   throw CLI::ValidationError("--distance-mm: " + text + " is not a number greater than 0");
           },
           "Eye to screen centre (as \"viewing_distance_mm\")")
        ->type_name("D");
    app.add_option("--placement", options.placement,
                   "centre (own pixel size) or fit (scaled to the screen), as \"stimulus_placement\"")
        ->check(CLI::IsMember({"centre", "fit"}).description(""))
        ->type_name("HOW");

    // Set before registering, so when -j is absent the value stays at the usable core count.
    options.jobs = usable_cores();
    app.add_option("-j,--jobs", options.jobs,
                   "Analyse N files at once (default: the cores this process may use)")
        ->check(CLI::Range(1u, kMaxJobs).description(""))
        ->type_name("N");
    app.add_flag("-q,--quiet", options.quiet, "No progress bar and no closing summary line");
    app.add_option("--log", options.log_path, "Append log lines to PATH, as the window program's log")
        ->type_name("PATH");
}

// Checks that need the whole command line.
void check_combination(const CliOptions& options) {
    // Only --key-frames first is refused here; the other values of --key-frames pass.
    if (!options.key_frames_csv.empty() && options.key_frames == "first")
        throw UsageError("--key-frames-csv needs every key frame, not --key-frames first");
    // Pairs of option name and a pointer to its path; --export-images is added because it is an
    // output that file_outputs does not list.
    auto outputs = options.file_outputs();
    outputs.emplace_back("--export-images", &options.export_images);
    bool any = false;
    const char* to_stdout = nullptr;
    for (const auto& [name, path] : outputs) {
        if (path->empty()) continue;
        any = true;
        // A path equal to the standard-stream marker means standard output; anything else is a
        // file and needs no further check here.
        if (*path != kStandardStream) continue;
        // The workbook and the picture folder are not text outputs, so they cannot go to standard
        // output.
        if (std::string_view(name) == "--xlsx" || std::string_view(name) == "--export-images")
            throw UsageError(std::string(name) + " cannot write to standard output");
        // Only one output may take standard output, so the first name is kept to report both in
        // the error.
        if (to_stdout)
            throw UsageError(std::string(to_stdout) + " and " + name + " both write to standard output");
        to_stdout = name;
    }
    if (!any)
        throw UsageError(
            "no output asked for: give at least one of --xlsx, --csv, --tsv, --summary-csv, --json, "
            "--stats-csv, --groups-csv, --methods, --conditions-csv, --comparison-csv, --export-images");
    // Standard input can be read only once, so a second '-' among the inputs is refused.
    int stdin_inputs = 0;
    for (const auto& input : options.inputs)
        if (input == kStandardStream) ++stdin_inputs;
    if (stdin_inputs > 1) throw UsageError("- (standard input) is given more than once");
}

}  // namespace

// A commit line is added only when build_commit() returns non-empty text.
std::string version_text() {
    // The first line alone, as help2man and packaging tools read it.
    std::string text = std::string(kProgramName) + " " + QO_VERSION_FULL + "\n";
    if (const std::string commit = build_commit(); !commit.empty()) text += "commit " + commit + "\n";
    return text;
}

std::string usage_line() { return usage_text(); }

// Returns 2, the exit status the footer gives for usage errors.
int report_usage_error(const std::string& message) {
    std::cerr << kProgramName << ": " << message << "\n"
              << usage_line() << "\nRun with --help for more information.\n";
    return 2;
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
    CliOptions options;
    CLI::App app{"", kProgramName};
    build_app(app, options);
    // Made before parsing so it exists for the error path; the trailing newlines are stripped
    // because report_usage_error adds its own line breaks.
    usage_text() = CLI::Formatter().make_usage(&app, kProgramName);
    while (!usage_text().empty() && usage_text().back() == '\n') usage_text().pop_back();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return {std::nullopt, 0};
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what();
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& error) {
        // Covers a missing INPUT, a failed check and the ValidationError thrown from the pair and
        // distance callbacks.
        return {std::nullopt, report_usage_error(error.what())};
    }
    try {
        // count() is above 0 only when the option was given, so the default image format never
        // triggers this check.
        for (const char* picture_option : {"--image-format", "--arrange-labels"})
            if (app.count(picture_option) > 0 && options.export_images.empty())
                throw UsageError(std::string(picture_option) + " needs --export-images");
        check_combination(options);
    } catch (const UsageError& error) {
        return {std::nullopt, report_usage_error(error.what())};
    }
    // Code 0 with options means the caller goes on to run the batch.
    return {std::move(options), 0};
}

}  // namespace qo::cli
