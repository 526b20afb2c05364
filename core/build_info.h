#pragma once
// The build's version with its git commit. Kept apart from version.h: the commit lives in
// one generated file, so a new commit relinks only the programs that show it.

#include <string>

#include "version.h"

namespace qo {

// The commit this program was built from (12 hex digits); empty when it was not built
// from a git checkout.
std::string build_commit();

// QO_VERSION_FULL, then " (commit <hash>)" when the commit is known.
std::string version_with_commit();

}  // namespace qo
