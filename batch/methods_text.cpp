/*
 * Turns the facts a batch gathers into the plain-sentence methods text and the per-figure
 * explanations. A batch calls MethodsFacts::take_options once at its start, then add_skipped or
 * add_analysed once per file, and after it ends, methods_paragraphs or methods_markdown read the
 * accumulated counts. The rule sentences at the top are shared between those paragraphs and
 * figure_explanations, so both describe each figure in the same words. Every user-given name or
 * pattern passes through shown_name, and long lists are cut to a fixed number of entries, which
 * keeps the text short whatever the batch held.
 */
#include "methods_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "utf8_text.h"
#include "version.h"

namespace qo {

namespace {

// --- the rule sentences, shared by the methods text and the explanations ---

constexpr std::string_view kAreaRule =
    "Each AOI's surface area is computed with the shoelace formula, 0.5 × |Σ (xᵢ·yᵢ₊₁ − xᵢ₊₁·yᵢ)|, "
    "over the vertices of its first key frame as listed in the AOI file, in pixels of the stimulus image.";
constexpr std::string_view kPercentRule =
    "Area (%) is that area as a percentage of the stimulus's Width × Height as the AOI file records them.";
constexpr std::string_view kTotalRule =
    "A file's Total AOI Coverage (%) is the sum of its AOIs' shares, so an area where AOIs overlap is "
    "counted once for each of them.";
constexpr std::string_view kCoverageRule =
    "The AOIs' polygons are combined by exact polygon overlay under the non-zero winding rule: Union "
    "Coverage (%) is the share of the stimulus covered by at least one AOI, Overlap (%) the share the "
    "plain sum counts more than once, and Outside Image (%) the union's area beyond the stimulus's edges, "
    "each as a percentage of the stimulus's area; Region Area (px) is the area an AOI's polygon encloses, "
    "every piece once.";
constexpr std::string_view kDegreesRule =
    "An AOI's width and height in degrees are the differences of the arctangents of its extreme horizontal "
    "and vertical screen positions (in mm from the screen's centre) over the viewing distance, and its "
    "solid angle is the exact solid angle its polygon subtends at the eye on the flat screen, in square "
    "degrees.";
constexpr std::string_view kStatisticsRule =
    "Statistics across files are computed per AOI name from the unrounded values: N (the number of "
    "values used), the mean, the standard deviation with n − 1 in the denominator, the minimum, the "
    "median (the middle value, or the mean of the two middle values), the maximum and the coefficient of "
    "variation (SD ÷ mean × 100).";
constexpr std::string_view kGroupsRule =
    "An AOI group is a set of AOIs chosen by name patterns (shell-style wildcards, case-sensitive). Per "
    "file, Sum Area (%) adds its members' shares, Union Coverage (%) is the share of the stimulus covered "
    "by the union of their polygons (each point once, by the same exact overlay), and Overlap (%) is how "
    "much the members' areas within the stimulus add up to beyond that union.";
constexpr std::string_view kRoundingRule =
    "Figures are computed in double precision from the coordinates as stored and rounded once, at the end, "
    "halves to even.";

// At most this many groups, and patterns per group, are named; the rest are counted.
constexpr std::size_t kListedGroups = 10;
constexpr std::size_t kListedPatterns = 5;
// Counted in decoded characters, not bytes: a cut name keeps 79 characters plus the ellipsis, 80
// in all.
constexpr std::size_t kShownNameCharacters = 80;

// --- text helpers -----------------------------------------------------------

std::string str(std::string_view s) { return std::string(s); }

// A user's name or pattern as plain text: control characters replaced, cut
// with "…" when long, in quotes.
std::string shown_name(std::string_view text) {
    // Working on code points means the length limit counts characters and a cut can never split a
    // UTF-8 sequence.
    std::u32string chars = decode_utf8(text);
    for (char32_t& c : chars)
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) c = 0xFFFD;
    if (chars.size() > kShownNameCharacters) {
        // A 100-character name becomes its first 79 characters followed by "…".
        chars.resize(kShownNameCharacters - 1);
        chars += U'…';
    }
    return "\"" + encode_utf8(chars) + "\"";
}

// A number as the user gave it: whole numbers without a point, others in
// their shortest exact form.
std::string given(double value) {
    char buf[64];
    // With no format argument, to_chars writes the shortest text that reads back as the same
    // double: 600 gives "600" and 0.3 gives "0.3".
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return std::string(buf, end);
}

// A derived figure to `significant` digits, without trailing zeros.
std::string derived(double value, int significant = 4) {
    // Non-finite values go through given, so they read the same way in every paragraph.
    if (!std::isfinite(value)) return given(value);
    char buf[64];
    // %g drops trailing zeros: with 4 digits, 0.26458333 gives "0.2646" and 0.25 gives "0.25".
    std::snprintf(buf, sizeof buf, "%.*g", significant, value);
    return buf;
}

std::string count(std::int64_t n, std::string_view one, std::string_view many) {
    // Only exactly 1 takes the singular; 0 takes the plural, as in "0 AOIs were".
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // One item stands alone, two give "a and b", three or more give "a, b, and c"; an empty
        // list gives "".
        if (i > 0) out += i + 1 == items.size() ? (items.size() > 2 ? ", and " : " and ") : ", ";
        out += items[i];
    }
    return out;
}

