/*
 * Replaces a file whole by writing into a temporary beside it and renaming that over it. The
 * AtomicFile constructor follows links to the real destination, refuses any kind other than a
 * regular file or nothing, and reserves a new temporary. write and clear work on the temporary's
 * descriptor, then commit flushes, checks the kind again, renames and flushes the folder. Each
 * failure goes through fail, which removes the temporary and throws an error naming the target and
 * where its links led. The free functions sort destinations by kind, follow link chains, find
 * leftover temporaries and tell whether two paths are the same file.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <random>
#include <system_error>

#include "app_log.h"
#include "settings_store.h"

namespace qo {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;  // as the kernel allows before ELOOP
// One hex digit per 4 bits of the 64-bit token.
constexpr std::size_t kTokenDigits = 16;
// ".{stem}.{token}.tmp" stays within one file name's limit.
constexpr std::size_t kMaxStem = NAME_MAX - (1 + 1 + kTokenDigits + 4);

// The destination's name, cut to fit, never inside a UTF-8 sequence.
std::string_view stem_of(std::string_view name) {
    if (name.size() <= kMaxStem) return name;
    // Steps back over continuation bytes (10xxxxxx) until cut sits on a lead or ASCII byte, so the
    // cut-off character is dropped whole rather than split.
    std::size_t cut = kMaxStem;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

std::string temporary_name(std::string_view destination_name, std::uint64_t token) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = ".";
    name += stem_of(destination_name);
    name += '.';
    // Most significant digit first and zero-padded, so token 0 gives sixteen '0's;
    // is_temporary_name uses that as its template.
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(token >> shift) & 0xF];
    name += ".tmp";
    return name;
}

fs::path folder_of(const fs::path& file) {
    // A bare file name has no parent path, so the working folder is used for the temporary and for
    // listings.
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

class DestinationCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "destination"; }
    // The error code is the DestinationKind value, so a named pipe reads "it is a named pipe, not
    // a regular file".
    std::string message(int kind) const override {
        return std::string("it is ") + destination_kind_name(static_cast<DestinationKind>(kind)) +
               ", not a regular file";
    }
};

std::error_code refusal(DestinationKind kind) {
    static const DestinationCategory category;
    return {static_cast<int>(kind), category};
}

// Absent also covers a dangling link and any path stat cannot examine.
bool replaceable(DestinationKind kind) {
    return kind == DestinationKind::absent || kind == DestinationKind::regular_file;
}

std::system_error error_for(const fs::path& target, const fs::path& destination, std::error_code error) {
    std::string what = target.string();
    // For example "out.csv (links to data/out.csv)" when a link was followed.
    if (destination != target) what += " (links to " + destination.string() + ")";
    return std::system_error(error, what);
}

std::system_error error_for(const fs::path& target, const fs::path& destination, int error) {
    return error_for(target, destination, std::error_code(error, std::generic_category()));
}

}  // namespace

DestinationKind destination_kind(const fs::path& path) {
    struct stat info {};
    // stat follows links and a failure for any reason counts as absent.
    if (::stat(path.c_str(), &info) != 0) return DestinationKind::absent;
    switch (info.st_mode & S_IFMT) {
        case S_IFREG:
            return DestinationKind::regular_file;
        case S_IFIFO:
            return DestinationKind::named_pipe;
        case S_IFCHR:
            return DestinationKind::character_device;
        case S_IFDIR:
            return DestinationKind::folder;
        case S_IFSOCK:
            return DestinationKind::socket;
        case S_IFBLK:
            return DestinationKind::block_device;
        default:
            return DestinationKind::other;
    }
}

const char* destination_kind_name(DestinationKind kind) {
    switch (kind) {
        case DestinationKind::absent:
            return "nothing";
        case DestinationKind::regular_file:
            return "a regular file";
        case DestinationKind::named_pipe:
            return "a named pipe";
        case DestinationKind::character_device:
            return "a character device";
        case DestinationKind::folder:
            return "a folder";
        case DestinationKind::socket:
            return "a socket";
        case DestinationKind::block_device:
            return "a block device";
        case DestinationKind::other:
            break;
    }
    // Reached for other and for any value outside the enumeration.
    return "not a file";
}

std::system_error not_a_regular_file(const std::string& path, DestinationKind kind) {
    return std::system_error(refusal(kind), path);
}

fs::path write_destination(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0;; ++hops) {
        std::error_code ec;
        // A failed symlink_status is not a link, so the path as reached is returned and ec is left
        // unchecked.
        if (!fs::is_symlink(fs::symlink_status(at, ec))) return at;
        // Up to 40 links are followed; the 41st throws ELOOP naming the path the caller gave.
        if (hops == kMaxLinkHops) throw std::system_error(ELOOP, std::generic_category(), path.string());
        const fs::path next = fs::read_symlink(at, ec);
        if (ec) throw std::system_error(ec, path.string());
        // A relative link target is resolved against the folder holding the link, not the working
        // folder.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
}

AtomicFile::AtomicFile(fs::path target) : target_(std::move(target)) {
    destination_ = write_destination(target_);
    if (const DestinationKind kind = destination_kind(destination_); !replaceable(kind))
        throw error_for(target_, destination_, refusal(kind));
    const fs::path name = destination_.filename();
    // A path ending in "/", "." or ".." names no file that a rename could replace.
    if (name.empty() || name == "." || name == "..") throw error_for(target_, destination_, EISDIR);
    const fs::path folder = folder_of(destination_);
    std::random_device random;
    int error = 0;
    // Up to 100 tries, and only a name clash (EEXIST) leads to another try; any other error stops
    // at once.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        // Two draws, the first shifted into the high half, make up the token.
        const std::uint64_t token = (std::uint64_t{random()} << 32) ^ random();
        temporary_ = folder / temporary_name(name.string(), token);
        // 0666 so the umask applies as for any new file.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // errno is read straight after open; after a success it is never used because the loop
        // ends.
        error = errno;
        if (fd_ < 0 && error != EEXIST) break;
    }
    if (fd_ < 0) {
        // Cleared so that abandon does not unlink a name this object never created.
        temporary_.clear();
        throw error_for(target_, destination_, error);
    }
    // A replaced file keeps its permissions (a private settings file stays
    // private); best effort, as on file systems without modes.
    struct stat existing {};
    if (::stat(destination_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        (void)::fchmod(fd_, existing.st_mode & 0777);
}

AtomicFile::~AtomicFile() { abandon(); }

fs::path AtomicFile::folder() const { return folder_of(destination_); }

void AtomicFile::fail(int error) { fail(std::error_code(error, std::generic_category())); }

void AtomicFile::fail(std::error_code error) {
    // The temporary goes before the throw, so no failure leaves it behind.
    abandon();
    throw error_for(target_, destination_, error);
}

void AtomicFile::write(std::string_view bytes) {
    // After commit or abandon fd_ is -1, so each further call fails with EBADF.
    if (fd_ < 0) fail(EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would repeat forever, so it counts as EIO.
        if (n <= 0) fail(n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::clear() {
    if (fd_ < 0) fail(EBADF);
    // Without the seek, later writes would continue at the old offset and leave a gap of zero
    // bytes.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) fail(errno);
}

void AtomicFile::commit() {
    if (fd_ < 0) fail(EBADF);
    if (::fsync(fd_) != 0) fail(errno);
    const int closed = ::close(fd_);
    // Reset before checking the result, so abandon in fail does not close the descriptor again,
    // yet still unlinks the temporary.
    fd_ = -1;
    if (closed != 0) fail(errno);
    // Again at the last moment: something else may have been put there meanwhile.
    if (const DestinationKind kind = destination_kind(destination_); !replaceable(kind)) fail(refusal(kind));
    // The temporary is in the destination's own folder, so rename replaces it in one step.
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) fail(errno);
    // The temporary name now is the destination, so nothing is left for abandon to remove.
    temporary_.clear();
    // The rename itself on disk too. The file is already replaced, so a
    // failure here has nothing left to undo and is not reported.
    const int folder_fd = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        (void)::fsync(folder_fd);
        ::close(folder_fd);
    }
}

void AtomicFile::abandon() noexcept {
    // Every step checks or resets its own state, so later calls do nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool is_temporary_name(const std::string& destination_name, const std::string& file_name) {
    const std::string shape = temporary_name(destination_name, 0);
    if (file_name.size() != shape.size()) return false;
    // For destination "a.csv" the shape ".a.csv.0000000000000000.tmp" has 27 bytes, so the token
    // starts at 27 - 4 - 16 = 7.
    const std::size_t token_at = shape.size() - 4 - kTokenDigits;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = file_name[i];
        const bool in_token = i >= token_at && i < token_at + kTokenDigits;
        // Only lowercase hex digits match, as temporary_name writes them.
        if (in_token ? !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) : c != shape[i]) return false;
    }
    return true;
}

void remove_temporaries_for(const fs::path& target) noexcept {
    try {
        const fs::path destination = write_destination(target);
        // The name goes through stem_of in is_temporary_name, so temporaries of a shortened long
        // name still match.
        const std::string name = destination.filename().string();
        std::error_code ec;
        // An error opening or stepping through the folder ends the scan quietly.
        for (fs::directory_iterator it(folder_of(destination), ec), end; !ec && it != end; it.increment(ec)) {
            if (is_temporary_name(name, it->path().filename().string())) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
    } catch (...) {
        // Best effort on the way out: a loop of links or a failed allocation leaves them.
    }
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    // equivalent sets ec when either path does not exist, which gives false.
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool file_identity(const std::filesystem::path& path, FileIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    // `identity` is left untouched when stat fails.
    identity = {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
    return true;
}

std::string kept_file_role(const std::filesystem::path& path) {
    // Relative names, so they are compared against the files in the current working folder.
    if (same_file(path, kConfigFileName)) return "the settings file";
    if (same_file(path, kLogFileName)) return "the program's log";
    return {};
}

}  // namespace qo
