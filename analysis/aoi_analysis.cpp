#include "aoi_analysis.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "accuracy_check.h"
#include "aoi_conditions.h"
#include "aoi_document.h"
#include "app_log.h"
#include "coverage_geometry.h"
#include "settings_store.h"
#include "shared_state.h"

namespace qo {

double polygon_area(std::span<const Vertex> vertices) {
    const std::size_t n = vertices.size();
    if (n < 3) return 0.0;
    // x . y' and y . x' as two separate sums, each in index order, where the
    // primed arrays are shifted by one: v'[i] = v[i - 1], v'[0] = v[n - 1].
    double x_dot_y_shifted = 0.0;
    double y_dot_x_shifted = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vertex& previous = vertices[i == 0 ? n - 1 : i - 1];
        x_dot_y_shifted += vertices[i].x * previous.y;
        y_dot_x_shifted += vertices[i].y * previous.x;
    }
    return 0.5 * std::fabs(x_dot_y_shifted - y_dot_x_shifted);
}

ViewingGeometry viewing_geometry_setting(const SettingsInEffect& settings) {
    for (const UnusableSetting& entry : settings.unusable)
        for (const std::string_view key :
             {kScreenWidthPx.name, kScreenHeightPx.name, kScreenWidthMm.name, kScreenHeightMm.name,
              kViewingDistanceMm.name, kStimulusPlacement.name})
            if (entry.key == key) return {};
    const auto number = [&settings](std::string_view key) {
        return settings.values.at(std::string(key)).get<double>();
    };
    ViewingGeometry geometry;
    geometry.screen_width_px = number(kScreenWidthPx.name);
    geometry.screen_height_px = number(kScreenHeightPx.name);
    geometry.screen_width_mm = number(kScreenWidthMm.name);
    geometry.screen_height_mm = number(kScreenHeightMm.name);
    geometry.viewing_distance_mm = number(kViewingDistanceMm.name);
    geometry.placement = settings.values.at(std::string(kStimulusPlacement.name)) == "fit"
                             ? StimulusPlacement::fit
                             : StimulusPlacement::centre;
    return geometry;
}

ViewingGeometry viewing_geometry_setting() { return viewing_geometry_setting(settings_in_effect()); }

std::string ViewingGeometryGaps::text() const {
    std::string out;
    for (const auto& [keys, state] :
         {std::pair{&not_set, " not set"}, std::pair{&not_usable, " not usable"}}) {
        if (keys->empty()) continue;
        if (!out.empty()) out += "; ";
        for (std::size_t i = 0; i < keys->size(); ++i) out += (i > 0 ? ", " : "") + std::string((*keys)[i]);
        out += state;
    }
    return out;
}

ViewingGeometryGaps viewing_geometry_gaps(const SettingsInEffect& settings) {
    const auto unusable = [&settings](std::string_view key) {
        return std::any_of(settings.unusable.begin(), settings.unusable.end(),
                           [key](const UnusableSetting& entry) { return entry.key == key; });
    };
    ViewingGeometryGaps gaps;
    for (const std::string_view key : {kScreenWidthPx.name, kScreenHeightPx.name, kScreenWidthMm.name,
                                       kScreenHeightMm.name, kViewingDistanceMm.name}) {
        if (unusable(key)) {
            gaps.not_usable.push_back(key);
        } else if (settings.values.at(std::string(key)).get<double>() > 0) {
            gaps.any_set = true;
        } else {
            gaps.not_set.push_back(key);
        }
    }
    if (unusable(kStimulusPlacement.name)) gaps.not_usable.push_back(kStimulusPlacement.name);
    return gaps;
}

std::string viewing_geometry_warning(const SettingsInEffect& settings) {
    const ViewingGeometryGaps gaps = viewing_geometry_gaps(settings);
    if (!gaps.partial()) return {};
    return "Viewing geometry incomplete: " + gaps.text() + "; sizes in degrees left out";
}

bool AnalysisOptions::accuracy_check() const { return accuracy_check_runs(tracker_accuracy_deg, viewing); }

std::string accuracy_check_warning(const SettingsInEffect& settings) {
    const double accuracy = settings.values.at(std::string(kTrackerAccuracyDeg.name)).get<double>();
    if (!(accuracy > 0) || viewing_geometry_is_set(viewing_geometry_setting(settings))) return {};
    return "Tracker accuracy set but the viewing geometry is not; AOIs not checked against the accuracy";
}

