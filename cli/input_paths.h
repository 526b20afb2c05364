#pragma once
// Turning the INPUT arguments into the list of AOI files to analyse, in order.

#include <istream>
#include <set>
#include <string>
#include <vector>

namespace qo::cli {

// The identity of an existing file (device and inode), for telling whether two
// paths name the same file; false when the path cannot be examined.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
bool file_identity(const std::string& path, FileIdentity& identity);

struct InputFiles {
    std::vector<std::string> paths;  // analysis order, each file once, as named
    std::set<FileIdentity> identities;
    std::set<FileIdentity> lists;  // the @LIST files read
};

// Expands files, folders (every *.aois below, sorted by path), @LIST files and
// "-" (paths on `standard_input`), in argument order. A file reached twice, by
// any spelling, keeps its first place. Throws UsageError naming the input at
// fault: a path that does not exist, a folder without .aois files, a list that
// names itself or cannot be read, or no files at all.
InputFiles expand_inputs(const std::vector<std::string>& arguments, std::istream& standard_input);

}  // namespace qo::cli