std::string date_text(std::time_t time) {
    std::tm tm{};
    // The date is in UTC; a time gmtime_r cannot break down gives "an unknown date" rather than
    // garbage.
    if (gmtime_r(&time, &tm) == nullptr) return "an unknown date";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

struct SkipWords {
    std::string_view one, many;
};
// Indexed by SkipKind's value, so this list must stay in the enum's declaration order.
constexpr SkipWords kSkipWords[kSkipKindCount] = {
    {"file could not be opened or read", "files could not be opened or read"},
    {"file could not be read as JSON", "files could not be read as JSON"},
    {"file did not have the structure of an AOI file", "files did not have the structure of an AOI file"},
    {"file had no AOIs", "files had no AOIs"},
    {"file had no stimulus size (\"Media\")", "files had no stimulus size (\"Media\")"},
    {"file was skipped for another reason", "files were skipped for other reasons"},
};

// --- the paragraphs ---------------------------------------------------------

std::string run_paragraph(const MethodsFacts& f) {
    std::string p = "AOI sizes were computed with " + str(kCitationTitle) + " version " + QO_VERSION_FULL +
                    " on " + date_text(f.run_time) + " (UTC). ";
    // The total sums every kind, but the parenthesis names only kinds with a count, in SkipKind
    // order: 2 not_json and 1 no_media give "3 skipped (2 files could not be read as JSON and 1
    // file had no stimulus size (\"Media\"))".
    std::int64_t skipped = 0;
    for (const std::int64_t n : f.skipped) skipped += n;
    p += count(f.files_analysed, "AOI file was", "AOI files were") + " analysed";
    if (skipped == 0) {
        p += " and none was skipped. ";
    } else {
        std::vector<std::string> why;
        for (std::size_t k = 0; k < kSkipKindCount; ++k)
            if (f.skipped[k] > 0)
                why.push_back(std::to_string(f.skipped[k]) + " " +
                              std::string(f.skipped[k] == 1 ? kSkipWords[k].one : kSkipWords[k].many));
        p += " and " + std::to_string(skipped) + " skipped (" + joined(why) + "). ";
    }
    p += count(f.aois_measured, "AOI was", "AOIs were") + " measured";
    if (f.aois_left_out > 0)
        p += "; " + count(f.aois_left_out, "AOI was", "AOIs were") +
             " left out as malformed (no name, or no usable vertices)";
    p += ".";
    // These files still count as analysed; the sentence only says which of their figures are
    // missing.
    if (f.files_unusable_media > 0)
        p +=
            " In " + count(f.files_unusable_media, "file", "files") +
            " the stimulus size was not a positive area: " + (f.files_unusable_media == 1 ? "its" : "their") +
            " AOIs have no meaningful shares of the stimulus and no sizes in degrees, and are left out of "
            "the statistics.";
    return p;
}

std::string places_text(std::int64_t places) {
    // 2 gives "2 decimal places", 0 gives "whole numbers", and −2 gives "multiples of 100".
    if (places <= 0) return places == 0 ? "whole numbers" : "multiples of 1" + std::string(-places, '0');
    return count(places, "decimal place", "decimal places");
}

std::string key_frames_sentence(const MethodsFacts& f) {
    // Returns "" when neither case applies; each sentence begins with a space because it follows
    // kAreaRule directly.
    if (f.files_with_several_key_frames == 0 && !f.all_key_frames) return {};
    std::string p;
    if (f.files_with_several_key_frames > 0)
        p += " In " + count(f.files_with_several_key_frames, "file", "files") +
             " some AOIs have several key frames; their sizes are those of the first key frame listed, "
             "whatever its time.";
    if (f.all_key_frames)
        p += " Every key frame's size is also given on its own (the \"Key Frames\" sheet); statistics use "
             "the first key frame.";
    return p;
}

std::string area_paragraph(const MethodsFacts& f) {
    return str(kAreaRule) + key_frames_sentence(f) + " " + str(kPercentRule) + " " + str(kTotalRule) + " " +
           str(kRoundingRule) +
           (f.degrees ? " Areas, percentages and sizes in degrees" : " Areas and percentages") +
           " are given to " + places_text(f.decimal_places) + ".";
}

std::string matching_text(NameMatching matching) {
    switch (matching) {
        case NameMatching::trimmed:
            // NameMatching::exact, and any value not listed, falls through to "by their exact
            // name" below the switch.
            return "by their name with white space and invisible format characters at either end removed";
        case NameMatching::trimmed_casefold:
            return "by their name with white space and invisible format characters at either end removed and "
                   "case ignored (full Unicode case folding)";
        case NameMatching::exact:
            break;
    }
    return "by their exact name";
}

std::string accuracy_paragraph(const MethodsFacts& f) {
    // The accuracy is printed as the user gave it; methods_paragraphs adds this paragraph only
    // when the geometry is set and the accuracy is above 0.
    return "AOIs were checked against an eye-tracker accuracy of " + given(f.tracker_accuracy_deg) +
           "°: an AOI is flagged when its width or height in degrees is below twice the accuracy, when "
           "another AOI of its file lies within the accuracy (the angle at the eye between their closest "
           "points on the screen), or when it lies wholly or partly off the screen. " +
           count(f.aois_flagged, "AOI was", "AOIs were") + " flagged.";
}

// The first named sets (groups or conditions), each with its first patterns:
// "Faces" ("Face_*", "Eyes", and 3 more).
std::vector<std::string> listed_sets(const AoiGroups& sets) {
    // At most kListedGroups sets and kListedPatterns patterns per set: a set with 7 patterns shows
    // 5 and then "2 more", and a set with none shows "(no patterns)". Callers add the count of
    // sets past the tenth.
    std::vector<std::string> listed;
    for (std::size_t g = 0; g < std::min(sets.size(), kListedGroups); ++g) {
        const AoiGroup& set = sets[g];
        std::vector<std::string> patterns;
        for (std::size_t i = 0; i < std::min(set.patterns.size(), kListedPatterns); ++i)
            patterns.push_back(shown_name(set.patterns[i]));
        if (set.patterns.size() > kListedPatterns)
            patterns.push_back(std::to_string(set.patterns.size() - kListedPatterns) + " more");
        listed.push_back(shown_name(set.name) +
                         (patterns.empty() ? std::string(" (no patterns)") : " (" + joined(patterns) + ")"));
    }
    return listed;
}

std::string conditions_paragraph(const MethodsFacts& f) {
    std::vector<std::string> listed = listed_sets(f.conditions);
    // Twelve conditions list ten and end with "2 more".
    if (f.conditions.size() > kListedGroups)
        listed.push_back(std::to_string(f.conditions.size() - kListedGroups) + " more");
    std::string p =
        "AOI sizes were compared between " + std::to_string(f.conditions.size()) +
        " conditions, each a set of AOI files chosen by file-name patterns (a file belongs to the "
        "first that matches): " +
        joined(listed) + ". ";
    if (f.files_in_no_condition > 0)
        p += count(f.files_in_no_condition, "file matched", "files matched") + " no condition and " +
             (f.files_in_no_condition == 1 ? "was" : "were") + " left out of the comparison. ";
    p += "Per AOI name and condition the comparison gives N, the mean, the standard deviation (n − 1), the "
         "95 % "
         "confidence interval of the mean from Student's t, the median, the minimum and the maximum; between "
         "conditions, the ratio of the largest to the smallest mean and Welch's t test (two conditions) or "
         "Welch's one-way ANOVA (three or more).";
    return p;
}

std::string coverage_paragraph() {
    return "Overlap-aware coverage was computed for every file. " + str(kCoverageRule);
}

std::string geometry_paragraph(const MethodsFacts& f) {
    const ViewingGeometry& g = f.viewing;
    // Pitch in mm per pixel for each axis: 600 mm over 1920 px is 0.3125.
    const double pitch_x = g.screen_width_mm / g.screen_width_px;
    const double pitch_y = g.screen_height_mm / g.screen_height_px;
    std::string p = "Sizes in degrees of visual angle are for a screen of " + given(g.screen_width_px) +
                    " × " + given(g.screen_height_px) + " px showing a picture of " +
                    given(g.screen_width_mm) + " × " + given(g.screen_height_mm) + " mm (a pixel pitch of " +
                    derived(pitch_x) + " mm horizontally and " + derived(pitch_y) +
                    " mm vertically), viewed from " + given(g.viewing_distance_mm) +
                    " mm with the eye on the perpendicular through the screen's centre. ";
    // More than 1 % apart counts as non-square: pitches 0.3125 and 0.32 give a ratio of 1.024, so
    // the pixel is "2.4 % taller than wide".
    const double ratio = pitch_y / pitch_x;
    if (std::fabs(ratio - 1.0) > 0.01)
        p += "The pixels are not square: a pixel is " + derived(std::fabs(ratio - 1.0) * 100.0, 3) + " % " +
             (ratio > 1 ? "taller than wide" : "wider than tall") +
             ", and each axis is converted with its own pitch. ";
    if (g.placement == StimulusPlacement::fit) {
        p += "Each stimulus was scaled to fit the screen with its aspect ratio kept, and centred";
        // fit_scale_max stays 0 until add_analysed records a scale; equal bounds name one factor,
        // different bounds a range, and no recorded scale names no factor.
        if (f.fit_scale_max > 0 && f.fit_scale_min == f.fit_scale_max)
            p += ", by a factor of " + derived(f.fit_scale_min);
        else if (f.fit_scale_max > 0)
            p += ", by factors from " + derived(f.fit_scale_min) + " to " + derived(f.fit_scale_max);
        p += ". ";
    } else {
        p += "Each stimulus was shown at its own pixel size, centred on the screen. ";
    }
    // The chord that one degree spans at the centre is 2·d·tan(0.5°): at 600 mm that is 10.47 mm,
    // which is 33.51 px at a 0.3125 mm pitch.
    const double degree_mm = 2.0 * g.viewing_distance_mm * std::tan(0.5 * M_PI / 180.0);
    p += "At the screen's centre one degree spans " + derived(degree_mm / pitch_x) + " px horizontally and " +
         derived(degree_mm / pitch_y) + " px vertically. " + str(kDegreesRule);
    return p;
}

std::string statistics_paragraph(const MethodsFacts& f) {
    std::string p = str(kStatisticsRule) + " They are given for Area (%), Surface Area (px)";
    p += f.degrees ? " and Solid Angle (deg²)" : "";
    p += ", with AOIs brought together " + matching_text(f.name_matching) +
         ", and rounded like the other figures; an AOI "
         "whose value is not a finite number is not used.";
    return p;
}

std::string groups_paragraph(const MethodsFacts& f) {
    // More than ten groups read "12 AOI groups were defined, among them …, and 2 more"; ten or
    // fewer are all named after a colon.
    std::string p =
        count(static_cast<std::int64_t>(f.groups.size()), "AOI group was", "AOI groups were") + " defined";
    const std::vector<std::string> listed = listed_sets(f.groups);
    if (f.groups.size() > kListedGroups)
        p += ", among them " + joined(listed) + ", and " + std::to_string(f.groups.size() - kListedGroups) +
             " more";
    else
        p += ": " + joined(listed);
    p += ". " + str(kGroupsRule);
    // With exact matching nothing is added, because the group rule's case-sensitive wildcards
    // already describe it.
    if (f.name_matching != NameMatching::exact)
        p += " Names meet the patterns " + matching_text(f.name_matching) + ".";
    return p;
}

}  // namespace

