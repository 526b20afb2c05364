#include "results_workbook.h"

#include <expat.h>
#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app_log.h"
#include "atomic_file.h"
#include "number_text.h"
#include "result_table_columns.h"
#include "run_time.h"
#include "settings_store.h"
#include "utf8_text.h"

namespace qo {

namespace {

constexpr std::u32string_view kStatisticsSheet = U"AOI Statistics";
constexpr std::u32string_view kGroupsSheet = U"AOI Groups";
constexpr std::size_t kSheetNameLimit = 31;    // the format's limit, in characters
constexpr std::size_t kCellTextLimit = 32767;  // the most characters a cell holds
static_assert(kSheetRows == LXW_ROW_MAX);

// --- UTF-8 ----------------------------------------------------------------

// Whatever a file name holds, the XML inside the workbook stays well-formed:
// malformed bytes are already U+FFFD, and U+FFFE and U+FFFF are not allowed in XML at all.
// A NUL would end the text the workbook library takes, and the cell with it.
std::u32string decode_xml_text(std::string_view s) {
    std::u32string out = decode_utf8(s);
    for (char32_t& c : out)
        if (c == 0xFFFE || c == 0xFFFF || c == 0) c = 0xFFFD;
    return out;
}

// ASCII the workbook library takes as it is: no NUL.
bool is_plain_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte != 0 && byte < 0x80;
    });
}

// How wide a character shows: East Asian wide and full-width characters take
// two columns.
std::size_t display_columns(char32_t c) {
    const auto width = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

// Cell text: well-formed UTF-8, at most kCellTextLimit characters. `columns`
// is set to how wide the text shows, from the same pass.
std::string cell_text(std::string_view text, std::size_t& columns) {
    if (text.size() <= kCellTextLimit && is_plain_ascii(text)) {
        columns = text.size();
        return std::string(text);
    }
    std::u32string chars = decode_xml_text(text);
    if (chars.size() > kCellTextLimit) chars.resize(kCellTextLimit);
    columns = 0;
    for (const char32_t c : chars) columns += c < 0x1100 ? 1 : display_columns(c);
    return encode_utf8(chars);
}

// --- column widths and number formats ----------------------------------------

constexpr std::size_t kMaxColumnWidth = 60;      // characters
constexpr std::int64_t kMaxFixedPlaces = 15;     // beyond this, figures keep the general format
constexpr std::size_t kGeneralNumberWidth = 11;  // the most a general-format number shows

// "0" for 0 places or fewer, "0.0" for 1, "0.00" for 2, ...; empty for the
// general format.
std::string figure_number_format(std::int64_t places) {
    if (places > kMaxFixedPlaces) return {};
    if (places <= 0) return "0";
    return "0." + std::string(static_cast<std::size_t>(places), '0');
}

// The widest cell of one column, tracked while its cells are written; numbers
// in the figure format are measured once at the end from the largest magnitude.
struct ColumnWidth {
    std::size_t text = 0;  // text cells, headers and general-format numbers
    double largest = 0.0;  // magnitude of the largest figure-format number
    bool negative = false;
    bool figures = false;

    void number(double value) {
        figures = true;
        largest = std::max(largest, std::fabs(value));
        negative = negative || value < 0;
    }

    // In characters, capped.
    std::size_t characters(std::int64_t places) const {
        std::size_t widest = text;
        if (figures) {
            const double digits = largest < 10 ? 1 : std::floor(std::log10(largest)) + 1;
            std::size_t shown =
                digits >= kMaxColumnWidth ? kMaxColumnWidth : static_cast<std::size_t>(digits);
            if (places > 0) shown += 1 + static_cast<std::size_t>(places);
            widest = std::max(widest, shown + (negative ? 1 : 0));
        }
        return std::min(widest, kMaxColumnWidth);
    }
};

constexpr std::size_t kPropertyTextLimit = 255;  // characters, the format's limit

// A custom property's text: valid in XML (control characters are not), and cut
// to the limit with a note saying so.
std::string property_text(std::string_view text) {
    std::u32string chars = decode_xml_text(text);
    for (char32_t& c : chars)
        if (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') c = 0xFFFD;
    if (chars.size() > kPropertyTextLimit) {
        const std::string note = " [cut from " + std::to_string(chars.size()) + " characters]";
        chars.resize(kPropertyTextLimit - note.size());
        chars.append(note.begin(), note.end());
    }
    return encode_utf8(chars);
}

// Sheet names are compared as spreadsheet programs compare them: under full
// Unicode case folding, so "Straße" and "STRASSE", "ς" and "Σ", "ſ" and "s" clash.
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

// --- exact numbers ----------------------------------------------------------
//
// libxlsxwriter stores numbers with 16 significant digits ("%.16G"). A double
// whose shortest round-trip text needs 17 would come back as a neighbouring
// double, so such cells are noted while writing and their stored text is put
// right in the finished file.

// The shortest text that reads back as `value`, or empty when 16 digits do.
std::string exact_text_if_needed(double value) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const auto mantissa = text.substr(0, text.find('e'));
    const auto digits =
        std::count_if(mantissa.begin(), mantissa.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits <= 16) return {};
    const auto shortest =
        std::to_chars(buf, buf + sizeof buf, value);  // fixed or exponent, whichever is shorter
    return std::string(buf, shortest.ptr);
}

std::string column_letters(lxw_col_t col) {
    std::string letters;
    for (std::uint32_t n = col + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

std::string cell_reference(lxw_row_t row, lxw_col_t col) {
    return column_letters(col) + std::to_string(row + 1);
}

using ExactCells = std::map<std::string, std::string>;  // cell reference -> stored text

// Replaces the <v> text of the listed cells in one worksheet's XML.
std::string patch_sheet_xml(const std::string& xml, const ExactCells& cells) {
    std::string out;
    out.reserve(xml.size() + cells.size() * 4);
    std::size_t pos = 0;
    static constexpr std::string_view kCell = "<c r=\"";
    for (std::size_t at; (at = xml.find(kCell, pos)) != std::string::npos;) {
        const std::size_t ref_start = at + kCell.size();
        const std::size_t ref_end = xml.find('"', ref_start);
        if (ref_end == std::string::npos) break;
        const auto it = cells.find(xml.substr(ref_start, ref_end - ref_start));
        const std::size_t v_start = it == cells.end() ? std::string::npos : xml.find("<v>", ref_end);
        const std::size_t v_end =
            v_start == std::string::npos ? std::string::npos : xml.find("</v>", v_start);
        if (v_end == std::string::npos) {
            out.append(xml, pos, ref_end - pos);
            pos = ref_end;
            continue;
        }
        out.append(xml, pos, v_start + 3 - pos);
        out += it->second;
        pos = v_end;
    }
    out.append(xml, pos, std::string::npos);
    return out;
}

std::uint32_t get_u16(const std::string& b, std::size_t at) {
    if (at + 2 > b.size()) throw WorkbookError("the written file is truncated");
    return static_cast<unsigned char>(b[at]) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}
std::uint32_t get_u32(const std::string& b, std::size_t at) {
    return get_u16(b, at) | get_u16(b, at + 2) << 16;
}
void put_u16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
    put_u16(b, at, v & 0xFFFF);
    put_u16(b, at + 2, v >> 16);
}

// The part's `size` bytes, or nothing when the stream is damaged.
std::optional<std::string> inflate_raw(std::string_view data, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw WorkbookError("cannot check the workbook: zlib failed");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc != Z_STREAM_END || z.total_out != size) return std::nullopt;
    return out;
}

std::string deflate_raw(const std::string& data) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw WorkbookError("cannot store exact numbers: zlib failed");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw WorkbookError("cannot store exact numbers: zlib failed");
    return out;
}

