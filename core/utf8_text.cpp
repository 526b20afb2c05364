/*
 * Decodes and encodes UTF-8 one code point at a time. next_code_point does all the validation, and
 * decode_utf8 and invalid_utf8_offset are loops over it, so they agree on which bytes are
 * malformed. encode_utf8 goes the other way, and utf8_excerpt shortens text so that the cut falls
 * between code points.
 */
#include "utf8_text.h"

namespace qo {

char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // Reading the lead needs i < s.size(); both loops in this file only call while that holds.
    const unsigned char lead = byte(i);
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        // Continuation bytes (80–BF), C0, C1 and F5–FF land here, since none of them can start a
        // valid sequence.
        ++i;
        return 0xFFFD;
    }
    // The lead and its continuations use indices i through i + extra. With too few bytes left,
    // only the lead is skipped: E2 82 at the very end gives U+FFFD, and the 82 then decodes on its
    // own as another U+FFFD.
    if (i + extra >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = byte(i + k);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Six payload bits come from each continuation byte: E2 82 AC starts at 0x2, then becomes
        // 0x82, then 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    // `min` rejects overlong forms, such as E0 80 80 decoding to 0, which is below 0x800. The
    // upper bound rejects F4 90 80 80 and above, and the middle range rejects encoded surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count bounds the output length.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out += next_code_point(s, i);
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

std::size_t invalid_utf8_offset(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        // A malformed sequence decodes to U+FFFD from a single byte; a real,
        // encoded U+FFFD takes three.
        if (next_code_point(text, i) == 0xFFFD && i - start == 1) return start;
    }
    return std::string_view::npos;
}

std::string utf8_excerpt(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    constexpr std::string_view kEllipsis = "\xe2\x80\xa6";
    // With max_bytes 10, end starts at 7 so the three-byte ellipsis still fits. The loop then
    // backs up over continuation bytes until text[end] is a lead byte. text[end] exists because
    // text.size() > max_bytes > end.
    std::size_t end = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // continuation byte
    std::string out(text.substr(0, end));
    out += kEllipsis;
    return out;
}

}  // namespace qo