std::string citation_sentence() {
    return "To cite the program: " + str(kCitationAuthors) + ", " + str(kCitationTitle) + " (version " +
           QO_VERSION_FULL + ") [computer software].";
}

// The order of the tests matters: a message ending in "(not UTF-8)" or "(nesting too deep)" counts
// as not_json even when it starts "Invalid AOI file:". Open, read, size and memory failures under
// that prefix count as not_read, every other message with that prefix counts as not_aoi_file, and
// any unrecognised message counts as other.
SkipKind skip_kind(std::string_view m) {
    const auto has = [m](std::string_view s) { return m.find(s) != std::string_view::npos; };
    if (m.starts_with("Invalid JSON in file:") || m.ends_with("(not UTF-8)") ||
        m.ends_with("(nesting too deep)"))
        return SkipKind::not_json;
    if (m.starts_with("No valid AOIs in file:")) return SkipKind::no_aois;
    if (m.starts_with("Missing Media info in file:")) return SkipKind::no_media;
    if (m.starts_with("Invalid AOI file:")) {
        if (has("(cannot open") || has("(cannot read") || m.ends_with("(not a regular file)") ||
            m.ends_with("(file too large)") || m.ends_with("(out of memory)"))
            return SkipKind::not_read;
        return SkipKind::not_aoi_file;
    }
    return SkipKind::other;
}