// True when `xml` is one well-formed XML document.
bool well_formed_xml(std::string_view xml) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) throw WorkbookError("cannot check the workbook: out of memory");
    constexpr std::size_t kChunk = std::size_t{1} << 30;  // XML_Parse takes an int length
    bool ok = true;
    do {
        const std::size_t n = std::min(xml.size(), kChunk);
        ok = XML_Parse(parser, xml.data(), static_cast<int>(n), n == xml.size()) == XML_STATUS_OK;
        xml.remove_prefix(n);
    } while (ok && !xml.empty());
    XML_ParserFree(parser);
    return ok;
}

// The chart API has no custom error bars: the chart's placeholder fixed-value
// bars are turned into bars read from `range` on both sides. The library also
// copies names into the chart's cache unescaped, where a control character is
// not XML; the cache only shows until the cells are read, so those become "_".
std::string patch_chart_xml(std::string xml, const std::string& range) {
    for (char& c : xml)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '_';
    const std::string from = "<c:errValType val=\"fixedVal\"/>";
    const std::size_t at = xml.find(from);
    const std::size_t value = at == std::string::npos ? at : xml.find("<c:val val=", at);
    const std::size_t value_end = value == std::string::npos ? value : xml.find("/>", value);
    if (value_end == std::string::npos) throw WorkbookError("cannot set the chart's error bars");
    const std::string reference = "<c:numRef><c:f>" + range + "</c:f></c:numRef>";
    return xml.substr(0, at) + "<c:errValType val=\"cust\"/>" +
           xml.substr(at + from.size(), value - at - from.size()) + "<c:plus>" + reference +
           "</c:plus><c:minus>" + reference + "</c:minus>" + xml.substr(value_end + 2);
}

// One part of the archive, as its central directory lists it.
struct ZipEntry {
    std::string name;
    std::size_t central = 0;  // its central directory entry
    std::size_t entry_len = 0;
    std::size_t local = 0;  // its local header
    std::size_t data_at = 0;
    std::size_t compressed = 0;
    std::size_t size = 0;
    std::uint32_t method = 0;
    std::uint32_t crc = 0;
};

