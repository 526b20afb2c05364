/*
 * Classifies one "Aois" entry and reads its outline: read_aoi_polygon checks the entry, its
 * "KeyFrames", the first frame and its "Vertices" in that order, stopping at the first lack with a
 * shape that names it, and read_vertex pulls "X" and "Y" out of each vertex. The name is taken as
 * soon as the entry is known to be an object, so every later outcome carries it. Vertices go into
 * a buffer the caller owns and reuses, emptied at the start and again when a vertex fails.
 */
#include "aoi_polygon.h"

#include "aoi_document.h"

namespace qo {

namespace {

using simdjson::dom::element;

// "X" and "Y" of a vertex in one pass over its members (the bulk of every
// file), the last of a repeated key winning as json_member has it.
std::optional<Vertex> read_vertex(element vertex) {
    simdjson::dom::object members;
    // A vertex that is not an object fails here, and the caller then reports the whole AOI as
    // malformed.
    if (vertex.get_object().get(members)) return std::nullopt;
    element x;
    element y;
    bool has_x = false;
    bool has_y = false;
    for (const auto field : members) {
        // Only one-character keys can be "X" or "Y", so longer keys are skipped with a single size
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
    Vertex position{};
    // get_double takes integers too, and refuses every other kind.
    if (!has_x || !has_y || x.get_double().get(position.x) || y.get_double().get(position.y))
        return std::nullopt;
    return position;
}

}  // namespace

AoiPolygon read_aoi_polygon(element aoi, std::vector<Vertex>& vertices) {
    vertices.clear();
    AoiPolygon polygon;
    if (aoi.type() != simdjson::dom::element_type::OBJECT) {
        polygon.shape = AoiShape::not_an_object;
        return polygon;
    }
    polygon.name = json_member(aoi, "Name");
    const auto malformed = [&polygon](const char* problem) {
        polygon.shape = AoiShape::malformed;
        polygon.problem = problem;
        return polygon;
    };

    const auto key_frames = json_member(aoi, "KeyFrames");
    // A missing or empty "KeyFrames" counts as incomplete, not malformed: nothing of the wrong
    // kind was found.
    if (!key_frames || json_is_empty(*key_frames)) {
        polygon.shape = AoiShape::incomplete;
        return polygon;
    }
    simdjson::dom::array frames;
    if (key_frames->get_array().get(frames)) return malformed("\"KeyFrames\" is not an array");
    // Only the first key frame is read; later frames do not affect the polygon.
    const element first_frame = *frames.begin();
    if (first_frame.type() != simdjson::dom::element_type::OBJECT)
        return malformed("first key frame is not an object");
    const auto vertex_list = json_member(first_frame, "Vertices");
    if (!vertex_list) {
        polygon.shape = AoiShape::incomplete;
        return polygon;
    }
    simdjson::dom::array vertex_array;
    if (vertex_list->get_array().get(vertex_array)) return malformed("\"Vertices\" is not an array");

    for (const element vertex : vertex_array) {
        const auto position = read_vertex(vertex);
        if (!position) {
            // Vertices read before the bad one are dropped, so a malformed AOI never leaves a
            // partial outline behind.
            vertices.clear();
            return malformed("has a vertex without numeric \"X\" and \"Y\"");
        }
        vertices.push_back(*position);
    }
    return polygon;
}

}  // namespace qo
