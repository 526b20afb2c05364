/*
 * Turns any bytes into text the workbook's XML can hold: it decodes to code points, replaces the
 * ones XML or the library cannot take, cuts to the format's limits and re-encodes as UTF-8.
 * cell_text also measures the display width in the same pass, taking a fast path for short plain
 * ASCII. property_text replaces control characters and adds a note when it cuts.
 */
#include "workbook_text.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "utf8_text.h"

namespace qo {

namespace {

constexpr std::size_t kPropertyTextLimit = 255;  // characters, the format's limit

// ASCII the workbook library takes as it is: no NUL.
bool is_plain_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes 1 to 0x7F count as plain.
        return byte != 0 && byte < 0x80;
    });
}

std::size_t display_columns(char32_t c) {
    const auto width = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
    // East Asian wide and fullwidth characters show two columns wide; all others show one.
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

}  // namespace

std::u32string decode_xml_text(std::string_view s) {
    std::u32string out = decode_utf8(s);
    for (char32_t& c : out)
        if (c == 0xFFFE || c == 0xFFFF || c == 0) c = 0xFFFD;
    return out;
}

std::string cell_text(std::string_view text, std::size_t& columns) {
    // Plain ASCII within the limit is returned unchanged, and its width is its byte count.
    if (text.size() <= kCellTextLimit && is_plain_ascii(text)) {
        columns = text.size();
        return std::string(text);
    }
    std::u32string chars = decode_xml_text(text);
    // The limit counts code points, not bytes.
    if (chars.size() > kCellTextLimit) chars.resize(kCellTextLimit);
    columns = 0;
    // Code points below U+1100 are counted as one column without looking up the property.
    for (const char32_t c : chars) columns += c < 0x1100 ? 1 : display_columns(c);
    return encode_utf8(chars);
}

std::string property_text(std::string_view text) {
    std::u32string chars = decode_xml_text(text);
    for (char32_t& c : chars)
        if (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') c = 0xFFFD;
    if (chars.size() > kPropertyTextLimit) {
        // For example, 300 characters give the 26-character note " [cut from 300 characters]".
        // That keeps 229 characters of text, 255 in all.
        const std::string note = " [cut from " + std::to_string(chars.size()) + " characters]";
        chars.resize(kPropertyTextLimit - note.size());
        chars.append(note.begin(), note.end());
    }
    return encode_utf8(chars);
}

}  // namespace qo