std::vector<ZipEntry> zip_entries(const std::string& zip, std::size_t eocd) {
    const auto bad = [] { return WorkbookError("unexpected zip layout"); };
    const std::uint32_t count = get_u16(zip, eocd + 10);
    std::size_t central = get_u32(zip, eocd + 16);
    std::vector<ZipEntry> entries;
    entries.reserve(count);
    for (std::uint32_t e = 0; e < count; ++e) {
        if (central + 46 > zip.size() || get_u32(zip, central) != 0x02014b50) throw bad();
        ZipEntry entry;
        const std::size_t name_len = get_u16(zip, central + 28);
        entry.central = central;
        entry.entry_len = 46 + name_len + get_u16(zip, central + 30) + get_u16(zip, central + 32);
        if (central + entry.entry_len > zip.size()) throw bad();
        entry.name = zip.substr(central + 46, name_len);
        entry.local = get_u32(zip, central + 42);
        entry.method = get_u16(zip, central + 10);
        entry.crc = get_u32(zip, central + 16);
        entry.compressed = get_u32(zip, central + 20);
        entry.size = get_u32(zip, central + 24);
        if (entry.local + 30 > zip.size() || get_u32(zip, entry.local) != 0x04034b50 ||
            (get_u16(zip, central + 8) & 0x8) != 0 || entry.compressed == 0xFFFFFFFF ||
            (entry.method != 0 && entry.method != Z_DEFLATED))
            throw bad();
        entry.data_at = entry.local + 30 + get_u16(zip, entry.local + 26) + get_u16(zip, entry.local + 28);
        if (entry.data_at + entry.compressed > zip.size()) throw bad();
        entries.push_back(std::move(entry));
        central += entries.back().entry_len;
    }
    return entries;
}

std::uint32_t crc_of(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// What checking one part found.
struct CheckedPart {
    bool whole = false;
    // When the part was patched: its new text deflated, with that text's CRC
    // and size (the text itself is not kept: every sheet may be patched).
    std::optional<std::string> stored;
    std::uint32_t crc = 0;
    std::size_t size = 0;
    std::exception_ptr error;  // anything else that went wrong
};

CheckedPart check_part(const std::string& zip, const ZipEntry& entry, const std::map<int, ExactCells>& sheets,
                       const std::string& error_bar_range, bool rebuild) {
    CheckedPart part;
    const std::string_view data(zip.data() + entry.data_at, entry.compressed);
    std::optional<std::string> content =
        entry.method == 0 ? std::string(data) : inflate_raw(data, entry.size);
    if (!content || content->size() != entry.size || crc_of(*content) != entry.crc) return part;
    const bool chart = !error_bar_range.empty() && entry.name == "xl/charts/chart1.xml";
    if (chart) *content = patch_chart_xml(*content, error_bar_range);
    const bool xml_part = entry.name.ends_with(".xml") || entry.name.ends_with(".rels");
    if (xml_part && !well_formed_xml(*content)) return part;
    part.whole = true;
    int index = 0;
    const bool sheet = rebuild && std::sscanf(entry.name.c_str(), "xl/worksheets/sheet%d.xml", &index) == 1 &&
                       sheets.count(index) != 0;
    if ((sheet || chart) && entry.method == Z_DEFLATED) {
        const std::string xml = sheet ? patch_sheet_xml(*content, sheets.at(index)) : std::move(*content);
        part.stored = deflate_raw(xml);
        part.crc = crc_of(xml);
        part.size = xml.size();
    }
    return part;
}

// Checks every part, on up to `threads` threads: the parts are independent,
// and reading a large workbook back is a good share of the time it takes.
std::vector<CheckedPart> check_parts(const std::string& zip, const std::vector<ZipEntry>& entries,
                                     const std::map<int, ExactCells>& sheets,
                                     const std::string& error_bar_range, bool rebuild, unsigned threads) {
    std::vector<CheckedPart> parts(entries.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < entries.size();) {
            try {
                parts[i] = check_part(zip, entries[i], sheets, error_bar_range, rebuild);
            } catch (...) {
                parts[i].error = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), entries.size());
    try {
        for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: those started and this one do the work.
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    return parts;
}

// Reads every part of the finished archive back and checks that it is whole,
// then puts the exact numbers in. The library writes each part to a temporary
// file of its own without checking those writes, so a part cut short by a full
// disk would otherwise be zipped and reported as written.
// Returns the rebuilt archive when there are exact numbers to store.
// The archive is the plain layout libxlsxwriter writes: one disk, no ZIP64,
// sizes in the headers.
std::optional<std::string> checked_archive(const std::string& zip, const std::map<int, ExactCells>& sheets,
                                           const std::string& error_bar_range, unsigned threads) {
    const auto bad = [] { return WorkbookError("unexpected zip layout"); };
    if (zip.size() < 22) throw bad();
    const std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos || eocd + 22 > zip.size()) throw bad();
    const bool rebuild = !sheets.empty() || !error_bar_range.empty();
    const std::vector<ZipEntry> entries = zip_entries(zip, eocd);
    std::vector<CheckedPart> parts = check_parts(zip, entries, sheets, error_bar_range, rebuild, threads);
    // In archive order, so the part named is the same on every run.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (parts[i].error) std::rethrow_exception(parts[i].error);
        if (!parts[i].whole)
            throw WorkbookError("its part " + entries[i].name + " came out incomplete; the disk may be full");
    }
    if (!rebuild) return std::nullopt;

    std::string out;
    out.reserve(zip.size() + 4096);
    std::string directory;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        std::string header = zip.substr(entry.central, entry.entry_len);
        std::string local_header = zip.substr(entry.local, entry.data_at - entry.local);
        std::string_view stored(zip.data() + entry.data_at, entry.compressed);
        if (const CheckedPart& part = parts[i]; part.stored) {
            stored = *part.stored;
            for (auto [block, at] :
                 {std::pair{&local_header, std::size_t{14}}, std::pair{&header, std::size_t{16}}}) {
                put_u32(*block, at, part.crc);
                put_u32(*block, at + 4, static_cast<std::uint32_t>(part.stored->size()));
                put_u32(*block, at + 8, static_cast<std::uint32_t>(part.size));
            }
        }
        if (out.size() > 0xFFFFFFF0u) throw bad();
        put_u32(header, 42, static_cast<std::uint32_t>(out.size()));
        out += local_header;
        out += stored;
        parts[i].stored.reset();  // in `out` now
        directory += header;
    }
    std::string end = zip.substr(eocd, 22);
    put_u32(end, 12, static_cast<std::uint32_t>(directory.size()));
    put_u32(end, 16, static_cast<std::uint32_t>(out.size()));
    put_u16(end, 20, 0);  // no archive comment
    out += directory;
    out += end;
    return out;
}

