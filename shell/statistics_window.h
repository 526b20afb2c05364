#pragma once
// "AOI Statistics": the per-name statistics of the last batch in a window of
// their own, sorted and copied as the results table is; with conditions
// compared, a second tab "Conditions" holds the comparison's rows.

class QWidget;

namespace qo {

class ResultsTable;

// Opens a new window showing `statistics` and `conditions` (owned by the caller
// and kept beyond the window, so a sort stays for the next opening); closing
// deletes the window. A table without columns has no tab; with one tab left
// the tab bar is hidden and the window looks as it does without conditions.
// Object names: "statistics_tabs"; "statistics_view" and "copy_statistics";
// "conditions_view" and "copy_conditions".
QWidget* show_statistics_window(QWidget* parent, ResultsTable* statistics, ResultsTable* conditions);

}  // namespace qo
