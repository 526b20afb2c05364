#include "aoi_name_matching.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "utf8_text.h"

namespace qo {

NameMatching name_matching(std::string_view value) {
    if (value == "trimmed") return NameMatching::trimmed;
    if (value == "trimmed_casefold") return NameMatching::trimmed_casefold;
    return NameMatching::exact;
}

namespace {

// What trimming removes: white space, and format characters that show nothing.
bool trimmable(UChar32 c) { return u_isUWhiteSpace(c) || u_charType(c) == U_FORMAT_CHAR; }

// The bytes of `name` between its trimmable ends. A malformed sequence stops
// the trimming, so bytes that are no text are never removed.
std::pair<std::size_t, std::size_t> trimmed_span(std::string_view name) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !trimmable(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !trimmable(c)) break;
        end = previous;
    }
    return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

// Full case folding ("ß" to "ss"); ASCII takes the short way. Text with bytes
// that are not UTF-8 has only its ASCII letters folded, so that no two
// different byte strings become one by a replacement character.
std::string case_folded(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
        invalid_utf8_offset(text) != std::string_view::npos) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t utf16_length = 0;
    std::u16string utf16(text.size(), u'\0');
    u_strFromUTF8WithSub(utf16.data(), static_cast<std::int32_t>(utf16.size()), &utf16_length, text.data(),
                         static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::string(text);
    // A code unit folds to at most three.
    std::u16string folded(3 * static_cast<std::size_t>(utf16_length), u'\0');
    const std::int32_t folded_length =
        u_strFoldCase(folded.data(), static_cast<std::int32_t>(folded.size()), utf16.data(), utf16_length,
                      U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out(3 * static_cast<std::size_t>(folded_length), '\0');
    std::int32_t out_length = 0;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, folded.data(), folded_length,
                &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

}  // namespace

std::string matched_name(std::string_view name, NameMatching matching) {
    if (matching == NameMatching::exact) return std::string(name);
    const auto [begin, end] = trimmed_span(name);
    const std::string_view trimmed = name.substr(begin, end - begin);
    if (matching == NameMatching::trimmed) return std::string(trimmed);
    return case_folded(trimmed);
}

namespace {
std::string visible(UChar32 c) {
    if (c == U' ') return "\u2420";
    if (c == U'\t') return "\u2409";
    char text[16];
    std::snprintf(text, sizeof text, "<U+%04X>", static_cast<unsigned>(c));
    return text;
}

// The characters of `bytes` (all trimmable) shown one by one.
std::string shown(std::string_view bytes) {
    std::string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        out += visible(c);
    }
    return out;
}
}  // namespace

std::string visible_blanks(std::string_view name) {
    const auto [begin, end] = trimmed_span(name);
    return shown(name.substr(0, begin)) + std::string(name.substr(begin, end - begin)) +
           shown(name.substr(end));
}

void SpellingTally::add(std::string_view spelling, std::size_t times) {
    for (auto& [text, count] : spellings_)
        if (text == spelling) {
            count += times;
            return;
        }
    spellings_.emplace_back(spelling, times);
}

const std::string& SpellingTally::shown() const {
    static const std::string kNone;
    if (spellings_.empty()) return kNone;
    // max_element keeps the first of equal counts: the first seen wins a tie.
    return std::max_element(spellings_.begin(), spellings_.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

std::string name_variants_warning(const NameVariants& variants) {
    std::string text = "AOI names ";
    const std::size_t count = variants.spellings.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += i + 1 == count ? " and " : ", ";
        text += "\"" + variants.spellings[i].text + "\"";
    }
    return text + " differ only in case or blanks";
}

}  // namespace qo