// The whole file, every read checked.
std::string read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw WorkbookError(std::string("cannot read it back: ") + std::strerror(errno));
    std::string bytes;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw WorkbookError(std::string("cannot read it back: ") + std::strerror(error));
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// The smallest of 1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8 times a power of ten that
// is above `value` (positive and finite): an axis maximum a reader takes in at
// a glance, with room left above the value.
double round_value_above(double value) {
    static constexpr double kSteps[] = {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 10};
    const int exponent = static_cast<int>(std::floor(std::log10(value)));
    // Dividing by a whole power of ten gives 0.3, not 3 × 0.1 = 0.30000000000000004.
    const double power = std::pow(10.0, std::abs(exponent));
    for (const double step : kSteps) {
        const double candidate = exponent < 0 ? step / power : step * power;
        if (candidate > value) return candidate;
    }
    return exponent < 0 ? 12.0 / power : 12.0 * power;  // log10 came out a power too low
}

// One ERROR line for the rows a sheet could not hold.
void log_rows_left_out(std::u32string_view sheet, std::size_t left_out) {
    if (left_out == 0) return;
    log_error("Too many rows for the sheet " + encode_utf8(sheet) + " (" + std::to_string(left_out) +
              (left_out == 1 ? " row" : " rows") + " left out)");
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
    std::optional<AtomicFile> file;  // the library writes the archive into its temporary
    std::string parts_folder;        // where the library keeps each part before zipping it
    lxw_workbook* workbook = nullptr;
    lxw_format* header = nullptr;
    std::int64_t places = 1;              // "decimal_places" when the workbook was started
    lxw_format* figure = nullptr;         // the figures' number format; null for general
    std::set<std::u16string> used_names;  // folded
    int sheet_count = 0;                  // libxlsxwriter numbers sheet files from 1, in order
    std::uint32_t sheet_rows = kSheetRows;
    unsigned check_threads = 1;  // for reading the finished file back
    std::map<int, ExactCells> exact_cells;
    std::string error_bar_range;  // the statistics chart's SD cells, once it has them
    std::map<std::pair<std::u16string, std::size_t>, int> next_suffix;  // (folded stem, limit) -> next n
    bool broken = false;  // an earlier call failed: never write this workbook
    bool finished = false;

    ~Impl() {
        if (workbook != nullptr) lxw_workbook_free(workbook);
    }

    std::string unique_name(const std::string& file_name, std::int64_t max_length) {
        const std::size_t limit = effective_limit(max_length);
        const std::u32string stem = stem_chars(file_name, limit);
        std::u32string name = stem;
        // Many files often share a long prefix; resume counting where the last
        // sheet of this stem stopped instead of trying (2), (3), ... again.
        int& next = next_suffix[{folded(stem), limit}];
        for (int n = std::max(next, 2); used_names.count(folded(name)) != 0; ++n) {
            next = n + 1;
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
        ++sheet_count;
        return sheet;
    }

    // One sheet's columns and their widths so far.
    struct Sheet {
        lxw_worksheet* sheet;
        std::vector<const ResultColumn*> columns;
        std::vector<ColumnWidth> widths;
    };

    Sheet start_sheet(const std::string& name, std::vector<const ResultColumn*> columns) {
        Sheet s{add_sheet(name), std::move(columns), {}};
        s.widths.resize(s.columns.size());
        return s;
    }

    void write_text(Sheet& s, lxw_row_t row, lxw_col_t col, std::string_view text,
                    lxw_format* format = nullptr) {
        std::size_t width = 0;
        check(worksheet_write_string(s.sheet, row, col, cell_text(text, width).c_str(), format),
              "cannot write a cell");
        std::size_t& widest = s.widths[col].text;
        widest = std::max(widest, width);
    }

    // Non-finite values cannot be numeric cells; they are stored as the text
    // the results table shows. Figures get the figure format, unless it would
    // hide a digit of the value (rounded with other places, as when the setting
    // changed during the batch); other numbers (AOI names) stay general.
    void write_number(Sheet& s, lxw_row_t row, lxw_col_t col, double value, bool is_figure) {
        if (!std::isfinite(value)) return write_text(s, row, col, number_text(value));
        const bool shown_whole = is_figure && figure != nullptr &&
                                 round_to_places(value, std::max<std::int64_t>(places, 0)) == value;
        lxw_format* format = shown_whole ? figure : nullptr;
        check(worksheet_write_number(s.sheet, row, col, value, format), "cannot write a cell");
        std::string exact = exact_text_if_needed(value);
        ColumnWidth& width = s.widths[col];
        if (format != nullptr) {
            width.number(value);
        } else {
            const std::size_t shown =
                std::min(exact.empty() ? number_text(value).size() : exact.size(), kGeneralNumberWidth);
            width.text = std::max(width.text, shown);
        }
        if (!exact.empty()) exact_cells[sheet_count][cell_reference(row, col)] = std::move(exact);
    }

    // A figure that was not computed, and empty text, leave the cell empty.
    void write_value(Sheet& s, lxw_row_t row, lxw_col_t col, const CellValue& value, bool is_figure) {
        if (const auto* text = std::get_if<std::string_view>(&value)) {
            if (!text->empty()) write_text(s, row, col, *text);
        } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
            write_number(s, row, col, static_cast<double>(*integer), is_figure);
        } else if (const auto* number = std::get_if<double>(&value)) {
            write_number(s, row, col, *number, is_figure);
        }
    }

    void write_headers(Sheet& s) {
        for (std::size_t col = 0; col < s.columns.size(); ++col) {
            write_text(s, 0, static_cast<lxw_col_t>(col), s.columns[col]->header, header);
            s.widths[col].text += 1;  // bold text runs wider
        }
    }

    void write_row(Sheet& s, lxw_row_t row, const CellSource& source) {
        for (std::size_t col = 0; col < s.columns.size(); ++col) {
            const ResultColumn& column = *s.columns[col];
            write_value(s, row, static_cast<lxw_col_t>(col), column.value(source),
                        column.kind == ValueKind::figure);
        }
    }

    // Each column from `first` on as wide as its header and its widest value, plus a margin.
    void fit_columns(const Sheet& s, std::size_t first = 0) {
        for (std::size_t col = first; col < s.widths.size(); ++col) {
            const double width =
                static_cast<double>(std::min(s.widths[col].characters(places) + 1, kMaxColumnWidth));
            check(worksheet_set_column(s.sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col),
                                       width, nullptr),
                  "cannot set a column width");
        }
    }

    // Mean "Area (%)" per name with its SD as error bars, right of the table.
    // Beyond kChartNames names, only the largest means are charted, from a
    // copy of their names, means and SDs right of the table (a chart needs
    // contiguous ranges), under headings of its own.
    void add_statistics_chart(const Sheet& table, std::span<const NameStatistics> rows) {
        const std::size_t columns = table.widths.size();
        lxw_worksheet* sheet = table.sheet;
        constexpr std::size_t kChartNames = 40;
        const std::string quoted = "'" + encode_utf8(kStatisticsSheet) + "'";
        lxw_chart* chart = workbook_add_chart(workbook, LXW_CHART_COLUMN);
        if (chart == nullptr) fail("cannot add the chart", LXW_ERROR_MEMORY_MALLOC_FAILED);
        const std::string name = encode_utf8(kStatisticsSheet);
        // The first size's mean, after the counts and that size's own count.
        const lxw_col_t mean_col = static_cast<lxw_col_t>(std::size(kCountLabels) + 1);
        lxw_row_t first = 1;
        lxw_row_t last = static_cast<lxw_row_t>(rows.size());
        lxw_col_t name_col = 0;
        lxw_col_t value_col = mean_col;
        std::string title = "AOI size by name";
        std::vector<std::size_t> charted(rows.size());
        for (std::size_t i = 0; i < charted.size(); ++i) charted[i] = i;
        if (rows.size() > kChartNames) {
            const auto mean = [&rows](std::size_t i) { return rows[i].sizes[0].mean.value_or(-1.0); };
            std::stable_sort(charted.begin(), charted.end(),
                             [&](std::size_t a, std::size_t b) { return mean(a) > mean(b); });
            charted.resize(kChartNames);
            // The chart's own rows, in the columns right after the table, one left empty between.
            name_col = static_cast<lxw_col_t>(columns + 1);
            value_col = static_cast<lxw_col_t>(columns + 2);
            Sheet copy{sheet, {}, std::vector<ColumnWidth>(columns + 4)};
            // "AOI Name", "Mean Area (%)" and "SD Area (%)" of the table's headings.
            const std::vector<std::string> headers = statistics_headers(false);
            const std::string* copied[] = {&headers[0], &headers[mean_col], &headers[mean_col + 1u]};
            for (lxw_col_t i = 0; i < 3; ++i) {
                write_text(copy, 0, name_col + i, "Charted " + *copied[i], header);
                copy.widths[name_col + i].text += 1;  // bold text runs wider
            }
            for (std::size_t k = 0; k < charted.size(); ++k) {
                const NameStatistics& row = rows[charted[k]];
                const auto r = static_cast<lxw_row_t>(k + 1);
                if (!row.name.empty()) write_text(copy, r, name_col, row.name);
                if (row.sizes[0].mean) write_number(copy, r, value_col, *row.sizes[0].mean, true);
                if (row.sizes[0].sd) write_number(copy, r, value_col + 1, *row.sizes[0].sd, true);
            }
            fit_columns(copy, name_col);
            last = static_cast<lxw_row_t>(kChartNames);
            title += " (the " + std::to_string(kChartNames) + " largest means)";
        }
        lxw_chart_series* series = chart_add_series(chart, nullptr, nullptr);
        if (series == nullptr) fail("cannot add the chart", LXW_ERROR_MEMORY_MALLOC_FAILED);
        chart_series_set_categories(series, name.c_str(), first, name_col, last, name_col);
        chart_series_set_values(series, name.c_str(), first, value_col, last, value_col);
        chart_series_set_error_bars(series->y_error_bars, LXW_CHART_ERROR_BAR_TYPE_FIXED, 1);
        const lxw_col_t sd_col = value_col + 1;
        error_bar_range = quoted + "!$" + column_letters(sd_col) + "$" + std::to_string(first + 1) + ":$" +
                          column_letters(sd_col) + "$" + std::to_string(last + 1);
        chart_title_set_name(chart, title.c_str());
        chart_axis_set_name(chart->x_axis, "AOI name");
        chart_axis_set_name(chart->y_axis, "Mean Area (%) ± SD");
        chart_legend_set_position(chart, LXW_CHART_LEGEND_NONE);
        // Spreadsheet programs scale the axis to the bars alone, cutting off
        // the error bars above the tallest ones.
        double top = 0.0;
        for (const std::size_t i : charted)
            if (const SizeFigures& area = rows[i].sizes[0]; area.mean)
                top = std::max(top, *area.mean + area.sd.value_or(0.0));
        if (top > 0.0 && std::isfinite(top)) {
            chart_axis_set_min(chart->y_axis, 0.0);
            chart_axis_set_max(chart->y_axis, round_value_above(top));
        }
        lxw_chart_options options{};
        options.x_scale = 2.0;
        options.y_scale = 1.5;
        const lxw_col_t at = static_cast<lxw_col_t>(rows.size() > kChartNames ? columns + 5 : columns + 1);
        check(worksheet_insert_chart_opt(sheet, 1, at, chart, &options), "cannot place the chart");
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

ResultsWorkbook::ResultsWorkbook(std::filesystem::path output_path, std::uint32_t sheet_rows)
    : impl_(std::make_unique<Impl>()) {
    impl_->sheet_rows = std::clamp<std::uint32_t>(sheet_rows, 1, kSheetRows);
    impl_->target = std::move(output_path);
    try {
        impl_->file.emplace(impl_->target);
    } catch (const std::system_error& e) {
        throw WorkbookError(std::string("cannot write ") + e.what());
    }
    // Beside the target rather than in /tmp, so one folder's free space decides.
    impl_->parts_folder = impl_->file->folder().string();

    lxw_workbook_options options{};
    options.constant_memory = LXW_FALSE;  // that mode keeps a file open per sheet
    options.tmpdir = impl_->parts_folder.data();
    impl_->workbook = workbook_new_opt(impl_->file->temporary_path().c_str(), &options);
    if (impl_->workbook == nullptr) fail("cannot start the workbook", LXW_ERROR_MEMORY_MALLOC_FAILED);
    impl_->header = workbook_add_format(impl_->workbook);
    if (impl_->header == nullptr) fail("cannot start the workbook", LXW_ERROR_MEMORY_MALLOC_FAILED);
    format_set_bold(impl_->header);
    impl_->places = setting(kDecimalPlaces);
    if (const std::string format = figure_number_format(impl_->places); !format.empty()) {
        impl_->figure = workbook_add_format(impl_->workbook);
        if (impl_->figure == nullptr) fail("cannot start the workbook", LXW_ERROR_MEMORY_MALLOC_FAILED);
        format_set_num_format(impl_->figure, format.c_str());
    }
    impl_->used_names.insert(folded(U"summary"));
    // Spreadsheet programs reserve "History" for their own use.
    impl_->used_names.insert(folded(U"history"));
}

ResultsWorkbook::~ResultsWorkbook() = default;

void ResultsWorkbook::set_check_threads(unsigned threads) { impl_->check_threads = std::max(threads, 1u); }

void ResultsWorkbook::add_file_sheet(const std::string& file_name, const std::vector<AoiRow>& rows,
                                     const FileCoverage* coverage) {
    if (rows.empty()) return;
    impl_->step([&] {
        if (coverage != nullptr && coverage->aois.size() != rows.size())
            throw WorkbookError("coverage of " + file_name + " does not match its rows");
        const std::int64_t max_length = setting(kSheetNameMaxLength);
        auto sheet = impl_->start_sheet(
            impl_->unique_name(file_name, max_length),
            table_columns(aoi_columns(), coverage != nullptr, rows.front().visual_angle.has_value()));
        impl_->write_headers(sheet);
        // One file's surplus must not cost the whole batch its workbook.
        const std::size_t fitting = std::min<std::size_t>(rows.size(), impl_->sheet_rows - 1);
        for (std::size_t i = 0; i < fitting; ++i) {
            const AoiRow& aoi = rows[i];
            const CellSource source{
                aoi.file_name, {},     i, &aoi, coverage != nullptr ? &coverage->aois[i] : nullptr,
                nullptr,       nullptr};
            impl_->write_row(sheet, static_cast<lxw_row_t>(i + 1), source);
        }
        impl_->fit_columns(sheet);
        if (const std::size_t left_out = rows.size() - fitting; left_out > 0) {
            log_error("Too many AOIs for one sheet in file: " + file_name + " (" + std::to_string(left_out) +
                      (left_out == 1 ? " row" : " rows") + " left out)");
        }
    });
}

void ResultsWorkbook::add_summary_sheet(const std::vector<SummaryRow>& rows,
                                        const std::vector<const FileCoverage*>& coverage) {
    impl_->step([&] {
        if (!coverage.empty() && coverage.size() != rows.size())
            throw WorkbookError("coverage does not match the summary rows");
        const bool degrees = !rows.empty() && rows.front().stimulus.has_value();
        auto sheet =
            impl_->start_sheet("Summary", table_columns(summary_columns(), !coverage.empty(), degrees));
        if (rows.empty()) return;  // no result at all: an empty sheet, no header row
        impl_->write_headers(sheet);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const CellSource source{
                rows[i].image, {}, i, nullptr, nullptr, &rows[i], coverage.empty() ? nullptr : coverage[i]};
            impl_->write_row(sheet, static_cast<lxw_row_t>(i + 1), source);
        }
        impl_->fit_columns(sheet);
    });
}

