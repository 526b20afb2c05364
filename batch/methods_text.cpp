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
constexpr std::size_t kShownNameCharacters = 80;

// --- text helpers -----------------------------------------------------------

std::string str(std::string_view s) { return std::string(s); }

// A user's name or pattern as plain text: control characters replaced, cut
// with "…" when long, in quotes.
std::string shown_name(std::string_view text) {
    std::u32string chars = decode_utf8(text);
    for (char32_t& c : chars)
        if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) c = 0xFFFD;
    if (chars.size() > kShownNameCharacters) {
        chars.resize(kShownNameCharacters - 1);
        chars += U'…';
    }
    return "\"" + encode_utf8(chars) + "\"";
}

// A number as the user gave it: whole numbers without a point, others in
// their shortest exact form.
std::string given(double value) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return std::string(buf, end);
}

// A derived figure to `significant` digits, without trailing zeros.
std::string derived(double value, int significant = 4) {
    if (!std::isfinite(value)) return given(value);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", significant, value);
    return buf;
}

std::string count(std::int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? (items.size() > 2 ? ", and " : " and ") : ", ";
        out += items[i];
    }
    return out;
}

std::string date_text(std::time_t time) {
    std::tm tm{};
    if (gmtime_r(&time, &tm) == nullptr) return "an unknown date";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

struct SkipWords {
    std::string_view one, many;
};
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
    if (f.files_unusable_media > 0)
        p +=
            " In " + count(f.files_unusable_media, "file", "files") +
            " the stimulus size was not a positive area: " + (f.files_unusable_media == 1 ? "its" : "their") +
            " AOIs have no meaningful shares of the stimulus and no sizes in degrees, and are left out of "
            "the statistics.";
    return p;
}

std::string places_text(std::int64_t places) {
    if (places <= 0) return places == 0 ? "whole numbers" : "multiples of 1" + std::string(-places, '0');
    return count(places, "decimal place", "decimal places");
}

std::string area_paragraph(const MethodsFacts& f) {
    return str(kAreaRule) + " " + str(kPercentRule) + " " + str(kTotalRule) + " " + str(kRoundingRule) +
           (f.degrees ? " Areas, percentages and sizes in degrees" : " Areas and percentages") +
           " are given to " + places_text(f.decimal_places) + ".";
}

std::string coverage_paragraph() {
    return "Overlap-aware coverage was computed for every file. " + str(kCoverageRule);
}

std::string geometry_paragraph(const MethodsFacts& f) {
    const ViewingGeometry& g = f.viewing;
    const double pitch_x = g.screen_width_mm / g.screen_width_px;
    const double pitch_y = g.screen_height_mm / g.screen_height_px;
    std::string p = "Sizes in degrees of visual angle are for a screen of " + given(g.screen_width_px) +
                    " × " + given(g.screen_height_px) + " px showing a picture of " +
                    given(g.screen_width_mm) + " × " + given(g.screen_height_mm) + " mm (a pixel pitch of " +
                    derived(pitch_x) + " mm horizontally and " + derived(pitch_y) +
                    " mm vertically), viewed from " + given(g.viewing_distance_mm) +
                    " mm with the eye on the perpendicular through the screen's centre. ";
    const double ratio = pitch_y / pitch_x;
    if (std::fabs(ratio - 1.0) > 0.01)
        p += "The pixels are not square: a pixel is " + derived(std::fabs(ratio - 1.0) * 100.0, 3) + " % " +
             (ratio > 1 ? "taller than wide" : "wider than tall") +
             ", and each axis is converted with its own pitch. ";
    if (g.placement == StimulusPlacement::fit) {
        p += "Each stimulus was scaled to fit the screen with its aspect ratio kept, and centred";
        if (f.fit_scale_max > 0 && f.fit_scale_min == f.fit_scale_max)
            p += ", by a factor of " + derived(f.fit_scale_min);
        else if (f.fit_scale_max > 0)
            p += ", by factors from " + derived(f.fit_scale_min) + " to " + derived(f.fit_scale_max);
        p += ". ";
    } else {
        p += "Each stimulus was shown at its own pixel size, centred on the screen. ";
    }
    const double degree_mm = 2.0 * g.viewing_distance_mm * std::tan(0.5 * M_PI / 180.0);
    p += "At the screen's centre one degree spans " + derived(degree_mm / pitch_x) + " px horizontally and " +
         derived(degree_mm / pitch_y) + " px vertically. " + str(kDegreesRule);
    return p;
}

