#pragma once
// Process-wide values shared between the UI thread, the batch thread and workers.

#include <atomic>
#include <filesystem>
#include <string>

#include "aoi_document_fwd.h"

namespace qo {

// Set by "Cancel Processing"; tested by process_file and the batch.
std::atomic<bool>& cancel_event();

// preview_data: file base name -> document of the latest batch that had it.
// Entries are replaced, never removed; readers get a shared immutable document.
void register_preview_document(const std::string& file_name, AoiDocumentPtr document);
AoiDocumentPtr find_preview_document(const std::string& file_name);
void clear_preview_documents();  // tests only

// True when `target` is the stimulus image (found as the preview finds it) of
// any document in preview_data: a picture exported there would replace it.
bool is_preview_stimulus(const std::filesystem::path& target);

}  // namespace qo
