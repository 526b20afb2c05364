#pragma once
// AoiDocument: one .aois file read once into typed values. The analysis, the
// preview, the picture export and the command line all take this view; only
// aoi_document.cpp reads the JSON itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "aoi_document_fwd.h"
#include "vertex.h"

namespace qo {

// An AOI name as read: text stays text, numbers stay numbers, anything else
// (true, null, arrays, objects, integers past the 64-bit range) becomes its
// compact JSON text.
using AoiName = std::variant<std::string, std::int64_t, double>;
std::string aoi_name_text(const AoiName& name);

// What the first key frame gives an AOI, the one its sizes come from.
enum class AoiShape {
    polygon,        // the first key frame's "Vertices" were read
    not_an_object,  // the entry itself is not an object
    incomplete,     // "KeyFrames" missing or empty, or its first frame without "Vertices"
    malformed,      // a member of the wrong kind: `problem` says which
};

// What is amiss with one key frame, as bits of KeyFrame::notes.
enum KeyFrameNote : std::uint16_t {
    kFrameNotAnObject = 1 << 0,   // "not an object"
    kFrameNoVertices = 1 << 1,    // "no vertices": "Vertices" missing or empty
    kFrameBadVertices = 1 << 2,   // "\"Vertices\" is not a list of numeric points"
    kSecondsNotNumber = 1 << 3,   // "\"Seconds\" is not a number"
    kSecondsNegative = 1 << 4,    // "\"Seconds\" is negative"
    kSecondsOutOfOrder = 1 << 5,  // "\"Seconds\" out of order"
    kActiveNotBoolean = 1 << 6,   // "\"IsActive\" is not a boolean"
};
// The notes' texts joined by "; ", in the order of the bits; empty for none.
std::string key_frame_notes_text(std::uint16_t notes);

// One entry of an AOI's "KeyFrames".
struct KeyFrame {
    std::size_t first_vertex = 0;  // into AoiDocument::vertices
    std::size_t vertex_count = 0;
    std::optional<double> seconds;  // "Seconds" when it is a number
    std::optional<bool> active;     // "IsActive" when it is a boolean
    std::uint16_t notes = 0;        // KeyFrameNote bits

    // Vertices to measure: the frame is an object with a non-empty list of numeric points.
    bool has_vertices() const {
        return (notes & (kFrameNotAnObject | kFrameNoVertices | kFrameBadVertices)) == 0;
    }
    // Whether the frame counts where only active frames do: unless "IsActive" is false.
    bool counts_as_active() const { return active.value_or(true); }
};

// One "Aois" entry.
struct DocumentAoi {
    std::optional<AoiName> name;        // "Name", absent when the AOI has none
    std::optional<std::string> colour;  // "Color" when it is text
    AoiShape shape = AoiShape::polygon;
    const char* problem = nullptr;  // for `malformed`, e.g. "\"Vertices\" is not an array"
    std::size_t first_frame = 0;    // into AoiDocument::frames
    std::size_t frame_count = 0;    // every entry of "KeyFrames", usable or not
};

// "Media" "Width" or "Height".
struct MediaSide {
    bool given = false;           // the member is there, whatever its kind
    std::optional<double> value;  // when it is a number
    std::string text;             // the number as the file writes it: whole numbers without a point
};

// What "Aois" holds.
enum class AoiList { missing_or_empty, not_an_array, array };

// Immutable once built; shared between the batch, preview_data and previews.
struct AoiDocument {
    // Reads `json_text` (a document as a file holds it); throws DocumentError
    // when it is not a JSON object.
    AoiDocument(std::string_view json_text, std::filesystem::path source_path);
    AoiDocument() = default;

    std::filesystem::path source_path;  // the .aois file the document was read from
    MediaSide media_width;
    MediaSide media_height;
    std::string media_file;  // "Media" "File" when it is text
    AoiList aoi_list = AoiList::missing_or_empty;
    std::vector<DocumentAoi> aois;  // in file order
    std::vector<KeyFrame> frames;   // every AOI's key frames, AOI after AOI
    std::vector<Vertex> vertices;   // every key frame's vertices, frame after frame

    std::span<const KeyFrame> key_frames(const DocumentAoi& aoi) const {
        return std::span(frames).subspan(aoi.first_frame, aoi.frame_count);
    }
    std::span<const Vertex> frame_vertices(const KeyFrame& frame) const {
        return std::span(vertices).subspan(frame.first_vertex, frame.vertex_count);
    }
    // The first key frame's vertices: whole only when the shape is `polygon`.
    std::span<const Vertex> first_vertices(const DocumentAoi& aoi) const {
        return aoi.frame_count == 0 ? std::span<const Vertex>() : frame_vertices(frames[aoi.first_frame]);
    }
    // The most key frames any one AOI has.
    std::size_t most_key_frames() const;
};

// Why bytes are no AOI document: `invalid_json` for text that is not JSON at
// all (numbers beyond the double or 64-bit range included), else what() names
// the reason ("not UTF-8", "top level is not an object", ...).
struct DocumentError : std::runtime_error {
    DocumentError(const std::string& reason, bool invalid_json)
        : std::runtime_error(reason), invalid_json(invalid_json) {}
    bool invalid_json;
};

// The largest text the reader takes (4 GiB).
inline constexpr std::size_t kMaxDocumentBytes = 0xFFFFFFFF;
// Bytes the reader may read past the text it is given; they must be readable.
inline constexpr std::size_t kDocumentPadding = 64;

// Reads `length` bytes at `text` (a UTF-8 byte order mark skipped), followed
// by kDocumentPadding readable bytes, into a document. Each thread keeps its
// own parser. Throws DocumentError.
AoiDocumentPtr read_aoi_document(const char* text, std::size_t length, std::filesystem::path source_path);

// Lets the calling thread's parser go once one huge file has grown it.
void trim_document_reader();

// The stimulus image `document` names in "Media" "File": the path as given
// when it names a file, else the one beside the AOI file; empty when neither
// is a file.
std::filesystem::path stimulus_file(const AoiDocument& document);

// Which of `targets` is the stimulus image (found as stimulus_file finds it)
// of one of `aoi_files`: the lowest such index into `targets`, or empty. Only
// targets that exist can be one, so callers pass only those; an AOI file that
// is not a regular file or not JSON is passed over (the analysis reports it).
// Reads the AOI files on `threads` threads.
std::optional<std::size_t> stimulus_among(const std::vector<std::string>& aoi_files,
                                          const std::vector<std::filesystem::path>& targets,
                                          unsigned threads);

}  // namespace qo
