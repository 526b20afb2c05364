#pragma once
// Turning the INPUT arguments into the list of AOI files to analyse, in order.

#include <istream>
#include <set>
#include <string>
#include <vector>

#include "atomic_file.h"

namespace qo::cli {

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
