#pragma once
// Inputs and readers shared by the batch, workbook and main-window tests.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qo::test {

// An AOI file with one axis-aligned square per side length ("AOI 1", "AOI 2",
// ...) on a 100 x 100 stimulus; "Media"."File" is set when `media_file` is not empty.
std::string square_aois_document(const std::vector<int>& sides, const std::string& media_file = {});

// Reads a workbook back with an independent reader (openpyxl) and returns
// {"sheets": [{"name", "header_bold", "rows"}]}. Throws when the reader fails.
nlohmann::json read_workbook(const std::filesystem::path& workbook);

// Each sheet's column widths and cell number formats, read back by openpyxl:
// [{"name", "widths": [A, B, ...; null where unset], "formats": [[cell, ...], ...]}].
nlohmann::json read_workbook_layout(const std::filesystem::path& workbook);

// Coverage areas computed without GEOS (coverage_oracle.py, on Clipper), one
// result per case: {"regions", "inside" (each region's part in the rectangle),
// "regions_inside", "union_inside", "union_outside"}.
// Each case is {"width", "height", "polygons": [[[x, y], ...], ...]}. `exact`
// integrates the winding numbers in rational arithmetic instead: slow, but
// right where Clipper errs.
nlohmann::json coverage_oracle(const nlohmann::json& cases, bool exact = false);

// Solid angles in deg² computed in decimal arithmetic of `digits` digits by
// another formula than the program's (solid_angle_oracle.py), one per case
// {"screen_px": [w, h], "screen_mm": [w, h], "distance_mm", "stimulus": [w, h],
// "polygon": [[x, y], ...]}, "centre" placement.
nlohmann::json solid_angle_oracle(const nlohmann::json& cases, int digits = 60);

// The C library's fnmatch (flags 0, UTF-8 locale) on [pattern, text] pairs:
// one boolean per pair (fnmatch_oracle.py).
nlohmann::json fnmatch_oracle(const nlohmann::json& pairs);
// AOI sizes per condition and the tests between conditions by Python's
// statistics module and SciPy, one result per case (conditions_oracle.py,
// which describes both).
nlohmann::json conditions_oracle(const nlohmann::json& cases);

}  // namespace qo::test
