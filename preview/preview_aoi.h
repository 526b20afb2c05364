#pragma once
// The action of "Preview AOI".

#include <QString>
#include <optional>

class QWidget;

namespace qo {

// `selected_file_name` is the "File Name" cell of the first selected table row,
// or empty when no row is selected. Opens a preview window, child of `main_window`.
void preview_aoi(QWidget* main_window, const std::optional<QString>& selected_file_name);

}  // namespace qo