void ResultsWorkbook::reserve_statistics_sheet() {
    impl_->step([&] { impl_->used_names.insert(folded(kStatisticsSheet)); });
}

void ResultsWorkbook::reserve_groups_sheet() {
    impl_->step([&] { impl_->used_names.insert(folded(kGroupsSheet)); });
}

void ResultsWorkbook::add_groups_sheet(const AoiGroups& groups, const std::vector<FileGroupFigures>& files) {
    impl_->step([&] {
        for (const FileGroupFigures& file : files)
            if (file.figures == nullptr || file.figures->size() != groups.size())
                throw WorkbookError("groups of " + std::string(file.file_name) + " do not match the groups");
        auto sheet = impl_->start_sheet(encode_utf8(kGroupsSheet), table_columns(group_columns(), false));
        // Six columns fit one printed page across; without this the last one goes to a page of its own.
        worksheet_fit_to_pages(sheet.sheet, 1, 0);
        impl_->write_headers(sheet);
        const std::size_t room = impl_->sheet_rows - 1;
        std::size_t row = 0;
        for (const FileGroupFigures& file : files) {
            for (std::size_t g = 0; g < groups.size() && row < room; ++g) {
                CellSource source{file.file_name, {}, 0, nullptr, nullptr, nullptr, nullptr};
                source.group = &groups[g];
                source.group_figures = &(*file.figures)[g];
                impl_->write_row(sheet, static_cast<lxw_row_t>(++row), source);
            }
        }
        impl_->fit_columns(sheet);
        log_rows_left_out(kGroupsSheet, files.size() * groups.size() - row);
    });
}

