#pragma once
// The handle on a parsed .aois file, for headers that only pass documents on:
// aoi_document.h brings in the JSON parser, about 31,000 lines.

#include <memory>

namespace qo {

class AoiDocument;
using AoiDocumentPtr = std::shared_ptr<const AoiDocument>;

}  // namespace qo