AnalysisOptions analysis_options_setting(const SettingsInEffect& settings) {
    const auto flag = [&settings](const BoolSetting& key) {
        return settings.values.at(std::string(key.name)).get<bool>();
    };
    AnalysisOptions options{flag(kCoverageChecks), viewing_geometry_setting(settings), flag(kAoiStatistics)};
    // A stored value of another shape reads as the default already (settings_in_effect).
    options.name_matching =
        name_matching(settings.values.at(std::string(kAoiNameMatching.name)).get<std::string>());
    std::string error;
    std::optional<AoiGroups> groups =
        parse_aoi_groups(settings.values.at(std::string(kAoiGroups.name)), error);
    if (groups && !groups->empty())
        options.groups = std::make_shared<const BatchGroups>(std::move(*groups), options.name_matching);
    std::optional<AoiConditions> conditions =
        parse_aoi_conditions(settings.values.at(std::string(kConditions.name)), error);
    if (conditions && conditions->size() >= 2)
        options.conditions = std::make_shared<const AoiConditions>(std::move(*conditions));
    options.all_key_frames =
        all_key_frames(settings.values.at(std::string(kKeyFrames.name)).get<std::string>());
    options.tracker_accuracy_deg = settings.values.at(std::string(kTrackerAccuracyDeg.name)).get<double>();
    return options;
}

AnalysisOptions analysis_options_setting() { return analysis_options_setting(settings_in_effect()); }

namespace {

// Reads, parses and analyses one file. Each failure that skips the whole file
// is carried out as a Skip with its exact log message.
struct Skip {
    std::string message;
};

// Per-thread buffers: workers analyse many files each, so keep the memory.
struct ThreadBuffers {
    std::string content;                        // file bytes followed by the reader's padding
    std::vector<std::vector<Vertex>> polygons;  // every usable AOI's, for coverage and groups
    std::vector<double> percents;               // every usable AOI's unrounded share, for groups
    std::vector<VisualAngle> angles;            // every usable AOI's unrounded sizes, for the accuracy check
};

ThreadBuffers& thread_buffers() {
    thread_local ThreadBuffers buffers;
    return buffers;
}

Skip invalid_file(const std::string& path, std::string_view reason) {
    return Skip{"Invalid AOI file: " + path + " (" + std::string(reason) + ")"};
}

// Only plain files are read: a pipe blocks its reader until a writer comes, a
// device may never end, a socket cannot be read. Refused before any read.
void check_plain_file(const std::string& path, const struct stat& info) {
    if (S_ISDIR(info.st_mode)) throw invalid_file(path, "cannot open: Is a directory");
    if (!S_ISREG(info.st_mode)) throw invalid_file(path, "not a regular file");
    // The parser takes no more, so a larger file is not worth reading.
    if (static_cast<std::uintmax_t>(info.st_size) > kMaxDocumentBytes)
        throw invalid_file(path, "file too large");
}

// Reads the whole file into `content`, leaving kDocumentPadding bytes after it.
// Returns the number of bytes read.
std::size_t read_file(const std::string& path, std::string& content) {
    const auto cannot_open = [&path] {
        return invalid_file(path, std::string("cannot open: ") + std::strerror(errno));
    };
    // stat first, so a special file is never opened; O_NONBLOCK in case the
    // name is swapped for a pipe in between, and fstat checks what was opened.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw cannot_open();
    check_plain_file(path, info);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw cannot_open();
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &info) != 0) throw cannot_open();
    check_plain_file(path, info);

    std::size_t size = 0;
    const auto expected = static_cast<std::size_t>(info.st_size);
    std::size_t capacity = expected + 1;
    content.resize(capacity + kDocumentPadding);
    for (;;) {
        if (size == capacity) {  // the file grew while being read
            if (size > kMaxDocumentBytes) throw invalid_file(path, "file too large");
            capacity *= 2;
            content.resize(capacity + kDocumentPadding);
        }
        const ssize_t got = ::read(fd, content.data() + size, capacity - size);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw invalid_file(path, std::string("cannot read: ") + std::strerror(errno));
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
        // All the bytes fstat announced, and not one more though one more was asked
        // for: the end, without a second call just to see 0.
        if (size == expected && size < capacity) break;
    }
    std::memset(content.data() + size, 0, kDocumentPadding);
    return size;
}

// Area as a rounded percentage of the media area: divide first, then multiply.
Number rounded_percent(double area, double media_area, std::int64_t places) {
    return round_to_places(area / media_area * 100.0, places);
}

