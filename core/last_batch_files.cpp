/*
 * Keeps one process-wide optional list of base names behind a mutex. Setting replaces the list,
 * clearing empties the optional, and reading returns a copy.
 */
#include "last_batch_files.h"

#include <mutex>
#include <utility>

namespace qo {
namespace {

std::mutex& files_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::vector<std::string>>& files() {
    static std::optional<std::vector<std::string>> names;
    return names;
}

}  // namespace

void set_last_batch_files(std::vector<std::string> base_names) {
    const std::lock_guard lock(files_mutex());
    files() = std::move(base_names);
}

std::optional<std::vector<std::string>> last_batch_files() {
    const std::lock_guard lock(files_mutex());
    // The copy is made under the lock, so the UI thread never sees a list the batch thread is
    // halfway through replacing.
    return files();
}

void clear_last_batch_files() {
    const std::lock_guard lock(files_mutex());
    files().reset();
}

}  // namespace qo
