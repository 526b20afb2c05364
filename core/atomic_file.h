#pragma once
// Replacing a file whole: the new content goes to a temporary file beside the
// file it replaces and is renamed over it only once complete and on disk, so a
// failure at any point leaves the earlier file as it was and nothing half-written.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qo {

// What a path names for a writer. Only a regular file, or nothing, may be
// replaced by one: a pipe, a device or a socket is what another program reads
// from, and a rename would cut it off.
enum class DestinationKind {
    absent,  // nothing there yet (or a dangling link): the write creates a file
    regular_file,
    named_pipe,
    character_device,
    folder,
    socket,
    block_device,
    other,
};

// The kind at the end of `path`'s links. Looks without opening, so a named
// pipe cannot block the caller. A path that cannot be looked at counts as
// absent; writing to it then fails with its own reason.
DestinationKind destination_kind(const std::filesystem::path& path);

// "a named pipe", "a folder", ...
const char* destination_kind_name(DestinationKind kind);

// The error for a destination that must not be replaced: what() reads
// "{path}: it is a named pipe, not a regular file".
std::system_error not_a_regular_file(const std::string& path, DestinationKind kind);

// What `path` is among the files the program reads or keeps, so that nothing
// it writes replaces one: "the settings file" (config.json), "the program's
// log" (aoi_tool.log), both in the working folder; empty for any other path.
std::string kept_file_role(const std::filesystem::path& path);

// True when both paths name the same existing file, by any spelling or link.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The identity of an existing file (device and inode), for telling whether two
// paths name the same file, as a key; false when the path cannot be examined.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
bool file_identity(const std::filesystem::path& path, FileIdentity& identity);

// Where a write to `path` lands: `path` itself or, when it is a symbolic link,
// the end of its chain, so that replacing the file keeps the links. A dangling
// link leads to the file it names, which the write then creates. Throws
// std::system_error (naming `path`) on a loop of links.
std::filesystem::path write_destination(const std::filesystem::path& path);

// One replacement of `target`, which must be a regular file or nothing (else
// not_a_regular_file, before anything is written). Every failure throws std::system_error whose
// what() names `target` (and where a link led, when it did), never the
// temporary, and removes the temporary.
class AtomicFile {
public:
    // Reserves a fresh temporary beside the write destination of `target`.
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();  // abandons an uncommitted temporary
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The reserved temporary, for writers that open files by name.
    const std::filesystem::path& temporary_path() const { return temporary_; }
    // The folder of the temporary and of the file it replaces.
    std::filesystem::path folder() const;

    // Appends all of `bytes`.
    void write(std::string_view bytes);
    // Empties the temporary, for a writer that starts over.
    void clear();
    // Flushes the temporary to disk and renames it over the destination. An
    // existing destination's permissions are kept.
    void commit();
    // Removes the temporary. Safe to call more than once.
    void abandon() noexcept;

private:
    [[noreturn]] void fail(int error);
    [[noreturn]] void fail(std::error_code error);

    std::filesystem::path target_;       // as the caller named it
    std::filesystem::path destination_;  // after following links
    std::filesystem::path temporary_;
    int fd_ = -1;
};

// True when `file_name` names a temporary that an AtomicFile reserves for a
// destination named `destination_name` (plain names, no folders).
bool is_temporary_name(const std::string& destination_name, const std::string& file_name);

// Removes the temporaries for `target` that a process ending mid-write left
// behind. Never throws.
void remove_temporaries_for(const std::filesystem::path& target) noexcept;

}  // namespace qo