// The part of the regions' summed area the union covers only once; sums of
// the same areas in another order can differ in the last bit.
double counted_more_than_once(double regions_inside, double union_inside) {
    return std::max(regions_inside - union_inside, 0.0);
}

// Regions, union, overlap and notes for the usable AOIs (`rows`, with their
// `polygons` in the same order). A geometry failure costs only these figures.
// With `keep`, the regions stay there for measure_groups.
FileCoverage measure_coverage(const std::string& path, const std::vector<AoiRow>& rows,
                              std::span<const std::vector<Vertex>> polygons, double width, double height,
                              double media_area, std::int64_t places, MadeRegions* keep) {
    FileCoverage coverage;
    coverage.aois.resize(rows.size());
    if (rows.empty()) {
        coverage.union_coverage = coverage.overlap = coverage.outside_image = std::int64_t{0};
        return coverage;
    }
    std::vector<unsigned> notes(rows.size(), 0);
    std::vector<std::string> names;
    names.reserve(rows.size());
    std::unordered_map<std::string_view, std::size_t> name_counts;
    for (const AoiRow& row : rows) names.push_back(aoi_name_text(row.aoi_name));
    for (const std::string& name : names) ++name_counts[name];
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (name_counts[names[i]] > 1) notes[i] |= kDuplicateName;

    try {
        const CoverageAreas areas = coverage_areas(polygons, width, height, keep);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            notes[i] |= areas.regions[i].notes;
            coverage.aois[i].region_area = round_to_places(areas.regions[i].area, places);
        }
        const double counted_twice = counted_more_than_once(areas.regions_inside, areas.union_inside);
        coverage.union_coverage = rounded_percent(areas.union_inside, media_area, places);
        coverage.overlap = rounded_percent(counted_twice, media_area, places);
        coverage.outside_image = rounded_percent(areas.union_outside, media_area, places);
    } catch (const GeometryError& error) {
        coverage.error = error.what();
        log_error("Coverage not computed for file: " + path + " (" + coverage.error + ")");
        const bool beyond = dynamic_cast<const BeyondExactRange*>(&error) != nullptr;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            notes[i] |= beyond && !within_exact_range(polygons[i]) ? kBeyondExactRange : kGeometryError;
            if (!has_three_distinct_vertices(polygons[i])) notes[i] |= kTooFewVertices;
        }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        coverage.aois[i].geometry = geometry_notes_text(notes[i]);
        if (!coverage.aois[i].geometry.empty())
            log_warning(path + ": AOI " + names[i] + ": " + coverage.aois[i].geometry);
    }
    return coverage;
}

// Each group's members among the usable AOIs (`rows`, with their unrounded
// `percents` and `polygons` in the same order), their summed share, and the
// union and overlap of their regions. Each distinct name is matched once.
// Regions that measure_coverage kept in `made` are not made again.
std::vector<GroupFigures> measure_groups(const std::string& path, const BatchGroups& batch_groups,
                                         const std::vector<AoiRow>& rows, std::span<const double> percents,
                                         std::span<const std::vector<Vertex>> polygons, double width,
                                         double height, double media_area, std::int64_t places,
                                         MadeRegions* made) {
    // The rows of each distinct name, in order of first appearance.
    std::unordered_map<std::string, std::size_t> name_index;
    std::vector<std::vector<std::uint32_t>> rows_of_name;
    std::vector<const std::string*> names;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto [it, added] = name_index.try_emplace(aoi_name_text(rows[i].aoi_name), rows_of_name.size());
        if (added) {
            rows_of_name.emplace_back();
            names.push_back(&it->first);
        }
        rows_of_name[it->second].push_back(static_cast<std::uint32_t>(i));
    }
    const AoiGroups& groups = batch_groups.groups;
    const AoiGroupMatcher& matcher = batch_groups.matcher;
    std::vector<std::vector<std::uint32_t>> members(groups.size());
    for (std::size_t n = 0; n < names.size(); ++n)
        for (const std::size_t g : matcher.groups_of(*names[n]))
            members[g].insert(members[g].end(), rows_of_name[n].begin(), rows_of_name[n].end());
    // A group's rows in file order, whatever the order of the names.
    for (auto& in : members) std::sort(in.begin(), in.end());

    std::vector<GroupFigures> figures(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (members[g].empty()) continue;  // the defaults: integer 0s
        double sum = 0.0;
        for (const std::uint32_t i : members[g]) sum += percents[i];
        figures[g].members = static_cast<std::int64_t>(members[g].size());
        figures[g].sum_area = round_to_places(sum, places);
    }
    try {
        const std::vector<SubsetAreas> areas = subset_areas(polygons, members, width, height, made);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (members[g].empty()) continue;
            const double union_percent = areas[g].union_inside / media_area * 100.0;
            figures[g].union_coverage = round_to_places(union_percent, places);
            figures[g].union_coverage_unrounded = union_percent;
            figures[g].overlap = rounded_percent(
                counted_more_than_once(areas[g].regions_inside, areas[g].union_inside), media_area, places);
        }
    } catch (const GeometryError& error) {
        log_error("Group coverage not computed for file: " + path + " (" + error.what() + ")");
        for (GroupFigures& group : figures) {
            if (group.members == 0) continue;  // nothing to unite: its 0s stand
            group.union_coverage.reset();
            group.overlap.reset();
            group.union_coverage_unrounded = std::numeric_limits<double>::quiet_NaN();
        }
    }
    return figures;
}

