/*
 * Holds process-wide state: a cancel flag and a mutex-guarded map from file base name to a shared
 * document. Registering replaces a name's document, and lookups hand out a shared pointer. The
 * stimulus check copies the documents under the lock, then compares files without holding it.
 */
#include "shared_state.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "aoi_document.h"
#include "atomic_file.h"

namespace qo {

// A function-local static, so it is created once, on first call, even when threads race to that
// call.
std::atomic<bool>& cancel_event() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {

struct PreviewRegistry {
    std::mutex mutex;
    std::unordered_map<std::string, AoiDocumentPtr> documents;
};

PreviewRegistry& preview_registry() {
    static PreviewRegistry registry;
    return registry;
}

}  // namespace

void register_preview_document(const std::string& file_name, AoiDocumentPtr document) {
    auto& registry = preview_registry();
    AoiDocumentPtr replaced;
    {
        std::lock_guard lock(registry.mutex);
        // operator[] makes an empty slot for a new name, so registering always stores and returns
        // the previous owner, or null.
        replaced = std::exchange(registry.documents[file_name], std::move(document));
    }
    // `replaced` may be the last owner of a large document: free it outside the lock.
}

AoiDocumentPtr find_preview_document(const std::string& file_name) {
    auto& registry = preview_registry();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.documents.find(file_name);
    // Hands back a copy of the shared pointer, which keeps the document alive after the lock ends;
    // an unknown name gives null.
    return it == registry.documents.end() ? nullptr : it->second;
}

void clear_preview_documents() {
    auto& registry = preview_registry();
    std::unordered_map<std::string, AoiDocumentPtr> old;
    {
        std::lock_guard lock(registry.mutex);
        // The swap empties the registry at once, and `old` destroys the documents after the lock
        // is released.
        old.swap(registry.documents);
    }
}

bool is_preview_stimulus(const std::filesystem::path& target) {
    std::error_code ec;
    if (!std::filesystem::exists(target, ec)) return false;  // only a file that is there can be one
    std::vector<AoiDocumentPtr> documents;
    {
        auto& registry = preview_registry();
        std::lock_guard lock(registry.mutex);
        documents.reserve(registry.documents.size());
        // The shared pointers are copied so that the file checks below run without the mutex held.
        for (const auto& entry : registry.documents) documents.push_back(entry.second);
    }
    for (const AoiDocumentPtr& document : documents) {
        const std::filesystem::path image = stimulus_file(*document);
        if (!image.empty() && same_file(target, image)) return true;
    }
    return false;
}

}  // namespace qo
