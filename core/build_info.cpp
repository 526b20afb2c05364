/*
 * Gives the full version text, with the build's commit added when one is known.
 */
#include "build_info.h"

namespace qo {

std::string version_with_commit() {
    const std::string commit = build_commit();
    return commit.empty() ? std::string(QO_VERSION_FULL) : QO_VERSION_FULL " (commit " + commit + ")";
}

}  // namespace qo