// Every key frame of `aoi` (the file's row `row`) as rows, and their span.
void measure_key_frames(const AoiDocument& document, const DocumentAoi& aoi, std::size_t row,
                        const AoiName& name, double media_area, const ScreenMapping* mapping,
                        std::int64_t places, FileResult& result) {
    AoiKeyFrames span;
    span.count = static_cast<std::int64_t>(aoi.frame_count);
    std::optional<double> least, most;  // unrounded, over the active frames with vertices
    std::int64_t index = 0;
    for (const KeyFrame& frame : document.key_frames(aoi)) {
        KeyFrameRow out{
            row, name, ++index, frame.seconds, frame.active, {}, {}, {}, key_frame_notes_text(frame.notes)};
        if (frame.has_vertices()) {
            const std::span<const Vertex> vertices = document.frame_vertices(frame);
            const double area = polygon_area(vertices);
            const double percent = area / media_area * 100.0;
            out.surface_area = round_to_places(area, places);
            out.area_percent = round_to_places(percent, places);
            if (mapping != nullptr) {
                const VisualAngle angle = polygon_visual_angle(vertices, *mapping);
                out.visual_angle = VisualAngle{round_to_places(angle.width_deg, places),
                                               round_to_places(angle.height_deg, places),
                                               round_to_places(angle.solid_angle_deg2, places)};
            }
            if (frame.counts_as_active()) {
                least = least ? std::min(*least, percent) : percent;
                most = most ? std::max(*most, percent) : percent;
            }
        }
        result.key_frames.push_back(std::move(out));
    }
    if (least) span.min_percent = round_to_places(*least, places);
    if (most) span.max_percent = round_to_places(*most, places);
    result.aoi_key_frames.push_back(span);
}

// Every usable AOI (the rows, with their `polygons` and unrounded `angles` in
// the same order) against the tracker's accuracy; the file's count of flagged
// AOIs and its WARNING line. A geometry failure costs the gaps and screen notes.
void measure_accuracy(const std::string& path, FileResult& result,
                      std::span<const std::vector<Vertex>> polygons, std::span<const VisualAngle> angles,
                      const AnalysisOptions& options, const ScreenMapping& mapping, std::int64_t places) {
    std::vector<AoiRow>& rows = result.aoi_data;
    std::vector<std::string> names;
    names.reserve(rows.size());
    for (const AoiRow& row : rows) names.push_back(aoi_name_text(row.aoi_name));
    std::vector<AccuracySubject> subjects;
    subjects.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        subjects.push_back({polygons[i], names[i], angles[i].width_deg, angles[i].height_deg});
    AccuracyOutcomes outcomes =
        check_accuracy(subjects, options.viewing, mapping, options.tracker_accuracy_deg);
    if (!outcomes.error.empty())
        log_error("Accuracy check not computed for file: " + path + " (" + outcomes.error + ")");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        AccuracyOutcome& outcome = outcomes.aois[i];
        std::optional<double> gap;
        if (!std::isnan(outcome.gap_deg)) gap = round_to_places(outcome.gap_deg, places);
        rows[i].accuracy = AoiAccuracy{gap, std::move(outcome.check)};
    }
    result.summary.aois_flagged = outcomes.flagged;
    result.accuracy_warning = accuracy_warning(outcomes.flagged, result.file_name);
    if (!result.accuracy_warning.empty()) log_warning(result.accuracy_warning);
}

