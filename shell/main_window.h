#pragma once
// The main window: header, results table, summary line, progress bar, two
// button rows and footer. The batch changes it only through the control
// operations below, always on the UI thread.

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <vector>

#include "batch_job.h"
#include "results_table.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QPlainTextEdit;

namespace qo {

// "Quorrel - Ostrelle v2.2": the window title and the header text.
QString window_title();

class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Control operations for the batch (UI thread only).
    // The columns become those of a batch with or without coverage checks.
    void replace_rows(std::vector<TableCells> rows, bool coverage_checks = false, bool degrees = false,
                      bool accuracy = false);
    void set_summary(const QString& text);
    void set_progress_maximum(int maximum);
    void set_progress_value(int value);  // redrawn at once
    void set_buttons(bool select_enabled, bool cancel_enabled);
    // The last batch's skipped files, one log message each. With any, a line
    // under the summary counts them and its "Show" link lists them; with none
    // the line is hidden and takes no space.
    void set_skipped_files(const QStringList& reasons);
    // The AOI statistics of the batch whose rows the table shows: with them the
    // "AOI Statistics" button is there and an open statistics window shows the
    // new rows; without them (the batch had the option off) the button is gone
    // and the window closed.
    void set_statistics(QStringList titles, std::vector<TableCells> rows);
    void clear_statistics();
    // The same for the comparison between conditions: with it the statistics
    // window has a "Conditions" tab (and the button is there even without the
    // statistics); without it the window is as it was without conditions.
    void set_conditions(QStringList titles, std::vector<TableCells> rows);
    void clear_conditions();
    // Opens the statistics window, or raises the one already open.
    QWidget* open_statistics_window();
    // The last successful batch's methods text: with it the "Methods…" button
    // is there, and opens a window with the text.
    void set_methods_text(const QString& text);
    const QString& methods_text() const { return methods_text_; }

    // "File Name" of the first selected row in display order, if any.
    std::optional<QString> selected_file_name() const;

    // Starts a batch on `files` after asking for the workbook path, as
    // "Select AOIS Files" does after its open dialog.
    void start_batch(const QStringList& files);

    // What the workers run; process_file unless a test or benchmark wraps it.
    void set_file_analyser(FileAnalyser analyse) { analyse_ = std::move(analyse); }

    ResultsTable& table() const { return *table_; }
    ResultsView& table_view() const { return *view_; }
    QLabel& header_label() const { return *header_; }
    QPlainTextEdit& summary_view() const { return *summary_; }
    QString summary_text() const;
    QLabel& skipped_label() const { return *skipped_; }
    const QStringList& skipped_files() const { return skipped_files_; }
    QProgressBar& progress_bar() const { return *progress_; }
    QPushButton& select_button() const { return *select_; }
    QPushButton& cancel_button() const { return *cancel_; }
    QPushButton& copy_button() const { return *copy_; }
    QPushButton& preview_button() const { return *preview_; }
    QPushButton& statistics_button() const { return *statistics_; }
    ResultsTable& statistics_table() const { return *statistics_table_; }
    ResultsTable& conditions_table() const { return *conditions_table_; }
    QWidget* statistics_window() const { return statistics_window_; }
    QPushButton& info_button() const { return *info_; }
    QPushButton& methods_button() const { return *methods_; }
    QPushButton& general_settings_button() const { return *general_; }
    QPushButton& label_settings_button() const { return *label_settings_; }
    QPushButton& aoi_settings_button() const { return *aoi_settings_; }
    QPushButton& about_button() const { return *about_; }
    QLabel& footer_label() const { return *footer_; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The button while either table has columns; with neither, gone and the window closed.
    void show_statistics_button();

    ResultsTable* table_ = nullptr;
    ResultsView* view_ = nullptr;
    QLabel* header_ = nullptr;
    QPlainTextEdit* summary_ = nullptr;
    QLabel* skipped_ = nullptr;
    QStringList skipped_files_;
    QProgressBar* progress_ = nullptr;
    QPushButton* select_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* preview_ = nullptr;
    QPushButton* statistics_ = nullptr;
    ResultsTable* statistics_table_ = nullptr;
    ResultsTable* conditions_table_ = nullptr;
    QPointer<QWidget> statistics_window_;
    QPushButton* info_ = nullptr;
    QPushButton* methods_ = nullptr;
    QString methods_text_;
    QPushButton* general_ = nullptr;
    QPushButton* label_settings_ = nullptr;
    QPushButton* aoi_settings_ = nullptr;
    QPushButton* about_ = nullptr;
    QLabel* footer_ = nullptr;
    FileAnalyser analyse_ = process_file;
    QElapsedTimer progress_painted_;
};

// "Select AOIS Files": open dialog, save dialog, then the batch thread.
void select_multiple_files(MainWindow& window);

// The local .aois files among dropped URLs, in drop order.
QStringList dropped_aois_files(const QList<QUrl>& urls);

// Builds the main window and runs the event loop until it is closed. When a
// batch is still running then, the process ends at once instead of returning.
int create_gui();

}  // namespace qo
