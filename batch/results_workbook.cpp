#include "results_workbook.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <wctype.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string_view>

#include "number_text.h"
#include "settings_store.h"

namespace qo {

namespace {

constexpr std::size_t kSheetNameLimit = 31;    // the format's limit, in characters
constexpr std::size_t kCellTextLimit = 32767;  // the most characters a cell holds

// --- UTF-8 ----------------------------------------------------------------

// Decodes UTF-8; a malformed byte becomes U+FFFD so whatever a file name holds,
// the XML inside the workbook stays well-formed.
std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            out += lead;
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1F, min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F, min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07, min = 0x10000;
        } else {
            extra = -1;
        }
        bool ok = extra > 0 && i + extra < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        // U+FFFE and U+FFFF are not allowed in XML at all.
        out += (cp == 0xFFFE || cp == 0xFFFF) ? U'\uFFFD' : cp;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool is_plain_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Cell text: well-formed UTF-8, at most kCellTextLimit characters.
std::string cell_text(std::string_view text) {
    if (text.size() <= kCellTextLimit && is_plain_ascii(text)) return std::string(text);
    std::u32string chars = decode_utf8(text);
    if (chars.size() > kCellTextLimit) chars.resize(kCellTextLimit);
    return encode_utf8(chars);
}

// Sheet names are compared without regard to case, as spreadsheet programs do.
std::u32string folded(std::u32string_view name) {
    static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::u32string out(name);
    for (char32_t& c : out) {
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        } else if (utf8_locale != static_cast<locale_t>(nullptr)) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale));
        }
    }
    return out;
}

std::size_t effective_limit(std::int64_t max_length) {
    if (max_length < 1 || max_length > static_cast<std::int64_t>(kSheetNameLimit)) return kSheetNameLimit;
    return static_cast<std::size_t>(max_length);
}

std::u32string stem_chars(const std::string& file_name, std::size_t limit) {
    const auto dot = file_name.rfind('.');
    std::u32string name = decode_utf8(dot == std::string::npos ? file_name : file_name.substr(0, dot));
    for (char32_t& c : name) {
        // Characters a sheet name may not hold; control characters are not
        // valid in the workbook's XML either.
        if (c < 0x20 || c == 0x7F || std::u32string_view(U"[]:*?/\\").find(c) != std::u32string_view::npos)
            c = U'_';
    }
    if (name.size() > limit) name.resize(limit);
    if (name.empty()) name = std::u32string(U"Sheet").substr(0, limit);
    if (name.front() == U'\'') name.front() = U'_';
    if (name.back() == U'\'') name.back() = U'_';
    return name;
}

// --- libxlsxwriter errors ---------------------------------------------------

[[noreturn]] void fail(const std::string& what, lxw_error error) {
    throw WorkbookError(what + ": " + lxw_strerror(error));
}

void check(lxw_error error, const char* what) {
    if (error != LXW_NO_ERROR) fail(what, error);
}

}  // namespace

std::string sheet_stem(const std::string& file_name, std::int64_t max_length) {
    return encode_utf8(stem_chars(file_name, effective_limit(max_length)));
}

struct ResultsWorkbook::Impl {
    std::filesystem::path target;
    std::filesystem::path temp;
    lxw_workbook* workbook = nullptr;
    lxw_format* header = nullptr;
    std::set<std::u32string> used_names;  // folded
    bool broken = false;                  // an earlier call failed: never write this workbook
    bool finished = false;

    ~Impl() {
        if (workbook != nullptr) lxw_workbook_free(workbook);
        if (!temp.empty()) ::unlink(temp.c_str());
    }

    std::string unique_name(const std::string& file_name, std::int64_t max_length) {
        const std::size_t limit = effective_limit(max_length);
        const std::u32string stem = stem_chars(file_name, limit);
        std::u32string name = stem;
        for (int n = 2; used_names.count(folded(name)) != 0; ++n) {
            const std::string suffix_bytes = " (" + std::to_string(n) + ")";
            const std::u32string suffix(suffix_bytes.begin(), suffix_bytes.end());
            // Keep at least one character of the stem, even when the limit
            // is smaller than the suffix (the name then stays within 31).
            const std::size_t keep =
                std::max<std::size_t>(1, limit > suffix.size() ? limit - suffix.size() : 0);
            name = stem.substr(0, keep) + suffix;
        }
        used_names.insert(folded(name));
        return encode_utf8(name);
    }

