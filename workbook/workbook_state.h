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
inline constexpr std::u32string_view kMethodsSheetName = U"Methods";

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
