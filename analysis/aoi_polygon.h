#pragma once
// One AOI's polygon as an "Aois" entry gives it: its "Name" and the "Vertices"
// of its first key frame. The analysis and the preview both read AOIs here,
// each with its own rule for what to do with an AOI the walk finds lacking.

#include <optional>
#include <vector>

#include <simdjson.h>

#include "aoi_analysis.h"

namespace qo {

enum class AoiShape {
    polygon,        // the first key frame's "Vertices" were read
    not_an_object,  // the entry itself is not an object
    incomplete,     // "KeyFrames" missing or empty, or its first frame without "Vertices"
    malformed,      // a member of the wrong kind: `problem` says which
};

struct AoiPolygon {
    std::optional<simdjson::dom::element> name;  // "Name", absent when the AOI has none
    AoiShape shape = AoiShape::polygon;
    const char* problem = nullptr;  // for `malformed`, e.g. "\"Vertices\" is not an array"
};

// Reads one "Aois" entry, the last of a repeated key winning. The vertices go
// to `vertices` (cleared first; a buffer the caller keeps), whole only when
// the shape is `polygon`. The name is read whatever the shape.
AoiPolygon read_aoi_polygon(simdjson::dom::element aoi, std::vector<Vertex>& vertices);

}  // namespace qo
