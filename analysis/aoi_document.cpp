/*
 * Turns .aois JSON into an AoiDocument, using simdjson's DOM. read_document walks "Media" and
 * "Aois". read_aoi appends each AOI's key frames to document.frames, and read_key_frame appends
 * each frame's points to document.vertices. Each AOI and frame therefore holds only a start index
 * and a count into those shared vectors, and these stay valid only because frames and vertices are
 * appended in reading order. Parsing goes through one parser per thread that grows in steps, and
 * parse failures become DocumentError. stimulus_among reads only "Media" "File" from many AOI
 * files in parallel and matches the images they name against targets by file identity.
 */
#include "aoi_document.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <simdjson.h>

#include "atomic_file.h"
#include "number_text.h"

namespace qo {

// Callers promise kDocumentPadding readable bytes past the text and simdjson reads that far, so
// the promise must cover simdjson's padding; the size limit equals simdjson's own.
static_assert(kDocumentPadding >= simdjson::SIMDJSON_PADDING);
static_assert(kMaxDocumentBytes == simdjson::SIMDJSON_MAXSIZE_BYTES);

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Looks a member up the way most JSON readers do: when a key appears twice,
// the last one wins. Empty when `object` is not an object or lacks the key.
std::optional<element> json_member(element object, std::string_view key) {
    // A non-object fails get_object, so scalars and arrays have no members.
    simdjson::dom::object members;
    if (object.get_object().get(members)) return std::nullopt;
    // simdjson keeps every copy of a repeated key and its lookup finds the first;
    // readers expect the last, so walk all members.
    std::optional<element> found;
    // Walks every member even after a hit, so {"a":1,"a":2} yields 2.
    for (const auto field : members) {
        if (field.key == key) found = field.value;
    }
    return found;
}

// A JSON number (integer or floating) as a double; empty for anything else.
std::optional<double> json_number(element value) {
    double number = 0.0;
    if (value.get_double().get(number)) return std::nullopt;  // integers convert, other kinds fail
    return number;
}

// The values that count as empty where a member must have content:
// null, false, 0, "", [] and {}.
bool json_is_empty(element value) {
    switch (value.type()) {
        case element_type::NULL_VALUE:
            return true;
        case element_type::BOOL:
            return !value.get_bool().value_unsafe();
        case element_type::INT64:
            return value.get_int64().value_unsafe() == 0;
        case element_type::UINT64:
            return value.get_uint64().value_unsafe() == 0;
        case element_type::DOUBLE:
            return value.get_double().value_unsafe() == 0.0;
        case element_type::STRING:
            return value.get_string().value_unsafe().empty();
        // Emptiness is tested by begin == end, without counting elements.
        case element_type::ARRAY: {
            const auto array = value.get_array().value_unsafe();
            return array.begin() == array.end();
        }
        case element_type::OBJECT: {
            const auto object = value.get_object().value_unsafe();
            return object.begin() == object.end();
        }
    }
    return false;
}

// Keeps the JSON kind where the variant can hold it, so a name 3 (int64) and "3" (string) stay
// distinct; uint64 values above the int64 range fall to the default branch.
AoiName read_name(element value) {
    switch (value.type()) {
        case element_type::STRING:
            return std::string(value.get_string().value_unsafe());
        case element_type::INT64:
            return value.get_int64().value_unsafe();
        case element_type::DOUBLE:
            return value.get_double().value_unsafe();
        default:
            // Integers past the int64 range keep their exact digits as text;
            // true, null, arrays and objects show as compact JSON.
            return simdjson::minify(value);
    }
}

// A "Media" number as the file gives it: whole numbers without a decimal point.
MediaSide read_media_side(std::optional<element> media, std::string_view key) {
    // `given` is set for any member present, even a non-number, while `value` stays empty for
    // non-numbers; a missing "Media" leaves the side all default.
    MediaSide side;
    const auto member = media ? json_member(*media, key) : std::nullopt;
    if (!member) return side;
    side.given = true;
    side.value = json_number(*member);
    // int64 is tried before uint64, so negative integers print exactly and only values above the
    // int64 range need uint64; e.g. 1920 gives "1920", while 1920.5 goes through number_text.
    if (std::int64_t integer = 0; !member->get_int64().get(integer)) {
        side.text = std::to_string(integer);
    } else if (std::uint64_t whole = 0; !member->get_uint64().get(whole)) {
        side.text = std::to_string(whole);
    } else {
        side.text = number_text(side.value.value_or(std::numeric_limits<double>::quiet_NaN()));
    }
    return side;
}

// "X" and "Y" of a vertex in one pass over its members (the bulk of every
// file), the last of a repeated key winning as json_member has it.
std::optional<Vertex> read_vertex(element vertex) {
    simdjson::dom::object members;
    if (vertex.get_object().get(members)) return std::nullopt;
    element x;
    element y;
    bool has_x = false;
    bool has_y = false;
    for (const auto field : members) {
        // Only one-character keys can be "X" or "Y", so longer keys are skipped with one size
        // test.
        if (field.key.size() != 1) continue;
        if (field.key[0] == 'X') {
            x = field.value;
            has_x = true;
        } else if (field.key[0] == 'Y') {
            y = field.value;
            has_y = true;
        }
    }
    // One missing or non-numeric coordinate rejects the whole vertex; e.g. {"X":1,"Y":"2"} gives
    // nothing.
    Vertex position{};
    // get_double takes integers too, and refuses every other kind.
    if (!has_x || !has_y || x.get_double().get(position.x) || y.get_double().get(position.y))
        return std::nullopt;
    return position;
}

// How a key frame's "Vertices" read, which decides an AOI's shape when the
// frame is its first.
enum class FrameVertices { read, not_an_object, missing, not_an_array, bad_vertex };

FrameVertices read_frame_vertices(element frame, std::vector<Vertex>& vertices) {
    if (frame.type() != element_type::OBJECT) return FrameVertices::not_an_object;
    const auto list = json_member(frame, "Vertices");
    if (!list) return FrameVertices::missing;
    simdjson::dom::array array;
    if (list->get_array().get(array)) return FrameVertices::not_an_array;
    // Remembers where this frame's points begin, so a bad vertex can undo the points already
    // pushed and leave no partial frame in the shared vector.
    const std::size_t start = vertices.size();
    for (const element vertex : array) {
        const auto position = read_vertex(vertex);
        if (!position) {
            vertices.resize(start);
            return FrameVertices::bad_vertex;
        }
        vertices.push_back(*position);
    }
    return FrameVertices::read;
}

// One key frame: its vertices, "Seconds" and "IsActive". `latest` is the
// largest "Seconds" of the AOI's frames before it.
FrameVertices read_key_frame(element frame, AoiDocument& document, std::optional<double>& latest) {
    KeyFrame key_frame;
    // first_vertex is taken before reading and the count after, so a rolled-back frame ends with
    // vertex_count 0.
    key_frame.first_vertex = document.vertices.size();
    const FrameVertices read = read_frame_vertices(frame, document.vertices);
    key_frame.vertex_count = document.vertices.size() - key_frame.first_vertex;
    switch (read) {
        case FrameVertices::read:
            // An empty "Vertices" array reads fine but still earns the no-vertices note.
            if (key_frame.vertex_count == 0) key_frame.notes |= kFrameNoVertices;
            break;
        case FrameVertices::not_an_object:
            key_frame.notes |= kFrameNotAnObject;
            break;
        case FrameVertices::missing:
            key_frame.notes |= kFrameNoVertices;
            break;
        case FrameVertices::not_an_array:
        case FrameVertices::bad_vertex:
            key_frame.notes |= kFrameBadVertices;
            break;
    }
    // Only an object has "Seconds" or "IsActive" to read.
    if (read != FrameVertices::not_an_object) {
        if (const auto seconds = json_member(frame, "Seconds")) {
            key_frame.seconds = json_number(*seconds);
            if (!key_frame.seconds) {
                key_frame.notes |= kSecondsNotNumber;
            } else {
                if (*key_frame.seconds < 0) key_frame.notes |= kSecondsNegative;
                // Compares against the largest earlier time, not the previous one; e.g. 0, 5, 3, 4
                // flags both 3 and 4, since each is below 5.
                if (latest && *key_frame.seconds < *latest) key_frame.notes |= kSecondsOutOfOrder;
                // Negative times still count toward `latest`.
                latest = std::max(latest.value_or(*key_frame.seconds), *key_frame.seconds);
            }
        }
        if (const auto active = json_member(frame, "IsActive")) {
            bool flag = false;
            if (active->get_bool().get(flag)) {
                key_frame.notes |= kActiveNotBoolean;
            } else {
                key_frame.active = flag;
            }
        }
    }
    // Every frame is pushed, even one that is not an object, so frame_count equals the "KeyFrames"
    // length and the AOI's range [first_frame, first_frame + frame_count) stays contiguous.
    document.frames.push_back(key_frame);
    return read;
}

DocumentAoi read_aoi(element aoi, AoiDocument& document) {
    DocumentAoi entry;
    // Set before any frame is pushed, so an AOI that returns early still has an empty range at the
    // right place.
    entry.first_frame = document.frames.size();
    if (aoi.type() != element_type::OBJECT) {
        entry.shape = AoiShape::not_an_object;
        return entry;
    }
    // Name and colour are read before "KeyFrames" is checked, so incomplete and malformed AOIs
    // keep them.
    if (const auto name = json_member(aoi, "Name")) entry.name = read_name(*name);
    if (const auto colour = json_member(aoi, "Color"); colour && colour->is_string())
        entry.colour = std::string(colour->get_string().value_unsafe());
    const auto malformed = [&entry](const char* problem) {
        entry.shape = AoiShape::malformed;
        entry.problem = problem;
    };

    const auto key_frames = json_member(aoi, "KeyFrames");
    // A missing or empty value, such as 0, "" or {}, makes the AOI incomplete; a non-empty
    // non-array such as 5 is malformed.
    if (!key_frames || json_is_empty(*key_frames)) {
        entry.shape = AoiShape::incomplete;
        return entry;
    }
    simdjson::dom::array frames;
    if (key_frames->get_array().get(frames)) {
        malformed("\"KeyFrames\" is not an array");
        return entry;
    }
    std::optional<double> latest;
    bool first = true;
    // All frames are read for their notes and counts, but only the first sets the shape; a first
    // frame with an empty "Vertices" array leaves the shape polygon.
    for (const element frame : frames) {
        const FrameVertices read = read_key_frame(frame, document, latest);
        ++entry.frame_count;
        if (!first) continue;
        first = false;
        // The first frame is the one the AOI's sizes come from.
        switch (read) {
            case FrameVertices::read:
                break;
            case FrameVertices::not_an_object:
                malformed("first key frame is not an object");
                break;
            case FrameVertices::missing:
                entry.shape = AoiShape::incomplete;
                break;
            case FrameVertices::not_an_array:
                malformed("\"Vertices\" is not an array");
                break;
            case FrameVertices::bad_vertex:
                malformed("has a vertex without numeric \"X\" and \"Y\"");
                break;
        }
    }
    return entry;
}

void read_document(element root, AoiDocument& document) {
    // invalid_json is false: the text parsed, but its shape is wrong.
    if (root.type() != element_type::OBJECT) throw DocumentError("top level is not an object", false);
    const auto media = json_member(root, "Media");
    // Both sides are read even without "Media", leaving given false.
    document.media_width = read_media_side(media, "Width");
    document.media_height = read_media_side(media, "Height");
    if (const auto file = media ? json_member(*media, "File") : std::nullopt; file && file->is_string())
        document.media_file = std::string(file->get_string().value_unsafe());

    const auto aois = json_member(root, "Aois");
    // aoi_list then stays missing_or_empty, and the document has no AOIs.
    if (!aois || json_is_empty(*aois)) return;
    simdjson::dom::array list;
    if (aois->get_array().get(list)) {
        document.aoi_list = AoiList::not_an_array;
        return;
    }
    document.aoi_list = AoiList::array;
    document.aois.reserve(list.size());
    // Reserves one frame per AOI as a first guess; the vector grows past it as needed.
    document.frames.reserve(list.size());
    for (const element aoi : list) document.aois.push_back(read_aoi(aoi, document));
}

// Each thread keeps its parser: workers read many files each.
simdjson::dom::parser& thread_parser() {
    // The capacity persists across files on the same thread until trim_document_reader replaces
    // the parser.
    thread_local simdjson::dom::parser parser;
    return parser;
}

std::size_t bom_length(const char* text, std::size_t length) {
    // The length check keeps texts shorter than three bytes from being compared.
    return length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

element parse_document(const char* text, std::size_t length) {
    simdjson::dom::parser& parser = thread_parser();
    // Grow the parser in steps: files of a batch differ in size, and letting the
    // parser fit each larger one exactly would reallocate again and again.
    if (parser.capacity() < length) {
        // Example: capacity 0 and length 1000 gives 65536; capacity 65536 and length 100000 gives
        // max(100000, 131072, 65536) = 131072.
        const std::size_t wanted = std::max({length, 2 * parser.capacity(), std::size_t{1} << 16});
        // If allocation fails, the parser is replaced by a fresh one, which releases what it held
        // before parse is tried.
        if (parser.allocate(std::min(wanted, simdjson::SIMDJSON_MAXSIZE_BYTES)) != simdjson::SUCCESS)
            parser = simdjson::dom::parser{};
    }
    element root;
    // The false argument stops simdjson from copying the text, which relies on the caller's
    // padding.
    if (const auto error = parser.parse(text, length, false).get(root)) {
        // UTF-8 is checked only after a failure, so valid files pay nothing, and bad encoding is
        // reported ahead of any other parse error.
        if (!simdjson::validate_utf8(text, length)) throw DocumentError("not UTF-8", false);
        if (error == simdjson::DEPTH_ERROR) throw DocumentError("nesting too deep", false);
        if (error == simdjson::CAPACITY) throw DocumentError("file too large", false);
        if (error == simdjson::MEMALLOC) throw DocumentError("out of memory", false);
        // Everything else, numbers beyond the double or 64-bit range included.
        throw DocumentError("invalid JSON", true);
    }
    return root;
}

bool is_file(const std::filesystem::path& path) {
    // The error_code overload makes an unreadable path count as no file rather than throw.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// Example: "img/a.png" from "/data/s1.aois" tries "img/a.png" against the working directory, then
// "/data/img/a.png"; an absolute path that names no file gives empty.
std::filesystem::path stimulus_path(std::string_view file, const std::filesystem::path& source_path) {
    if (file.empty()) return {};
    const std::filesystem::path given{std::string(file)};
    if (is_file(given)) return given;
    if (given.is_relative()) {
        const std::filesystem::path beside = source_path.parent_path() / given;
        if (is_file(beside)) return beside;
    }
    return {};
}

}  // namespace

std::string aoi_name_text(const AoiName& name) {
    if (const auto* text = std::get_if<std::string>(&name)) return *text;
    if (const auto* integer = std::get_if<std::int64_t>(&name)) return number_text(*integer);
    return number_text(std::get<double>(name));
}

std::string key_frame_notes_text(std::uint16_t notes) {
    // The array's order fixes the joined order; e.g. negative plus out of order gives "\"Seconds\"
    // is negative; \"Seconds\" out of order".
    static constexpr std::pair<KeyFrameNote, const char*> kTexts[] = {
        {kFrameNotAnObject, "not an object"},
        {kFrameNoVertices, "no vertices"},
        {kFrameBadVertices, "\"Vertices\" is not a list of numeric points"},
        {kSecondsNotNumber, "\"Seconds\" is not a number"},
        {kSecondsNegative, "\"Seconds\" is negative"},
        {kSecondsOutOfOrder, "\"Seconds\" out of order"},
        {kActiveNotBoolean, "\"IsActive\" is not a boolean"},
    };
    std::string out;
    for (const auto& [bit, text] : kTexts) {
        if ((notes & bit) == 0) continue;
        if (!out.empty()) out += "; ";
        out += text;
    }
    return out;
}

std::size_t AoiDocument::most_key_frames() const {
    std::size_t most = 0;
    for (const DocumentAoi& aoi : aois) most = std::max(most, aoi.frame_count);
    return most;
}

AoiDocument::AoiDocument(std::string_view json_text, std::filesystem::path source_path) {
    // The copy is padded with zeros, so this constructor needs no padding from its caller.
    std::string padded(json_text);
    padded.resize(json_text.size() + kDocumentPadding, '\0');
    // The BOM is looked for only within the original bytes, never in the padding.
    const std::size_t bom = bom_length(padded.data(), json_text.size());
    read_document(parse_document(padded.data() + bom, json_text.size() - bom), *this);
    // Set after reading, so a DocumentError leaves no object behind.
    this->source_path = std::move(source_path);
}

AoiDocumentPtr read_aoi_document(const char* text, std::size_t length, std::filesystem::path source_path) {
    const std::size_t bom = bom_length(text, length);
    auto document = std::make_shared<AoiDocument>();
    // Unlike the constructor, this reads the caller's buffer in place, so the padding must come
    // from the caller.
    read_document(parse_document(text + bom, length - bom), *document);
    document->source_path = std::move(source_path);
    return document;
}

void trim_document_reader() {
    // A parser grown past 64 MiB is replaced by a fresh one; smaller ones are kept for reuse.
    constexpr std::size_t kKeepBytes = std::size_t{64} << 20;
    if (thread_parser().capacity() > kKeepBytes) thread_parser() = simdjson::dom::parser{};
}

std::filesystem::path stimulus_file(const AoiDocument& document) {
    return stimulus_path(document.media_file, document.source_path);
}

std::optional<std::size_t> stimulus_among(const std::vector<std::string>& aoi_files,
                                          const std::vector<std::filesystem::path>& targets,
                                          unsigned threads) {
    std::map<FileIdentity, std::size_t> wanted;  // the first target of each file
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (FileIdentity identity; file_identity(targets[i], identity)) wanted.emplace(identity, i);
    if (wanted.empty() || aoi_files.empty()) return std::nullopt;

    // The shared counter hands each file index to exactly one worker.
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::optional<std::size_t> found;
    const auto work = [&] {
        // Only "Media" "File" matters here, so the AOIs are not read.
        simdjson::dom::parser parser;
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= aoi_files.size()) return;
            const std::string& input = aoi_files[index];
            // A named pipe is never opened here: it would block, and the analysis skips it.
            if (!is_file(input)) continue;
            simdjson::padded_string text;
            element root;
            if (simdjson::padded_string::load(input).get(text)) continue;
            const std::size_t bom = bom_length(text.data(), text.size());
            // The BOM is skipped here as read_aoi_document skips it.
            if (parser.parse(text.data() + bom, text.size() - bom, false).get(root)) continue;
            const auto media = json_member(root, "Media");
            const auto file = media ? json_member(*media, "File") : std::nullopt;
            if (!file || !file->is_string()) continue;
            const std::filesystem::path image = stimulus_path(file->get_string().value_unsafe(), input);
            if (image.empty()) continue;
            FileIdentity identity;
            if (!file_identity(image, identity)) continue;
            if (const auto it = wanted.find(identity); it != wanted.end()) {
                std::lock_guard lock(mutex);
                // Keeping the minimum under the lock makes the result independent of thread
                // timing; every file is still scanned, with no early stop.
                found = found ? std::min(*found, it->second) : it->second;
            }
        }
    };
    // threads is clamped to between 1 and the file count; e.g. 8 threads and 3 files give 3
    // workers, 0 threads gives 1.
    const unsigned workers = static_cast<unsigned>(
        std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(aoi_files.size(), 1)));
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) pool.emplace_back(work);
    // The calling thread works too, so only workers − 1 threads are spawned.
    work();
    for (auto& thread : pool) thread.join();
    return found;
}

}  // namespace qo
