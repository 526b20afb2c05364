#include "finished_archive.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "results_workbook.h"

namespace qo {

namespace {

constexpr int kDeflateLevel = 6;  // zlib's default: the library's own is its slowest, 9

std::string zip_message(zip_error_t& error) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;

// An archive over `bytes`, which must outlive it. The archive holds `source`
// (as one reference of it, when the caller keeps it).
// To be rewritten (`source` given), the archive gets a copy of its own: when
// writing, the library reuses and frees the memory it was opened over.
Archive open_archive(std::string_view bytes, int flags, zip_source_t** source = nullptr) {
    zip_error_t error;
    zip_error_init(&error);
    void* copy = nullptr;
    if (source != nullptr) {
        copy = std::malloc(std::max<std::size_t>(bytes.size(), 1));
        if (copy == nullptr) throw WorkbookError("cannot store exact numbers: out of memory");
        std::memcpy(copy, bytes.data(), bytes.size());
    }
    zip_source_t* buffer = zip_source_buffer_create(copy != nullptr ? copy : bytes.data(), bytes.size(),
                                                    copy != nullptr, &error);
    if (buffer == nullptr) {
        std::free(copy);
        throw WorkbookError("cannot check it: " + zip_message(error));
    }
    zip_t* archive = zip_open_from_source(buffer, flags, &error);
    if (archive == nullptr) {
        zip_source_free(buffer);
        throw WorkbookError("it came out as no whole archive (" + zip_message(error) +
                            "); the disk may be full");
    }
    zip_error_fini(&error);
    if (source != nullptr) {
        zip_source_keep(buffer);
        *source = buffer;
    }
    return Archive(archive);
}

// The whole of part `index`, inflated and its CRC checked by the library, or
// nothing when it does not read back whole.
std::optional<std::string> read_part(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
        return std::nullopt;
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) return std::nullopt;
    std::string content(stat.size, '\0');
    zip_uint64_t got = 0;
    bool whole = true;
    for (;;) {
        // Read on to the end of the stream: the library checks the CRC there.
        char past_end;
        const bool full = got == content.size();
        const zip_int64_t n = full ? zip_fread(file, &past_end, 1)
                                   : zip_fread(file, content.data() + got, content.size() - got);
        if (n == 0) break;
        if (n < 0 || full) {
            whole = false;
            break;
        }
        got += static_cast<zip_uint64_t>(n);
    }
    whole = zip_fclose(file) == 0 && whole && got == content.size();
    if (!whole) return std::nullopt;
    return content;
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

// The chart API has no custom error bars: each series' placeholder fixed-value
// bars, in order, are turned into bars read from its range on both sides. The
// library also copies names into the chart's cache unescaped, where a control
// character is not XML; the cache only shows until the cells are read, so
// those become "_".
std::string patch_chart_xml(std::string xml, const std::vector<std::string>& ranges) {
    for (char& c : xml)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '_';
    const std::string from = "<c:errValType val=\"fixedVal\"/>";
    std::size_t at = 0;
    for (const std::string& range : ranges) {
        at = xml.find(from, at);
        const std::size_t value = at == std::string::npos ? at : xml.find("<c:val val=", at);
        const std::size_t value_end = value == std::string::npos ? value : xml.find("/>", value);
        if (value_end == std::string::npos) throw WorkbookError("cannot set the chart's error bars");
        const std::string reference = "<c:numRef><c:f>" + range + "</c:f></c:numRef>";
        const std::string bars = "<c:errValType val=\"cust\"/>" +
                                 xml.substr(at + from.size(), value - at - from.size()) + "<c:plus>" +
                                 reference + "</c:plus><c:minus>" + reference + "</c:minus>";
        xml = xml.substr(0, at) + bars + xml.substr(value_end + 2);
        at += bars.size();
    }
    return xml;
}

// What checking one part found.
struct CheckedPart {
    std::string name;
    bool whole = false;
    std::optional<std::string> patched;  // the part's new text
    std::exception_ptr error;            // anything else that went wrong
};

CheckedPart check_part(zip_t* archive, zip_uint64_t index, const ArchivePatches& patches) {
    CheckedPart part;
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) return part;
    part.name = name;
    std::optional<std::string> content = read_part(archive, index);
    if (!content) return part;
    const auto bars = patches.error_bars.find(part.name);
    const bool chart = bars != patches.error_bars.end();
    if (chart) *content = patch_chart_xml(std::move(*content), bars->second);
    const bool xml_part = part.name.ends_with(".xml") || part.name.ends_with(".rels");
    if (xml_part && !well_formed_xml(*content)) return part;
    part.whole = true;
    int number = 0;
    char end = 0;
    const auto cells = std::sscanf(part.name.c_str(), "xl/worksheets/sheet%d.xml%c", &number, &end) == 1
                           ? patches.exact_cells.find(number)
                           : patches.exact_cells.end();
    if (cells != patches.exact_cells.end())
        part.patched = patch_sheet_xml(*content, cells->second);
    else if (chart)
        part.patched = std::move(*content);
    return part;
}

// Checks every part, on up to `threads` threads, each reading through an
// archive of its own: the parts are independent, and reading a large workbook
// back is a good share of the time it takes.
std::vector<CheckedPart> check_parts(std::string_view zip, zip_uint64_t count, const ArchivePatches& patches,
                                     unsigned threads) {
    std::vector<CheckedPart> parts(count);
    std::atomic<zip_uint64_t> next{0};
    const auto work = [&] {
        try {
            const Archive archive = open_archive(zip, ZIP_RDONLY);
            for (zip_uint64_t i; (i = next.fetch_add(1)) < count;) {
                try {
                    parts[i] = check_part(archive.get(), i, patches);
                } catch (...) {
                    parts[i].error = std::current_exception();
                }
            }
        } catch (...) {
            // No archive for this thread: the parts it takes carry the error.
            for (zip_uint64_t i; (i = next.fetch_add(1)) < count;) parts[i].error = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), count);
    try {
        for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No more threads to be had: those started and this one do the work.
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    return parts;
}

// The new archive, read out of the source it was written to.
std::string read_source(zip_source_t* source) {
    if (zip_source_open(source) != 0)
        throw WorkbookError(std::string("cannot store exact numbers: ") +
                            zip_error_strerror(zip_source_error(source)));
    std::string out;
    char buffer[1 << 16];
    for (zip_int64_t n; (n = zip_source_read(source, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            const std::string what = zip_error_strerror(zip_source_error(source));
            zip_source_close(source);
            throw WorkbookError("cannot store exact numbers: " + what);
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    zip_source_close(source);
    return out;
}

// `zip` with each patched part replaced, its time kept so that two runs still
// give the same bytes.
std::string rewritten(std::string_view zip, std::vector<CheckedPart>& parts) {
    zip_source_t* kept = nullptr;
    Archive archive = open_archive(zip, 0, &kept);
    const Source result(kept);
    const auto failed = [&](const char* what) {
        return WorkbookError(std::string(what) + ": " + zip_strerror(archive.get()));
    };
    for (zip_uint64_t i = 0; i < parts.size(); ++i) {
        std::optional<std::string>& text = parts[i].patched;
        if (!text) continue;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0) throw failed("cannot store exact numbers");
        // The text stays in `parts` until the archive is closed and written.
        zip_source_t* source = zip_source_buffer(archive.get(), text->data(), text->size(), 0);
        if (source == nullptr) throw failed("cannot store exact numbers");
        if (zip_file_replace(archive.get(), i, source, 0) != 0) {
            zip_source_free(source);
            throw failed("cannot store exact numbers");
        }
        if (zip_set_file_compression(archive.get(), i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
            zip_file_set_mtime(archive.get(), i, stat.mtime, 0) != 0)
            throw failed("cannot store exact numbers");
    }
    if (zip_close(archive.get()) != 0) throw failed("cannot store exact numbers");
    archive.release();  // closed: freed by the library
    return read_source(result.get());
}

}  // namespace

std::optional<std::string> checked_archive(std::string_view zip, const ArchivePatches& patches,
                                           unsigned threads) {
    zip_int64_t count = 0;
    {
        // Once, with the library's consistency checks: every local header
        // against the directory.
        const Archive archive = open_archive(zip, ZIP_RDONLY | ZIP_CHECKCONS);
        count = zip_get_num_entries(archive.get(), 0);
        if (count < 0) throw WorkbookError("cannot check it: " + std::string(zip_strerror(archive.get())));
    }
    std::vector<CheckedPart> parts = check_parts(zip, static_cast<zip_uint64_t>(count), patches, threads);
    // In archive order, so the part named is the same on every run.
    for (const CheckedPart& part : parts) {
        if (part.error) std::rethrow_exception(part.error);
        if (!part.whole)
            throw WorkbookError("its part " + (part.name.empty() ? std::string("?") : part.name) +
                                " came out incomplete; the disk may be full");
    }
    if (patches.empty()) return std::nullopt;
    return rewritten(zip, parts);
}

}  // namespace qo