void ResultsWorkbook::add_statistics_sheet(const std::vector<NameStatistics>& rows, bool degrees,
                                           const std::vector<GroupStatistics>& groups) {
    impl_->step([&] {
        const std::size_t sizes = statistics_sizes(degrees);
        const std::vector<std::string> headers = statistics_headers(degrees);
        const std::size_t columns = headers.size();
        Impl::Sheet sheet{impl_->add_sheet(encode_utf8(kStatisticsSheet)), {}, {}};
        sheet.widths.resize(columns);
        // Printed on its side and one page wide, so the chart beside the table is not cut.
        worksheet_set_landscape(sheet.sheet);
        worksheet_fit_to_pages(sheet.sheet, 1, 0);
        lxw_row_t r = 0;
        lxw_col_t col = 0;
        const auto header = [&](const std::string& text) {
            impl_->write_text(sheet, r, col, text, impl_->header);
            sheet.widths[col++].text += 1;  // bold text runs wider
        };
        // A name's or a group's row starts with its text and three counts.
        const auto lead = [&](const std::string& name, std::initializer_list<std::int64_t> counts) {
            if (!name.empty()) impl_->write_text(sheet, r, 0, name);
            col = 1;
            for (const std::int64_t count : counts)
                impl_->write_number(sheet, r, col++, static_cast<double>(count), false);
        };
        const auto figures = [&](const SizeFigures& size) {
            impl_->write_number(sheet, r, col++, static_cast<double>(size.n), false);
            for (const std::optional<double>* figure : size.in_order()) {
                if (*figure) impl_->write_number(sheet, r, col, **figure, true);
                ++col;
            }
        };
        // Past the sheet's last row, names are left out before the groups' block
        // (a blank row, its header row, a row per group) is.
        const std::size_t room = impl_->sheet_rows - 1;
        const std::size_t block = groups.empty() ? 0 : groups.size() + 2;
        const std::span<const NameStatistics> names =
            std::span(rows).first(std::min(rows.size(), room - std::min(room, block)));
        const std::size_t left = room - names.size();
        const std::span<const GroupStatistics> kept_groups =
            std::span(groups).first(left > 2 ? std::min(groups.size(), left - 2) : 0);
        for (const std::string& text : headers) header(text);
        for (const NameStatistics& row : names) {
            ++r;
            lead(row.name, {row.aois, row.files, row.missing_from});
            for (std::size_t m = 0; m < sizes; ++m) figures(row.sizes[m]);
        }
        // The groups below the names, after one blank row and a header row of
        // their own, in the same columns: counts under the names' counts, the
        // union's figures under the first size's.
        if (!kept_groups.empty()) {
            r += 2;
            col = 0;
            for (const std::string& text : group_statistics_headers()) header(text);
        }
        for (const GroupStatistics& group : kept_groups) {
            ++r;
            lead(group.name, {group.members, group.files, group.missing_from});
            figures(group.union_coverage);
        }
        impl_->fit_columns(sheet);
        if (!names.empty()) impl_->add_statistics_chart(sheet, names);
        log_rows_left_out(kStatisticsSheet, rows.size() - names.size() + groups.size() - kept_groups.size());
    });
}