void MethodsFacts::add_skipped(std::string_view skip_message) {
    // skip_kind returns one of the six kinds, so the index always stays within skipped.
    ++skipped[static_cast<std::size_t>(skip_kind(skip_message))];
}

MethodsFile methods_file(const FileResult& result) {
    MethodsFile file;
    file.file_name = result.file_name;
    file.aois = static_cast<std::int64_t>(result.aoi_data.size());
    // Both flags come only from whether the file's warning text is non-empty; a file where the
    // accuracy check did not run counts 0 flagged AOIs.
    file.several_key_frames = !result.key_frames_warning.empty();
    file.aois_flagged = result.summary.aois_flagged.value_or(0);
    file.aois_left_out = result.aois_left_out;
    file.unusable_media = !result.media_size_warning.empty();
    file.media_width = result.media_width;
    file.media_height = result.media_height;
    return file;
}

void MethodsFacts::take_options(const AnalysisOptions& options, std::int64_t places) {
    decimal_places = places;
    coverage_checks = options.coverage_checks;
    // degrees follows from whether the viewing geometry is set; the accuracy is kept only when
    // accuracy_check() holds, and 0 suppresses the accuracy paragraph.
    degrees = viewing_geometry_is_set(options.viewing);
    viewing = options.viewing;
    statistics = options.aoi_statistics;
    // Groups and conditions are copied only when the options hold them, so a batch without them
    // keeps the empty defaults.
    if (options.groups) groups = options.groups->groups;
    name_matching = options.name_matching;
    all_key_frames = options.all_key_frames;
    tracker_accuracy_deg = options.accuracy_check() ? options.tracker_accuracy_deg : 0;
    if (options.conditions) conditions = *options.conditions;
}