std::optional<FileResult> analyse(const std::string& path, const AnalysisOptions& options) {
    // 1. A cancelled batch reads no further files.
    if (cancel_event().load()) return std::nullopt;
    // Read once: a settings save during the batch must not round this file two ways.
    const std::int64_t places = setting(kDecimalPlaces);

    // 2. Read and parse.
    ThreadBuffers& buffers = thread_buffers();
    const std::size_t size = read_file(path, buffers.content);
    AoiDocumentPtr document_ptr;
    try {
        document_ptr = read_aoi_document(buffers.content.data(), size, std::filesystem::path(path));
    } catch (const DocumentError& error) {
        if (error.invalid_json) throw Skip{"Invalid JSON in file: " + path};
        throw invalid_file(path, error.what());
    }
    const AoiDocument& document = *document_ptr;

    // 3. AOIs present and not empty.
    if (document.aoi_list == AoiList::missing_or_empty) throw Skip{"No valid AOIs in file: " + path};

    // 4. Media size present; only presence counts here (a non-object lacks both).
    const MediaSide& width = document.media_width;
    const MediaSide& height = document.media_height;
    if (!width.given || !height.given) throw Skip{"Missing Media info in file: " + path};

    // 5. Name and media area.
    const auto width_value = width.value;
    const auto height_value = height.value;
    if (!width_value || !height_value)
        throw invalid_file(path, "\"Media\" \"Width\" or \"Height\" is not a number");
    const double media_area = *width_value * *height_value;
    const std::string name = std::filesystem::path(path).filename().string();
    // A size that is not a positive, finite area still gives its figures, as
    // stored files have always had them, but says so, and gives nothing that
    // would pass for a measurement: no degrees, nothing in the statistics.
    const bool media_usable =
        *width_value > 0 && *height_value > 0 && std::isfinite(media_area) && media_area > 0;

    // 6. Each AOI in order. The whole array is checked before any line is
    // logged, so a file skipped for its shape gets one line only.
    if (document.aoi_list == AoiList::not_an_array)
        throw invalid_file(path, "\"Aois\" is neither an array nor empty");

    // Sizes in degrees, rounded like the other figures.
    const bool degrees = viewing_geometry_is_set(options.viewing) && media_usable;
    ScreenMapping mapping;
    if (degrees) mapping = screen_mapping(options.viewing, *width_value, *height_value);
    const auto rounded = [places](const VisualAngle& angle) {
        return VisualAngle{round_to_places(angle.width_deg, places),
                           round_to_places(angle.height_deg, places),
                           round_to_places(angle.solid_angle_deg2, places)};
    };

    FileResult result;
    result.file_name = name;
    result.aoi_data.reserve(document.aois.size());
    if (options.sizes_kept()) result.unrounded.reserve(document.aois.size());
    bool any_row = false;
    double total = 0.0;
    std::size_t bad_aois = 0;
    std::size_t index = 0;
    std::size_t polygon_count = 0;
    std::size_t moving_aois = 0;  // rows whose AOI has several key frames
    const bool groups = options.groups != nullptr && !options.groups->groups.empty();
    if (groups) buffers.percents.clear();
    const bool accuracy = degrees && options.accuracy_check();
    if (accuracy) buffers.angles.clear();
    for (const DocumentAoi& aoi : document.aois) {
        // Which AOI, for the rare message only: no text built on the common path.
        const auto bad_aoi = [&path, index](const char* what) {
            return invalid_file(path, "\"Aois\"[" + std::to_string(index) + "] " + what);
        };
        ++index;
        if (aoi.shape == AoiShape::not_an_object) throw bad_aoi("is not an object");
        // A row needs a name, so a nameless AOI is skipped here (the preview still draws it).
        if (!aoi.name || aoi.shape == AoiShape::incomplete) {
            ++bad_aois;
            continue;
        }
        if (aoi.shape == AoiShape::malformed) throw bad_aoi(aoi.problem);
        const std::span<const Vertex> vertices = document.first_vertices(aoi);
        if (aoi.frame_count > 1) ++moving_aois;

        const double area = polygon_area(vertices);
        const double percent = area / media_area * 100.0;
        total += percent;
        any_row = true;
        result.aoi_data.push_back(
            AoiRow{name, *aoi.name, round_to_places(area, places), round_to_places(percent, places)});
        double solid_angle = std::numeric_limits<double>::quiet_NaN();
        if (degrees) {
            const VisualAngle angle = polygon_visual_angle(vertices, mapping);
            solid_angle = angle.solid_angle_deg2;
            result.aoi_data.back().visual_angle = rounded(angle);
            if (accuracy) buffers.angles.push_back(angle);
        }
        if (options.all_key_frames)
            measure_key_frames(document, aoi, result.aoi_data.size() - 1, result.aoi_data.back().aoi_name,
                               media_area, degrees ? &mapping : nullptr, places, result);
        if (options.sizes_kept())
            result.unrounded.push_back(AoiSizes{
                area, media_usable ? percent : std::numeric_limits<double>::quiet_NaN(), solid_angle});
        if (groups) buffers.percents.push_back(percent);
        if (options.coverage_checks || groups || accuracy) {
            if (buffers.polygons.size() == polygon_count) buffers.polygons.emplace_back();
            buffers.polygons[polygon_count++].assign(vertices.begin(), vertices.end());
        }
    }
    for (std::size_t i = 0; i < bad_aois; ++i) log_error("Invalid AOI structure in file: " + path);
    result.aois_left_out = static_cast<std::int64_t>(bad_aois);
    result.media_width = *width_value;
    result.media_height = *height_value;
    // With both on, the groups take the regions the coverage made.
    std::optional<MadeRegions> regions;
    if (options.coverage_checks && groups) regions.emplace();
    MadeRegions* shared = regions ? &*regions : nullptr;
    if (options.coverage_checks) {
        result.coverage =
            measure_coverage(path, result.aoi_data, std::span(buffers.polygons.data(), polygon_count),
                             *width_value, *height_value, media_area, places, shared);
    }
    if (groups) {
        result.groups = measure_groups(path, *options.groups, result.aoi_data, buffers.percents,
                                       std::span(buffers.polygons.data(), polygon_count), *width_value,
                                       *height_value, media_area, places, shared);
        if (!media_usable)
            for (GroupFigures& figures : result.groups)
                figures.union_coverage_unrounded = std::numeric_limits<double>::quiet_NaN();
    }
    if (accuracy) {
        measure_accuracy(path, result, std::span(buffers.polygons.data(), polygon_count), buffers.angles,
                         options, mapping, places);
    }
    if (!media_usable) {
        result.media_size_warning =
            "Stimulus size " + width.text + " x " + height.text + " in " + path +
            (*width_value > 0 && *height_value > 0 ? " has no finite, positive area" : " is not positive") +
            "; its shares of the stimulus and sizes in degrees are not meaningful";
        log_warning(result.media_size_warning);
    }

    if (moving_aois > 0 && !options.all_key_frames) {
        result.key_frames_warning = std::to_string(moving_aois) + " AOIs in " + path +
                                    " have several key frames; the first listed is used for their sizes";
        log_warning(result.key_frames_warning);
    }

    // 7. The result, with the document kept for the preview.
    result.summary.image = name;
    if (degrees) result.summary.stimulus = rounded(stimulus_visual_angle(mapping));
    if (any_row) {
        result.summary.total_coverage = round_to_places(total, places);
    } else {
        result.summary.total_coverage = std::int64_t{0};
    }
    result.document = std::move(document_ptr);
    return result;
}

