#include "preview_aoi.h"

namespace qo {

// Placeholder until the preview window is written.
void preview_aoi(QWidget*, const std::optional<QString>&) {}

}  // namespace qo