void MethodsFacts::add_analysed(const FileResult& result) { add_analysed(methods_file(result)); }

void MethodsFacts::add_analysed(const MethodsFile& file) {
    ++files_analysed;
    aois_measured += file.aois;
    aois_left_out += file.aois_left_out;
    if (file.several_key_frames) ++files_with_several_key_frames;
    aois_flagged += file.aois_flagged;
    // A matcher is built for each file, and only when two or more conditions are compared, because
    // a single condition gets no comparison paragraph.
    if (conditions.size() >= 2 && !ConditionMatcher(conditions).condition_of(file.file_name))
        ++files_in_no_condition;
    // The early return keeps these files' stimuli, which have no usable size, out of the fit-scale
    // range.
    if (file.unusable_media) {
        ++files_unusable_media;
        return;
    }
    if (degrees && viewing.placement == StimulusPlacement::fit) {
        const double scale = screen_mapping(viewing, file.media_width, file.media_height).scale;
        if (std::isfinite(scale) && scale > 0) {
            // fit_scale_max > 0 marks that a scale was seen: the first scale sets the minimum
            // directly, since min against the starting 0 would keep 0. For example, scales 0.5 and
            // then 0.75 give a minimum of 0.5 and a maximum of 0.75.
            fit_scale_min = fit_scale_max > 0 ? std::min(fit_scale_min, scale) : scale;
            fit_scale_max = std::max(fit_scale_max, scale);
        }
    }
}

