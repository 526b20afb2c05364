#include "main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>
#include <QTextOption>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "atomic_file.h"
#include "info_windows.h"
#include "preview_aoi.h"
#include "prompts.h"
#include "qt_batch_view.h"
#include "settings_dialogs.h"
#include "statistics_window.h"
#include "version.h"

namespace qo {

QString window_title() { return QStringLiteral("Quorrel - Ostrelle v" QO_VERSION); }

namespace {

// Tk-style vertical pad: the same space above and below, never shared with a neighbour.
void add_padded(QVBoxLayout* layout, QWidget* widget, int pad, int stretch = 0,
                Qt::Alignment alignment = {}) {
    layout->addSpacing(pad);
    layout->addWidget(widget, stretch, alignment);
    layout->addSpacing(pad);
}

QPushButton* make_button(const QString& text, int point_size, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(QFont("Arial", point_size));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QLabel* make_label(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);  // file names are never read as markup
    label->setAlignment(Qt::AlignCenter);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

// The summary grows with the batch (one line per file); beyond this many lines it scrolls.
constexpr int kSummaryVisibleLines = 8;

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(window_title());
    resize(980, 780);
    setAcceptDrops(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QFont header_font("Arial", 14);
    header_font.setBold(true);
    header_ = make_label(window_title(), header_font, this);
    add_padded(layout, header_, 10);

    table_ = new ResultsTable(this);
    view_ = new ResultsView(this);
    view_->setModel(table_);
    add_padded(layout, view_, 10, 1);

    // A read-only text view, not a label: it lays out only the lines it shows,
    // so a summary of thousands of files is set without stalling the UI.
    summary_ = new QPlainTextEdit(this);
    summary_->setReadOnly(true);
    summary_->setFont(QFont("Arial", 10));
    summary_->setFrameShape(QFrame::NoFrame);
    summary_->setLineWrapMode(QPlainTextEdit::NoWrap);
    summary_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    summary_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    summary_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    summary_->document()->setDocumentMargin(0);
    summary_->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
    QPalette looks_like_a_label = summary_->palette();
    looks_like_a_label.setColor(QPalette::Base, looks_like_a_label.color(QPalette::Window));
    summary_->setPalette(looks_like_a_label);
    // The skipped-files line sits inside the summary's pads, so while it is
    // hidden the window keeps exactly its layout.
    skipped_ = make_label(QString(), QFont("Arial", 10), this);
    skipped_->setTextFormat(Qt::RichText);  // the text is ours: a count and the link
    skipped_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    skipped_->hide();
    layout->addSpacing(5);
    layout->addWidget(summary_);
    layout->addWidget(skipped_);
    layout->addSpacing(5);
    set_summary("Total AOI Coverage: N/A");

    progress_ = new QProgressBar(this);
    progress_->setOrientation(Qt::Horizontal);
    progress_->setFixedWidth(360);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    add_padded(layout, progress_, 5, 0, Qt::AlignHCenter);

    auto* first_row = new QWidget(this);
    auto* first_grid = new QGridLayout(first_row);
    first_grid->setContentsMargins(6, 6, 6, 6);
    first_grid->setHorizontalSpacing(12);
    select_ = make_button("Select AOIS Files", 12, first_row);
    cancel_ = make_button("Cancel Processing", 10, first_row);
    copy_ = make_button("Copy Results", 10, first_row);
    preview_ = make_button("Preview AOI", 10, first_row);
    // Hidden until a batch brings statistics: a grid column holding only a
    // hidden widget takes no space, so the row is laid out as without it.
    statistics_ = make_button("AOI Statistics", 10, first_row);
    statistics_->hide();
    info_ = make_button("How is Surface Area Calculated?", 10, first_row);
    // Hidden until a batch succeeds, like "AOI Statistics".
    methods_ = make_button("Methods…", 10, first_row);
    methods_->hide();
    cancel_->setEnabled(false);
    int column = 0;
    for (QPushButton* b : {select_, cancel_, copy_, preview_, statistics_, info_, methods_})
        first_grid->addWidget(b, 0, column++);
    add_padded(layout, first_row, 10, 0, Qt::AlignHCenter);

    auto* second_row = new QWidget(this);
    auto* second_grid = new QGridLayout(second_row);
    second_grid->setContentsMargins(10, 0, 10, 0);
    second_grid->setHorizontalSpacing(20);
    general_ = make_button("General Settings", 10, second_row);
    label_settings_ = make_button("Label Settings", 10, second_row);
    aoi_settings_ = make_button("AOI Settings", 10, second_row);
    about_ = make_button("About", 10, second_row);
    column = 0;
    for (QPushButton* b : {general_, label_settings_, aoi_settings_, about_})
        second_grid->addWidget(b, 0, column++);
    add_padded(layout, second_row, 6, 0, Qt::AlignHCenter);

    footer_ = make_label("AOI surface area and coverage for eye-tracking studies", QFont("Arial", 8), this);
    add_padded(layout, footer_, 5);

    connect(select_, &QPushButton::clicked, this, [this] { select_multiple_files(*this); });
    connect(cancel_, &QPushButton::clicked, this, [] { cancel_processing(); });
    connect_table(this, view_, table_, copy_);
    statistics_table_ = new ResultsTable(this);
    conditions_table_ = new ResultsTable(this);
    connect(statistics_, &QPushButton::clicked, this, [this] { open_statistics_window(); });
    connect(preview_, &QPushButton::clicked, this, [this] { preview_aoi(this, selected_file_name()); });
    connect(info_, &QPushButton::clicked, this, [this] { show_polygon_info(this); });
    connect(methods_, &QPushButton::clicked, this, [this] { show_methods_text(this, methods_text_); });
    connect(general_, &QPushButton::clicked, this, [this] { open_settings(this); });
    connect(label_settings_, &QPushButton::clicked, this, [this] { open_label_settings(this); });
    connect(aoi_settings_, &QPushButton::clicked, this, [this] { open_aoi_settings(this); });
    connect(about_, &QPushButton::clicked, this, [this] { open_about(this); });
    connect(skipped_, &QLabel::linkActivated, this, [this] { show_skipped_files(this, skipped_files_); });
}

MainWindow::~MainWindow() = default;

void MainWindow::replace_rows(std::vector<TableCells> rows, bool coverage_checks, bool degrees,
                              bool accuracy) {
    table_->replace_rows(std::move(rows), coverage_checks, degrees, accuracy);
    view_->scrollToTop();
}

void MainWindow::set_summary(const QString& text) {
    summary_->setPlainText(text);
    // As tall as the text, up to a few lines; the rest scrolls, so a batch of
    // thousands of files never pushes the window off the screen.
    const int lines = std::clamp(summary_->document()->blockCount(), 1, kSummaryVisibleLines);
    summary_->setFixedHeight(lines * summary_->fontMetrics().lineSpacing() + 2 * summary_->frameWidth() + 4);
}

QString MainWindow::summary_text() const { return summary_->toPlainText(); }

// A maximum of 0 would turn the bar into a busy indicator; it stays determinate.
void MainWindow::set_progress_maximum(int maximum) { progress_->setMaximum(std::max(maximum, 1)); }

void MainWindow::set_progress_value(int value) {
    progress_->setValue(value);
    // Redrawn now, unless it was redrawn a moment ago: thousands of small files
    // can finish faster than the screen refreshes, and a synchronous paint per
    // file would stall the UI thread. Then the next paint cycle shows it.
    if (!progress_painted_.isValid() || progress_painted_.elapsed() >= 15) {
        progress_->repaint();
        progress_painted_.start();
    } else {
        progress_->update();
    }
}

void MainWindow::set_buttons(bool select_enabled, bool cancel_enabled) {
    select_->setEnabled(select_enabled);
    cancel_->setEnabled(cancel_enabled);
}

void MainWindow::set_skipped_files(const QStringList& reasons) {
    skipped_files_ = reasons;
    const qsizetype n = reasons.size();
    skipped_->setText(QStringLiteral("%1 %2 skipped \u2014 <a href=\"show\">Show</a>")
                          .arg(n)
                          .arg(n == 1 ? QStringLiteral("file") : QStringLiteral("files")));
    skipped_->setVisible(n > 0);
}

void MainWindow::set_statistics(QStringList titles, std::vector<TableCells> rows) {
    statistics_table_->replace_rows(std::move(titles), std::move(rows));
    show_statistics_button();
}

void MainWindow::set_conditions(QStringList titles, std::vector<TableCells> rows) {
    conditions_table_->replace_rows(std::move(titles), std::move(rows));
    show_statistics_button();
}

void MainWindow::clear_conditions() {
    conditions_table_->replace_rows(QStringList(), {});
    show_statistics_button();
}

void MainWindow::show_statistics_button() {
    if (statistics_table_->column_count() > 0 || conditions_table_->column_count() > 0) {
        statistics_->show();
        return;
    }
    statistics_->hide();
    if (statistics_window_) statistics_window_->close();
}

void MainWindow::set_methods_text(const QString& text) {
    methods_text_ = text;
    methods_->setVisible(!text.isEmpty());
}

void MainWindow::clear_statistics() {
    statistics_table_->replace_rows(QStringList(), {});
    show_statistics_button();
}

QWidget* MainWindow::open_statistics_window() {
    if (!statistics_window_)
        statistics_window_ = show_statistics_window(this, statistics_table_, conditions_table_);
    statistics_window_->raise();
    statistics_window_->activateWindow();
    return statistics_window_;
}

std::optional<QString> MainWindow::selected_file_name() const {
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    int first = rows.front().row();
    for (const QModelIndex& index : rows) first = std::min(first, index.row());
    return table_->row_cells(first)[0];
}

void MainWindow::start_batch(const QStringList& files) {
    if (files.isEmpty() || !select_->isEnabled()) return;
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(files.size()));
    for (const QString& f : files) paths.push_back(f.toStdString());
    // A refused path costs the user a word and another choice, not the selection.
    QString output;
    for (;;) {
        output = prompts().save_file(this, "Save Excel File", ".xlsx", {FileFilter{"Excel files", "*.xlsx"}});
        if (output.isEmpty()) return;
        const std::string refused = refused_workbook_path(output.toStdString(), paths);
        if (refused.empty()) break;
        prompts().error(this, "Error", QString::fromStdString(refused));
    }
    set_buttons(false, true);
    if (!BatchRunner::instance().start(std::move(paths), output.toStdString(),
                                       std::make_shared<QtBatchView>(this), analyse_))
        set_buttons(true, false);
}

void select_multiple_files(MainWindow& window) {
    const QStringList files =
        prompts().open_files(&window, "Select AOIS Files", {FileFilter{"AOIS files", "*.aois"}});
    if (files.isEmpty()) return;
    window.start_batch(files);
}

QStringList dropped_aois_files(const QList<QUrl>& urls) {
    QStringList files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (path.endsWith(".aois", Qt::CaseInsensitive) && QFileInfo(path).isFile()) files << path;
    }
    return files;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (select_->isEnabled() && event->mimeData()->hasUrls() &&
        !dropped_aois_files(event->mimeData()->urls()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList files = dropped_aois_files(event->mimeData()->urls());
    if (files.isEmpty() || !select_->isEnabled()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The save dialog must not run inside the drag-and-drop handler.
    QMetaObject::invokeMethod(
        this, [this, files] { start_batch(files); }, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted()) emit closed();
}

int create_gui() {
    MainWindow window;
    QObject::connect(&window, &MainWindow::closed, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    window.show();
    const int code = QApplication::exec();
    if (BatchRunner::instance().running()) {
        // The batch is not waited for. The target itself is never half-written:
        // only a complete workbook is renamed over it. Its temporary goes now.
        const std::string output_path = BatchRunner::instance().output_path();
        if (!output_path.empty())
            remove_temporaries_for(
                std::filesystem::path(std::u8string(output_path.begin(), output_path.end())));
        std::fflush(nullptr);
        std::_Exit(code);
    }
    BatchRunner::instance().wait();
    return code;
}

}  // namespace qo
