#pragma once
// A point in an AOI file's continuous pixel coordinates.

namespace qo {

struct Vertex {
    double x;
    double y;
};

}  // namespace qo
