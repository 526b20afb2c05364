#pragma once
// AoiDocument: one parsed .aois file, kept whole for the preview.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "aoi_document_fwd.h"

namespace qo {

// Immutable once built; shared between the batch, preview_data and previews.
class AoiDocument {
public:
    AoiDocument(std::string json_text, std::filesystem::path source_path);

    // The document as compact JSON text (every member kept, duplicates too).
    const std::string& json_text() const { return json_text_; }
    // The .aois file the document was read from.
    const std::filesystem::path& source_path() const { return source_path_; }

    // Parses the text into `parser`'s document; the element lives as long as the
    // parser is not reused. Never fails for a document built by process_file.
    simdjson::dom::element parse(simdjson::dom::parser& parser) const;

private:
    std::string json_text_;
    std::filesystem::path source_path_;
};

// Looks a member up the way most JSON readers do: when a key appears twice,
// the last one wins. Empty when `object` is not an object or lacks the key.
std::optional<simdjson::dom::element> json_member(simdjson::dom::element object, std::string_view key);

// The stimulus image `document` names in "Media" "File": the path as given
// when it names a file, else the one beside `source_path` (the AOI file);
// empty when neither is a file.
std::filesystem::path stimulus_file(simdjson::dom::element document,
                                    const std::filesystem::path& source_path);

// Which of `targets` is the stimulus image (found as stimulus_file finds it)
// of one of `aoi_files`: the lowest such index into `targets`, or empty. Only
// targets that exist can be one, so callers pass only those; an AOI file that
// is not a regular file or not JSON is passed over (the analysis reports it).
// Reads the AOI files on `threads` threads.
std::optional<std::size_t> stimulus_among(const std::vector<std::string>& aoi_files,
                                          const std::vector<std::filesystem::path>& targets,
                                          unsigned threads);

// A JSON number (integer or floating) as a double; empty for anything else.
std::optional<double> json_number(simdjson::dom::element value);

// The values that count as empty where a member must have content:
// null, false, 0, "", [] and {}.
bool json_is_empty(simdjson::dom::element value);

}  // namespace qo
