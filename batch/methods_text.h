#pragma once
// The methods text: how a batch's figures were obtained, in plain sentences
// with the batch's own numbers, for a researcher to paste into a paper. The
// same rule sentences explain the figures in the window's "How is…" window.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aoi_analysis.h"
#include "aoi_conditions.h"
#include "aoi_groups.h"
#include "aoi_name_matching.h"
#include "visual_angle.h"

namespace qo {

// How the program asks to be cited, from the same source as CITATION.cff.
inline constexpr std::string_view kCitationAuthors = "The Quorrel - Ostrelle developers";
inline constexpr std::string_view kCitationTitle = "Quorrel - Ostrelle";
std::string citation_sentence();  // names QO_VERSION_FULL

// Why files were skipped, as the methods text groups them.
enum class SkipKind { not_read, not_json, not_aoi_file, no_aois, no_media, other };
inline constexpr std::size_t kSkipKindCount = 6;
// The kind of a skipped file's log line ("Invalid JSON in file: …").
SkipKind skip_kind(std::string_view skip_message);

// What the text takes from one analysed file, small enough to keep per file.
struct MethodsFile {
    std::string file_name;  // the base name, for its condition
    std::int64_t aois = 0;
    bool several_key_frames = false;  // some AOI has more than one key frame
    std::int64_t aois_flagged = 0;    // by the accuracy check
    std::int64_t aois_left_out = 0;
    bool unusable_media = false;
    double media_width = 0;
    double media_height = 0;
};
MethodsFile methods_file(const FileResult& result);

// What the text is built from: the batch's own facts, gathered as it runs.
struct MethodsFacts {
    std::time_t run_time = 0;  // the run stamp's time (SOURCE_DATE_EPOCH where set)
    std::int64_t files_analysed = 0;
    std::int64_t skipped[kSkipKindCount] = {};  // by SkipKind
    std::int64_t aois_measured = 0;
    std::int64_t aois_left_out = 0;  // malformed AOIs in analysed files
    std::int64_t files_unusable_media = 0;
    std::int64_t decimal_places = 1;
    bool coverage_checks = false;
    bool degrees = false;  // the viewing geometry was set
    ViewingGeometry viewing{};
    // With "fit": each distinct scale of the analysed files' stimuli, smallest first.
    double fit_scale_min = 0, fit_scale_max = 0;
    bool statistics = false;
    AoiGroups groups;
    NameMatching name_matching = NameMatching::exact;
    bool all_key_frames = false;                     // "key_frames": "all"
    std::int64_t files_with_several_key_frames = 0;  // files with an AOI of several key frames
    double tracker_accuracy_deg = 0;                 // the check ran when > 0 with the geometry set
    std::int64_t aois_flagged = 0;
    AoiConditions conditions;  // compared when two or more
    std::int64_t files_in_no_condition = 0;

    // The facts a batch fixes at its start, from its options.
    void take_options(const AnalysisOptions& options, std::int64_t places);

    // Counts one skipped file by its log line.
    void add_skipped(std::string_view skip_message);
    // Counts one analysed file (its AOIs, left-out AOIs, stimulus size and scale).
    void add_analysed(const MethodsFile& file);
    void add_analysed(const FileResult& result);
};

// The paragraphs, in order; every number is the batch's own. Names and
// patterns are shown as plain text, control characters replaced and long
// ones cut, and long lists summarised, so the text stays short for any batch.
std::vector<std::string> methods_paragraphs(const MethodsFacts& facts);
// The paragraphs as Markdown: separated by blank lines, ending in a newline.
std::string methods_markdown(const MethodsFacts& facts);

// The rule sentences of each figure family, with no batch's numbers, for the
// explanation window: a heading and its paragraph.
std::vector<std::pair<std::string, std::string>> figure_explanations();

}  // namespace qo
