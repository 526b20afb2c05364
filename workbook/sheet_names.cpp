#include "sheet_names.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

#include "results_workbook.h"
#include "utf8_text.h"
#include "workbook_text.h"

namespace qo {

namespace {

constexpr std::size_t kSheetNameLimit = 31;  // the format's limit, in characters

std::u16string folded(std::u32string_view name) {
    std::u16string utf16(2 * name.size(), u'\0');
    std::int32_t utf16_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF32WithSub(utf16.data(), static_cast<std::int32_t>(utf16.size()), &utf16_length,
                          reinterpret_cast<const UChar32*>(name.data()),
                          static_cast<std::int32_t>(name.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        throw WorkbookError(std::string("cannot compare sheet names: ") + u_errorName(status));
    // A code unit folds to at most three.
    std::u16string out(3 * static_cast<std::size_t>(utf16_length), u'\0');
    const std::int32_t out_length = u_strFoldCase(out.data(), static_cast<std::int32_t>(out.size()),
                                                  utf16.data(), utf16_length, U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        throw WorkbookError(std::string("cannot compare sheet names: ") + u_errorName(status));
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

std::size_t effective_limit(std::int64_t max_length) {
    if (max_length < 1 || max_length > static_cast<std::int64_t>(kSheetNameLimit)) return kSheetNameLimit;
    return static_cast<std::size_t>(max_length);
}

std::u32string stem_chars(const std::string& file_name, std::size_t limit) {
    const auto dot = file_name.rfind('.');
    std::u32string name = decode_xml_text(dot == std::string::npos ? file_name : file_name.substr(0, dot));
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

}  // namespace

std::string sheet_stem(const std::string& file_name, std::int64_t max_length) {
    return encode_utf8(stem_chars(file_name, effective_limit(max_length)));
}

SheetNames::SheetNames() {
    reserve(U"summary");
    reserve(U"history");
}

void SheetNames::reserve(std::u32string_view name) { used_.insert(folded(name)); }

std::string SheetNames::unique(const std::string& file_name, std::int64_t max_length) {
    const std::size_t limit = effective_limit(max_length);
    const std::u32string stem = stem_chars(file_name, limit);
    std::u32string name = stem;
    // Many files often share a long prefix; resume counting where the last
    // sheet of this stem stopped instead of trying (2), (3), ... again.
    int& next = next_suffix_[{folded(stem), limit}];
    for (int n = std::max(next, 2); used_.count(folded(name)) != 0; ++n) {
        next = n + 1;
        const std::string suffix_bytes = " (" + std::to_string(n) + ")";
        const std::u32string suffix(suffix_bytes.begin(), suffix_bytes.end());
        // Keep at least one character of the stem, even when the limit
        // is smaller than the suffix (the name then stays within 31).
        const std::size_t keep = std::max<std::size_t>(1, limit > suffix.size() ? limit - suffix.size() : 0);
        name = stem.substr(0, keep) + suffix;
    }
    used_.insert(folded(name));
    return encode_utf8(name);
}

}  // namespace qo