    lxw_worksheet* add_sheet(const std::string& name) {
        check(workbook_validate_sheet_name(workbook, name.c_str()), ("sheet name \"" + name + "\"").c_str());
        lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.c_str());
        if (sheet == nullptr) fail("cannot add sheet \"" + name + "\"", LXW_ERROR_MEMORY_MALLOC_FAILED);
        return sheet;
    }

    void write_text(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, std::string_view text,
                    lxw_format* format = nullptr) {
        check(worksheet_write_string(sheet, row, col, cell_text(text).c_str(), format),
              "cannot write a cell");
    }

    // Non-finite values cannot be numeric cells; they are stored as the text
    // the results table shows.
    void write_number(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, double value) {
        if (!std::isfinite(value)) return write_text(sheet, row, col, number_text(value));
        check(worksheet_write_number(sheet, row, col, value, nullptr), "cannot write a cell");
    }

    void write_headers(lxw_worksheet* sheet, std::initializer_list<const char*> headers) {
        lxw_col_t col = 0;
        for (const char* text : headers) write_text(sheet, 0, col++, text, header);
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

ResultsWorkbook::ResultsWorkbook(std::filesystem::path output_path) : impl_(std::make_unique<Impl>()) {
    impl_->target = std::move(output_path);
    const auto folder =
        impl_->target.has_parent_path() ? impl_->target.parent_path() : std::filesystem::path(".");
    // Reserve a fresh name beside the target, so the final rename stays on one
    // file system; created with 0666 so the umask applies as for any new file.
    std::random_device rd;
    std::filesystem::path temp;
    int fd = -1;
    int error = 0;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder / ("." + impl_->target.filename().string() + "." + std::to_string(rd()) + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error = errno;
        if (fd < 0 && error != EEXIST) break;
    }
    if (fd < 0) throw WorkbookError("cannot create " + temp.string() + ": " + std::strerror(error));
    ::close(fd);
    impl_->temp = temp;

    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;  // that mode keeps a file open per sheet
    impl_->workbook = workbook_new_opt(impl_->temp.c_str(), &options);
    if (impl_->workbook == nullptr) fail("cannot start the workbook", LXW_ERROR_MEMORY_MALLOC_FAILED);
    impl_->header = workbook_add_format(impl_->workbook);
    if (impl_->header == nullptr) fail("cannot start the workbook", LXW_ERROR_MEMORY_MALLOC_FAILED);
    format_set_bold(impl_->header);
    impl_->used_names.insert(folded(U"summary"));
    // Spreadsheet programs reserve "History" for their own use.
    impl_->used_names.insert(folded(U"history"));
}

ResultsWorkbook::~ResultsWorkbook() = default;

void ResultsWorkbook::add_file_sheet(const std::string& file_name, const std::vector<AoiRow>& rows) {
    if (rows.empty()) return;
    impl_->step([&] {
        const std::int64_t max_length = setting_int("sheet_name_max_length", 31);
        lxw_worksheet* sheet = impl_->add_sheet(impl_->unique_name(file_name, max_length));
        impl_->write_headers(sheet, {"File Name", "AOI Name", "Surface Area (px)", "Area (%)"});
        lxw_row_t row = 1;
        for (const AoiRow& aoi : rows) {
            impl_->write_text(sheet, row, 0, aoi.file_name);
            if (const auto* text = std::get_if<std::string>(&aoi.aoi_name)) {
                impl_->write_text(sheet, row, 1, *text);
            } else if (const auto* integer = std::get_if<std::int64_t>(&aoi.aoi_name)) {
                impl_->write_number(sheet, row, 1, static_cast<double>(*integer));
            } else {
                impl_->write_number(sheet, row, 1, std::get<double>(aoi.aoi_name));
            }
            impl_->write_number(sheet, row, 2, aoi.surface_area);
            impl_->write_number(sheet, row, 3, aoi.area_percent);
            ++row;
        }
    });
}

void ResultsWorkbook::add_summary_sheet(const std::vector<SummaryRow>& rows) {
    impl_->step([&] {
        lxw_worksheet* sheet = impl_->add_sheet("Summary");
        if (rows.empty()) return;  // no result at all: an empty sheet, no header row
        impl_->write_headers(sheet, {"Image", "Total AOI Coverage (%)"});
        lxw_row_t row = 1;
        for (const SummaryRow& summary : rows) {
            impl_->write_text(sheet, row, 0, summary.image);
            const double total = std::holds_alternative<std::int64_t>(summary.total_coverage)
                                     ? static_cast<double>(std::get<std::int64_t>(summary.total_coverage))
                                     : std::get<double>(summary.total_coverage);
            impl_->write_number(sheet, row, 1, total);
            ++row;
        }
    });
}

void ResultsWorkbook::close() {
    impl_->step([&] {
        errno = 0;
        const lxw_error error = workbook_close(impl_->workbook);
        const int cause = errno;
        impl_->workbook = nullptr;  // workbook_close frees it, whatever the outcome
        if (error != LXW_NO_ERROR) {
            std::string what = std::string("cannot write the workbook: ") + lxw_strerror(error);
            if (cause != 0) what += std::string(" (") + std::strerror(cause) + ")";
            throw WorkbookError(what);
        }
        // On disk before it replaces the earlier file.
        const int fd = ::open(impl_->temp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            const int sync_error = errno;
            if (fd >= 0) ::close(fd);
            throw WorkbookError("cannot write " + impl_->temp.string() + ": " + std::strerror(sync_error));
        }
        ::close(fd);
        if (::rename(impl_->temp.c_str(), impl_->target.c_str()) != 0)
            throw WorkbookError("cannot replace " + impl_->target.string() + ": " + std::strerror(errno));
        impl_->temp.clear();
        impl_->finished = true;
    });
}

}  // namespace qo
