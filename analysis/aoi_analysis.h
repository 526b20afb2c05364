#pragma once
// Turning one AOI file into areas, percentages and a coverage total.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "aoi_document_fwd.h"
#include "number_text.h"

namespace qo {

// An AOI name as read: text stays text, numbers stay numbers, anything else
// (true, null, arrays, objects) becomes its compact JSON text.
using AoiName = std::variant<std::string, std::int64_t, double>;
std::string aoi_name_text(const AoiName& name);

struct AoiRow {
    std::string file_name;  // "File Name"
    AoiName aoi_name;       // "AOI Name"
    double surface_area;    // "Surface Area (px)", rounded
    double area_percent;    // "Area (%)", rounded
};

struct SummaryRow {
    std::string image;      // "Image"
    Number total_coverage;  // "Total AOI Coverage (%)": integer 0 without usable AOIs
};

struct FileResult {
    std::string file_name;
    std::vector<AoiRow> aoi_data;
    SummaryRow summary;
    AoiDocumentPtr json;
};

struct Vertex {
    double x;
    double y;
};

// Shoelace area: 0.5 * |x . y' - y . x'|, each dot product summed in index order.
double polygon_area(const std::vector<Vertex>& vertices);

// Analyses one file; empty when the file is skipped (reason logged). Reads
// "decimal_places" once, before the file, and rounds all its figures with it.
// Stateless and safe to call from several threads at once.
std::optional<FileResult> process_file(const std::string& path);

}  // namespace qo
