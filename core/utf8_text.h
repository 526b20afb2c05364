#pragma once
// Small UTF-8 helpers shared by the settings file and the workbook.

#include <cstddef>
#include <string>
#include <string_view>

namespace qo {

// U+FFFD REPLACEMENT CHARACTER, encoded: what an output shows in place of a
// character it cannot hold.
inline constexpr std::string_view kReplacementCharacter = "\xef\xbf\xbd";

// Decodes the sequence at `i` and advances past it. A malformed sequence
// (overlong, surrogate, truncated, out of range) yields U+FFFD and skips one byte.
char32_t next_code_point(std::string_view s, std::size_t& i);

// Whole-text decode; malformed bytes become U+FFFD.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view text);

// Offset of the first byte that is not well-formed UTF-8, or npos.
std::size_t invalid_utf8_offset(std::string_view text);

// `text` itself when it fits in `max_bytes`; otherwise as much of it as fits
// with a closing "\u2026", cut before a code point, never inside one.
std::string utf8_excerpt(std::string_view text, std::size_t max_bytes);

}  // namespace qo