RunStamp run_stamp_now(std::string program, const SettingsInEffect& settings) {
    RunStamp stamp;
    stamp.program = std::move(program);
    RunTime time = run_time_now();
    stamp.started = time.time;
    for (const SettingRow& row : kSettingRows) {
        std::visit(
            [&](const auto* key) {
                const std::string name(key->name);
                stamp.settings.emplace_back(name, settings.values.at(name));
            },
            row);
    }
    for (const UnusableSetting& entry : settings.unusable)
        stamp.warnings.push_back(unusable_setting_text(entry));
    if (std::string gaps = viewing_geometry_warning(settings); !gaps.empty())
        stamp.warnings.push_back(std::move(gaps));
    if (!time.problem.empty()) stamp.warnings.push_back(std::move(time.problem));
    for (const std::string& warning : stamp.warnings) log_warning(warning);
    return stamp;
}

void ResultsWorkbook::set_run_stamp(const RunStamp& stamp) {
    impl_->step([&] {
        lxw_workbook* workbook = impl_->workbook;
        const std::string program = property_text(stamp.program);
        const std::string comments =
            "Written by " + program + "; the batch's settings and file counts are its custom properties.";
        lxw_doc_properties properties{};
        properties.author = const_cast<char*>(program.c_str());
        properties.comments = const_cast<char*>(comments.c_str());
        // The library writes the time of writing for 0; one second later keeps a
        // SOURCE_DATE_EPOCH of 0 reproducible.
        properties.created = stamp.started == 0 ? 1 : stamp.started;
        check(workbook_set_properties(workbook, &properties), "cannot set the document properties");
        const auto add_integer = [workbook](const std::string& name, std::int64_t value) {
            // The format's integer property has 32 bits; a larger value is stored as a number.
            if (value >= INT32_MIN && value <= INT32_MAX) {
                check(
                    workbook_set_custom_property_integer(workbook, name.c_str(), static_cast<int32_t>(value)),
                    "cannot set a custom property");
            } else {
                check(workbook_set_custom_property_number(workbook, name.c_str(), static_cast<double>(value)),
                      "cannot set a custom property");
            }
        };
        for (const auto& [key, value] : stamp.settings) {
            const std::string name = property_text(key);
            const auto add_text = [&](const std::string& text) {
                check(
                    workbook_set_custom_property_string(workbook, name.c_str(), property_text(text).c_str()),
                    "cannot set a custom property");
            };
            if (value.is_number_integer() &&
                (!value.is_number_unsigned() ||
                 value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))) {
                add_integer(name, value.get<std::int64_t>());
            } else if (value.is_number()) {
                check(workbook_set_custom_property_number(workbook, name.c_str(), value.get<double>()),
                      "cannot set a custom property");
            } else if (value.is_string()) {
                add_text(value.get_ref<const std::string&>());
            } else if (value.is_boolean()) {
                check(workbook_set_custom_property_boolean(workbook, name.c_str(), value.get<bool>()),
                      "cannot set a custom property");
            } else {
                add_text(settings_json_text(value));
            }
        }
        add_integer("files_read", stamp.files_read);
        add_integer("files_skipped", stamp.files_skipped);
    });
}

void ResultsWorkbook::close() {
    impl_->step([&] {
        errno = 0;
        const lxw_error error = workbook_close(impl_->workbook);
        const int cause = errno;
        impl_->workbook = nullptr;  // workbook_close frees it, whatever the outcome
        const std::string cannot_write = "cannot write " + impl_->target.string() + ": ";
        if (error != LXW_NO_ERROR) {
            std::string what = cannot_write + lxw_strerror(error);
            if (cause != 0) what += std::string(" (") + std::strerror(cause) + ")";
            throw WorkbookError(what);
        }
        AtomicFile& file = *impl_->file;
        try {
            const auto rebuilt = checked_archive(read_whole_file(file.temporary_path()), impl_->exact_cells,
                                                 impl_->error_bar_range, impl_->check_threads);
            if (rebuilt) {
                file.clear();
                file.write(*rebuilt);
            }
            file.commit();
        } catch (const std::system_error& e) {
            throw WorkbookError(std::string("cannot write ") + e.what());
        } catch (const WorkbookError& e) {
            throw WorkbookError(cannot_write + e.what());
        }
        impl_->finished = true;
    });
}

}  // namespace qo
