#pragma once
// What one ResultsWorkbook holds while its sheets are written; shared by the
// files that write its sheets, its properties and the finished file.

#include <xlsxwriter.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "atomic_file.h"
#include "finished_archive.h"
#include "results_workbook.h"
#include "sheet_cells.h"
#include "sheet_names.h"

namespace qo {

inline constexpr std::u32string_view kStatisticsSheet = U"AOI Statistics";
inline constexpr std::u32string_view kGroupsSheet = U"AOI Groups";
inline constexpr std::u32string_view kKeyFramesSheet = U"Key Frames";
inline constexpr std::u32string_view kMethodsSheetName = U"Methods";
inline constexpr std::u32string_view kConditionsSheet = U"AOI Conditions";

// The smallest of 1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8 times a power of ten above
// `value` (positive and finite): a chart axis's maximum.
double round_value_above(double value);
// The library's part for the workbook's `number`th chart, counted from 1 in the order added.
inline std::string chart_part(int number) { return "xl/charts/chart" + std::to_string(number) + ".xml"; }

// One ERROR line for the rows a sheet could not hold.
void log_rows_left_out(std::u32string_view sheet, std::size_t left_out);

struct ResultsWorkbook::Impl {
    std::filesystem::path target;
    std::optional<AtomicFile> file;  // the library writes the archive into its temporary
    std::string parts_folder;        // where the library keeps each part before zipping it
    lxw_workbook* workbook = nullptr;
    std::optional<SheetCells> cells;
    SheetNames names;
    std::uint32_t sheet_rows = kSheetRows;
    unsigned check_threads = 1;  // for reading the finished file back
    ArchivePatches patches;
    int charts = 0;       // added so far
    bool broken = false;  // an earlier call failed: never write this workbook
    bool finished = false;

    ~Impl() {
        if (workbook != nullptr) lxw_workbook_free(workbook);
    }

    void usable() const {
        if (finished) throw WorkbookError("the workbook is already closed");
        if (broken) throw WorkbookError("the workbook was abandoned after an earlier error");
    }

    // Runs one step; any failure abandons the workbook.
    template <typename Step>
    void step(Step&& body) {
        usable();
        try {
            body();
        } catch (...) {
            broken = true;
            throw;
        }
    }
};

}  // namespace qo