// Logging must not let an exception out of process_file either.
void log_skip(const std::string& message) noexcept {
    try {
        log_error(message);
    } catch (...) {
    }
}

void log_skip(const std::string& path, const char* reason) noexcept {
    try {
        log_error(invalid_file(path, reason).message);
    } catch (...) {
    }
}

// A worker that met one huge file should not hold its buffers for good.
void trim_thread_buffers() {
    constexpr std::size_t kKeepBytes = std::size_t{64} << 20;
    ThreadBuffers& buffers = thread_buffers();
    if (buffers.content.capacity() > kKeepBytes) std::string().swap(buffers.content);
    trim_document_reader();
    if (buffers.polygons.size() > 1024) std::vector<std::vector<Vertex>>().swap(buffers.polygons);
    if (buffers.percents.size() > 1024) std::vector<double>().swap(buffers.percents);
    if (buffers.angles.size() > 1024) std::vector<VisualAngle>().swap(buffers.angles);
}

}  // namespace

std::optional<FileResult> process_file(const std::string& path, const AnalysisOptions& options) {
    std::optional<FileResult> result;
    try {
        result = analyse(path, options);
    } catch (const Skip& skip) {
        log_skip(skip.message);
    } catch (const std::exception& error) {
        log_skip(path, error.what());
    } catch (...) {
        log_skip(path, "unexpected failure");
    }
    try {
        trim_thread_buffers();
    } catch (...) {
    }
    return result;
}

}  // namespace qo
