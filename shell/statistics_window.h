#pragma once
// "AOI Statistics": the per-name statistics of the last batch in a window of
// their own, sorted and copied as the results table is.

class QWidget;

namespace qo {

class ResultsTable;

// Opens a new window showing `table` (owned by the caller and kept beyond the
// window, so a sort stays for the next opening); closing deletes the window.
QWidget* show_statistics_window(QWidget* parent, ResultsTable* table);

}  // namespace qo
