/*
 * Expands the INPUT arguments into an ordered list of distinct files. Expander takes each argument
 * in turn: the standard-stream argument and @LIST files supply one path per line, and each path is
 * stat'ed, with a folder walked recursively for regular *.aois files that are sorted and appended.
 * Files are told apart by device and inode in files_.identities, so a file reached twice keeps its
 * first place. Problems are thrown as UsageError, and take() moves the result out, so it is called
 * once, after all arguments.
 */
#include "input_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "cli_options.h"

namespace qo::cli {

namespace {

constexpr std::string_view kAoisExtension = ".aois";

std::string shown(const std::string& path) { return "\"" + path + "\""; }

class Expander {
public:
    explicit Expander(std::istream& standard_input) : standard_input_(standard_input) {}

    void argument(const std::string& argument) {
        if (argument == kStandardStream) return lines(standard_input_, "standard input", nullptr);
        // "@x" reads the list x; a lone "@" fails the size test and is rejected on the next line
        // instead of being taken as a path.
        if (argument.size() > 1 && argument.front() == '@') return list_file(argument.substr(1));
        if (argument == "@") throw UsageError("\"@\" names no list file");
        path(argument);
    }

    InputFiles take() {
        if (files_.paths.empty()) throw UsageError("no input files");
        return std::move(files_);
    }

private:
    void list_file(const std::string& list) {
        FileIdentity list_identity;
        if (!file_identity(list, list_identity))
            throw UsageError("cannot read list " + shown(list) + ": " + std::strerror(errno));
        std::ifstream in(list, std::ios::binary);
        if (!in) throw UsageError("cannot read list " + shown(list) + ": " + std::strerror(errno));
        files_.lists.insert(list_identity);
        lines(in, "list " + shown(list), &list_identity);
        // getline ending the loop sets eof and fail, which are normal here; only bad() marks a
        // read error.
        if (in.bad()) throw UsageError("cannot read list " + shown(list));
    }

    // One path a line; empty lines are skipped and a CR before the line break is dropped.
    void lines(std::istream& in, const std::string& source, const FileIdentity* list) {
        for (std::string line; std::getline(in, line);) {
            // Lines ending in CR LF work: a.aois followed by a CR becomes a.aois.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            FileIdentity identity;
            // Lines go to path(), not argument(), so inside a list "@x" and "-" are plain paths.
            // Without this check the list itself would be added as an input; lines from standard
            // input pass no list and are not checked.
            if (list && file_identity(line, identity) && identity == *list)
                throw UsageError(source + " names itself");
            path(line, source);
        }
    }

    void path(const std::string& text, const std::string& source = {}) {
        const std::string where = source.empty() ? "" : " (in " + source + ")";
        // stat follows symbolic links, so a link named as an argument that points to a folder is
        // searched, unlike links met inside a walk.
        struct stat info {};
        if (::stat(text.c_str(), &info) != 0)
            throw UsageError("cannot use input " + shown(text) + where + ": " + std::strerror(errno));
        if (S_ISDIR(info.st_mode)) return folder(text, where);
        add(text, FileIdentity{static_cast<unsigned long long>(info.st_dev),
                               static_cast<unsigned long long>(info.st_ino)});
    }

    void folder(const std::string& text, const std::string& where) {
        std::vector<std::pair<std::string, FileIdentity>> found;
        const int fd = ::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            throw UsageError("cannot search folder " + shown(text) + where + ": " + std::strerror(errno));
        // data becomes data/ and data/ stays as it is, so found paths read data/x.aois and never
        // data//x.aois.
        const std::string prefix = !text.empty() && text.back() == '/' ? text : text + "/";
        // A folder that cannot be read in full would silently lose files.
        if (const int error = walk(fd, prefix, found))
            throw UsageError("cannot search folder " + shown(text) + where + ": " + std::strerror(error));
        if (found.empty()) throw UsageError("no .aois files in folder " + shown(text) + where);
        // Sorting compares whole paths bytewise, so a.aois comes before a/b.aois because '.' sorts
        // before '/'.
        std::sort(found.begin(), found.end());
        for (const auto& [file, identity] : found) add(file, identity);
    }

    // Collects the *.aois files below the open folder `fd` (closed here), each
    // examined relative to its folder. Folders reached through a symbolic link
    // are not entered, so a link loop cannot trap the search. Returns an errno.
    static int walk(int fd, const std::string& prefix,
                    std::vector<std::pair<std::string, FileIdentity>>& found) {
        // On success the DIR owns fd and closedir releases it; on failure fd is still open and
        // must be closed by hand.
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        struct Closer {
            DIR* dir;
            ~Closer() { ::closedir(dir); }
        } closer{dir};
        for (;;) {
            // errno is cleared so that a null from readdir can be told apart: zero means the end
            // of the folder, anything else an error.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) return errno;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool is_folder = entry->d_type == DT_DIR;
            // Some file systems leave d_type unset; fstatat with AT_SYMLINK_NOFOLLOW keeps a
            // symbolic link from counting as a folder.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
                is_folder = S_ISDIR(info.st_mode);
            }
            if (is_folder) {
                const int child =
                    ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child < 0) return errno;
                if (const int error = walk(child, prefix + std::string(name) + "/", found)) return error;
                continue;
            }
            // Matching is case-sensitive and needs a stem: x.aois is kept, while .aois and x.AOIS
            // are skipped.
            if (name.size() <= kAoisExtension.size() || !name.ends_with(kAoisExtension)) continue;
            struct stat info {};
            // A link to a file counts as that file; a dangling link or a link to a folder is no AOI file.
            if (::fstatat(fd, entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
            found.emplace_back(prefix + std::string(name),
                               FileIdentity{static_cast<unsigned long long>(info.st_dev),
                                            static_cast<unsigned long long>(info.st_ino)});
        }
    }

    void add(const std::string& text, const FileIdentity& identity) {
        // Only the first spelling of a file is kept; later ones are dropped without a message.
        if (files_.identities.insert(identity).second) files_.paths.push_back(text);
    }

    std::istream& standard_input_;
    InputFiles files_;
};

}  // namespace

InputFiles expand_inputs(const std::vector<std::string>& arguments, std::istream& standard_input) {
    Expander expander(standard_input);
    for (const auto& argument : arguments) expander.argument(argument);
    return expander.take();
}

}  // namespace qo::cli
