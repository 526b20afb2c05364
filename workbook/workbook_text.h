#pragma once
// Text as the workbook's XML can hold it, whatever bytes a file name, an AOI
// name or a setting brings.

#include <cstddef>
#include <string>
#include <string_view>

namespace qo {

inline constexpr std::size_t kCellTextLimit = 32767;  // the most characters a cell holds

// Malformed bytes already decode to U+FFFD; U+FFFE, U+FFFF (not allowed in XML
// at all) and NUL (it would end the text the workbook library takes) become it too.
std::u32string decode_xml_text(std::string_view s);

// Cell text: well-formed UTF-8, at most kCellTextLimit characters. `columns`
// is set to how wide the text shows (East Asian wide characters count two),
// from the same pass.
std::string cell_text(std::string_view text, std::size_t& columns);

// A document property's text: valid in XML (control characters are not), cut
// to the format's 255 characters with a note saying so.
std::string property_text(std::string_view text);

}  // namespace qo