std::vector<std::string> methods_paragraphs(const MethodsFacts& facts) {
    // The run and area paragraphs always come first and the citation always comes last; every
    // paragraph between them appears only when its facts apply.
    std::vector<std::string> out{run_paragraph(facts), area_paragraph(facts)};
    if (facts.coverage_checks) out.push_back(coverage_paragraph());
    if (facts.degrees) out.push_back(geometry_paragraph(facts));
    if (facts.statistics) out.push_back(statistics_paragraph(facts));
    if (!facts.groups.empty()) out.push_back(groups_paragraph(facts));
    if (facts.conditions.size() >= 2) out.push_back(conditions_paragraph(facts));
    if (facts.degrees && facts.tracker_accuracy_deg > 0) out.push_back(accuracy_paragraph(facts));
    out.push_back(citation_sentence());
    return out;
}

std::string methods_markdown(const MethodsFacts& facts) {
    std::string out;
    for (const std::string& paragraph : methods_paragraphs(facts)) {
        // Blank lines go only between paragraphs, so the text neither starts with one nor has two
        // in a row; the single trailing newline ends the file.
        if (!out.empty()) out += "\n\n";
        out += paragraph;
    }
    return out + "\n";
}

// Each heading names the figures its sentence covers; the degrees entry adds how the stimulus is
// placed, which the methods text instead gives with the batch's own numbers.
std::vector<std::pair<std::string, std::string>> figure_explanations() {
    return {
        {"Surface Area (px)", str(kAreaRule)},
        {"Area (%)", str(kPercentRule)},
        {"Total AOI Coverage (%)", str(kTotalRule)},
        {"Union Coverage, Overlap and Outside Image (%), with coverage checks", str(kCoverageRule)},
        {"Width (°), Height (°) and Solid Angle (deg²), with the viewing geometry set",
         "The stimulus is placed on the screen as the settings say (at its own pixel size or scaled to fit, "
         "centred), and each vertex is converted to millimetres from the screen's centre with the screen's "
         "pixel pitch on each axis. " +
             str(kDegreesRule)},
        {"AOI Statistics", str(kStatisticsRule)},
        {"AOI Groups", str(kGroupsRule)},
        {"Rounding", str(kRoundingRule) + " The number of decimals is the \"decimal_places\" setting."},
    };
}

}  // namespace qo