std::string statistics_paragraph(const MethodsFacts& f) {
    std::string p = str(kStatisticsRule) + " They are given for Area (%), Surface Area (px)";
    p += f.degrees ? " and Solid Angle (deg²)" : "";
    p += ", with AOIs brought together by their exact name, and rounded like the other figures; an AOI "
         "whose value is not a finite number is not used.";
    return p;
}

std::string groups_paragraph(const MethodsFacts& f) {
    std::string p =
        count(static_cast<std::int64_t>(f.groups.size()), "AOI group was", "AOI groups were") + " defined";
    std::vector<std::string> listed;
    for (std::size_t g = 0; g < std::min(f.groups.size(), kListedGroups); ++g) {
        const AoiGroup& group = f.groups[g];
        std::vector<std::string> patterns;
        for (std::size_t i = 0; i < std::min(group.patterns.size(), kListedPatterns); ++i)
            patterns.push_back(shown_name(group.patterns[i]));
        if (group.patterns.size() > kListedPatterns)
            patterns.push_back(std::to_string(group.patterns.size() - kListedPatterns) + " more");
        listed.push_back(shown_name(group.name) +
                         (patterns.empty() ? std::string(" (no patterns)") : " (" + joined(patterns) + ")"));
    }
    if (f.groups.size() > kListedGroups)
        p += ", among them " + joined(listed) + ", and " + std::to_string(f.groups.size() - kListedGroups) +
             " more";
    else
        p += ": " + joined(listed);
    return p + ". " + str(kGroupsRule);
}

}  // namespace

std::string citation_sentence() {
    return "To cite the program: " + str(kCitationAuthors) + ", " + str(kCitationTitle) + " (version " +
           QO_VERSION_FULL + ") [computer software].";
}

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
    ++skipped[static_cast<std::size_t>(skip_kind(skip_message))];
}

MethodsFile methods_file(const FileResult& result) {
    return MethodsFile{static_cast<std::int64_t>(result.aoi_data.size()), result.aois_left_out,
                       !result.media_size_warning.empty(), result.media_width, result.media_height};
}

void MethodsFacts::add_analysed(const FileResult& result) { add_analysed(methods_file(result)); }

void MethodsFacts::add_analysed(const MethodsFile& file) {
    ++files_analysed;
    aois_measured += file.aois;
    aois_left_out += file.aois_left_out;
    if (file.unusable_media) {
        ++files_unusable_media;
        return;
    }
    if (degrees && viewing.placement == StimulusPlacement::fit) {
        const double scale = screen_mapping(viewing, file.media_width, file.media_height).scale;
        if (std::isfinite(scale) && scale > 0) {
            fit_scale_min = fit_scale_max > 0 ? std::min(fit_scale_min, scale) : scale;
            fit_scale_max = std::max(fit_scale_max, scale);
        }
    }
}

std::vector<std::string> methods_paragraphs(const MethodsFacts& facts) {
    std::vector<std::string> out{run_paragraph(facts), area_paragraph(facts)};
    if (facts.coverage_checks) out.push_back(coverage_paragraph());
    if (facts.degrees) out.push_back(geometry_paragraph(facts));
    if (facts.statistics) out.push_back(statistics_paragraph(facts));
    if (!facts.groups.empty()) out.push_back(groups_paragraph(facts));
    out.push_back(citation_sentence());
    return out;
}

std::string methods_markdown(const MethodsFacts& facts) {
    std::string out;
    for (const std::string& paragraph : methods_paragraphs(facts)) {
        if (!out.empty()) out += "\n\n";
        out += paragraph;
    }
    return out + "\n";
}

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
