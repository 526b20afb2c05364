#include "input_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "cli_options.h"

namespace qo::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAoisExtension = ".aois";

// Paths are bytes on this system: keep them as given, whatever their encoding.
fs::path as_path(const std::string& text) { return fs::path(text); }

std::string shown(const std::string& path) { return "\"" + path + "\""; }

class Expander {
public:
    explicit Expander(std::istream& standard_input) : standard_input_(standard_input) {}

    void argument(const std::string& argument) {
        if (argument == kStandardStream) return lines(standard_input_, "standard input", nullptr);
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
        std::ifstream in(as_path(list), std::ios::binary);
        if (!in) throw UsageError("cannot read list " + shown(list) + ": " + std::strerror(errno));
        lines(in, "list " + shown(list), &list_identity);
        if (in.bad()) throw UsageError("cannot read list " + shown(list));
    }

    // One path a line; empty lines are skipped and a CR before the line break is dropped.
    void lines(std::istream& in, const std::string& source, const FileIdentity* list) {
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            FileIdentity identity;
            if (list && file_identity(line, identity) && identity == *list)
                throw UsageError(source + " names itself");
            path(line, source);
        }
    }

    void path(const std::string& text, const std::string& source = {}) {
        const std::string where = source.empty() ? "" : " (in " + source + ")";
        struct stat info {};
        if (::stat(text.c_str(), &info) != 0)
            throw UsageError("cannot use input " + shown(text) + where + ": " + std::strerror(errno));
        if (S_ISDIR(info.st_mode)) return folder(text, where);
        add(text, FileIdentity{static_cast<unsigned long long>(info.st_dev),
                               static_cast<unsigned long long>(info.st_ino)});
    }

    void folder(const std::string& text, const std::string& where) {
        std::vector<std::string> found;
        std::error_code ec;
        fs::recursive_directory_iterator it(as_path(text), ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& entry = it->path();
            if (entry.extension() != kAoisExtension) continue;
            std::error_code type_error;
            if (!it->is_regular_file(type_error)) continue;
            found.push_back(entry.string());
        }
        // A folder that cannot be read in full would silently lose files.
        if (ec) throw UsageError("cannot search folder " + shown(text) + where + ": " + ec.message());
        if (found.empty()) throw UsageError("no .aois files in folder " + shown(text) + where);
        std::sort(found.begin(), found.end());
        for (const auto& file : found) {
            FileIdentity identity;
            if (!file_identity(file, identity))
                throw UsageError("cannot use input " + shown(file) + ": " + std::strerror(errno));
            add(file, identity);
        }
    }

    void add(const std::string& text, const FileIdentity& identity) {
        if (files_.identities.insert(identity).second) files_.paths.push_back(text);
    }

    std::istream& standard_input_;
    InputFiles files_;
};

}  // namespace

bool file_identity(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    identity = {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
    return true;
}

InputFiles expand_inputs(const std::vector<std::string>& arguments, std::istream& standard_input) {
    Expander expander(standard_input);
    for (const auto& argument : arguments) expander.argument(argument);
    return expander.take();
}

}  // namespace qo::cli
