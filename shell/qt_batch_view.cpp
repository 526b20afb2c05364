#include "qt_batch_view.h"

#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <memory>
#include <stdexcept>

#include "app_log.h"
#include "main_window.h"
#include "prompts.h"
#include "results_table.h"

namespace qo {

template <typename Change>
void QtBatchView::post(Change change) {
    last_post_was_progress_ = false;
    MainWindow* window = window_;
    QMetaObject::invokeMethod(
        window, [window, change] { change(*window); }, Qt::QueuedConnection);
}

template <typename Call>
void QtBatchView::call_and_wait(Call call) {
    last_post_was_progress_ = false;
    MainWindow* window = window_;
    // A blocking hand-off to the thread we are on would never return.
    if (QThread::currentThread() == window->thread()) {
        call(*window);
        return;
    }
    QMetaObject::invokeMethod(
        window, [window, call] { call(*window); }, Qt::BlockingQueuedConnection);
}

void QtBatchView::replace_rows(const std::vector<AoiRow>& rows,
                               const std::optional<std::vector<AoiCoverage>>& coverage) {
    // Cell texts are made here, on the batch thread, so the UI thread only swaps them in.
    auto cells = std::make_shared<std::vector<TableCells>>();
    cells->reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        cells->push_back(table_cells(rows[i], coverage && i < coverage->size() ? &(*coverage)[i] : nullptr));
    const bool coverage_checks = coverage.has_value();
    // One geometry for the whole batch: every row has the sizes in degrees or none does.
    const bool degrees = !rows.empty() && rows.front().visual_angle.has_value();
    // A file whose stimulus size is unusable has no sizes in degrees and so no check.
    const bool accuracy =
        std::any_of(rows.begin(), rows.end(), [](const AoiRow& row) { return row.accuracy.has_value(); });
    post([cells, coverage_checks, degrees, accuracy](MainWindow& w) {
        w.replace_rows(std::move(*cells), coverage_checks, degrees || accuracy, accuracy);
    });
}

void QtBatchView::set_summary(const std::string& text) {
    const QString summary = QString::fromStdString(text);
    post([summary](MainWindow& w) { w.set_summary(summary); });
}

void QtBatchView::set_skipped_files(const std::vector<std::string>& reasons) {
    // As the log lines show them: a control character in a file name cannot break a line.
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(reasons.size()));
    for (const auto& reason : reasons) lines << QString::fromStdString(log_escaped(reason));
    post([lines](MainWindow& w) { w.set_skipped_files(lines); });
}

void QtBatchView::set_methods_text(const std::string& text) {
    const QString methods = QString::fromStdString(text);
    post([methods](MainWindow& w) { w.set_methods_text(methods); });
}

void QtBatchView::set_statistics(const std::optional<std::vector<NameStatistics>>& rows, bool degrees) {
    if (!rows) {
        post([](MainWindow& w) { w.clear_statistics(); });
        return;
    }
    // The sheet's header texts and the figures as the other outputs give them,
    // made here so the UI thread only swaps them in.
    QStringList titles;
    for (const std::string& header : statistics_headers(degrees)) titles << QString::fromStdString(header);
    auto cells = std::make_shared<std::vector<TableCells>>();
    cells->reserve(rows->size());
    for (const NameStatistics& row : *rows) {
        TableCells& texts = cells->emplace_back();
        for (const std::string& field : statistics_fields(row, degrees))
            texts.push_back(table_cell_text(field));
    }
    post([titles, cells](MainWindow& w) { w.set_statistics(titles, std::move(*cells)); });
}

void QtBatchView::set_conditions(const std::optional<ConditionComparison>& comparison, bool degrees) {
    if (!comparison) {
        post([](MainWindow& w) { w.clear_conditions(); });
        return;
    }
    // As the sheet lays them out: each name's condition rows, then its
    // comparison row with the conditions compared in "Condition" and the
    // test's columns right of the figures.
    QStringList titles;
    const std::vector<std::string> figures = condition_headers(degrees);
    const std::vector<std::string> tests = comparison_headers();
    for (const std::string& header : figures) titles << QString::fromStdString(header);
    for (std::size_t i = 2; i < tests.size(); ++i) titles << QString::fromStdString(tests[i]);
    auto cells = std::make_shared<std::vector<TableCells>>();
    for (const NameConditions& name : comparison->names) {
        for (const ConditionRow& row : name.conditions) {
            TableCells& texts = cells->emplace_back();
            for (const std::string& field : condition_fields(name.aoi_name, row, degrees))
                texts.push_back(table_cell_text(field));
            texts.resize(static_cast<std::size_t>(titles.size()));
        }
        const std::vector<std::string> fields = comparison_fields(name);
        TableCells& texts = cells->emplace_back(static_cast<std::size_t>(titles.size()));
        texts[0] = table_cell_text(fields[0]);
        texts[1] = table_cell_text(fields[1]);
        for (std::size_t i = 2; i < fields.size(); ++i)
            texts[figures.size() + i - 2] = table_cell_text(fields[i]);
    }
    post([titles, cells](MainWindow& w) { w.set_conditions(titles, std::move(*cells)); });
}

void QtBatchView::set_progress_maximum(int maximum) {
    post([maximum](MainWindow& w) { w.set_progress_maximum(maximum); });
}

void QtBatchView::set_progress_value(int value) {
    if (last_post_was_progress_ && last_progress_) {
        // Stored first, then checked: if the step is still queued, the UI
        // thread reads the value after this store.
        last_progress_->value.store(value);
        if (last_progress_->queued.load()) return;
    }
    // A step of its own: anything posted later must not change what it shows.
    auto pending = std::make_shared<PendingProgress>();
    pending->value.store(value);
    pending->queued.store(true);
    post([pending](MainWindow& w) {
        pending->queued.store(false);  // before reading, so a later step is either seen or posted
        w.set_progress_value(pending->value.load());
    });
    last_progress_ = std::move(pending);
    last_post_was_progress_ = true;
}

void QtBatchView::set_buttons(bool select_enabled, bool cancel_enabled) {
    post([select_enabled, cancel_enabled](MainWindow& w) { w.set_buttons(select_enabled, cancel_enabled); });
}

void QtBatchView::show_message(MessageKind kind, const std::string& title, const std::string& text) {
    const QString q_title = QString::fromStdString(title);
    const QString q_text = QString::fromStdString(text);
    call_and_wait([kind, q_title, q_text](MainWindow& w) {
        if (kind == MessageKind::error)
            prompts().error(&w, q_title, q_text);
        else
            prompts().information(&w, q_title, q_text);
    });
}

void QtBatchView::open_workbook(const std::string& path) {
    const QString q_path = QString::fromStdString(path);
    auto failure = std::make_shared<std::string>();
    auto failed = std::make_shared<bool>(false);
    call_and_wait([q_path, failure, failed](MainWindow&) {
        try {
            prompts().open_with_default_application(q_path);
        } catch (const std::exception& e) {
            *failure = e.what();
            *failed = true;
        }
    });
    if (*failed) throw std::runtime_error(*failure);
}

}  // namespace qo
