/*
 * Implements the Prompts interface with Qt dialogs. The file dialogs build Qt's filter string with
 * filter_text and remember the folder of the chosen file, so the next dialog in this run starts
 * there. Messages go through a QMessageBox forced to plain text, and files are handed to the
 * desktop's launcher. prompts() hands out the installed replacement when set_prompts gave one,
 * otherwise the single QtPrompts made on first use.
 */
#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>
#include <stdexcept>

#include "prompts.h"

namespace qo {
namespace {

// Builds Qt's filter syntax: each filter becomes "name (patterns)" with semicolons turned into
// spaces, and filters are joined by ";;". For example {"Images", "*.png;*.jpg"} and {"AOIS files",
// "*.aois"} give "Images (*.png *.jpg);;AOIS files (*.aois)".
QString filter_text(const QList<FileFilter>& filters) {
    QStringList parts;
    for (const auto& f : filters) {
        // A copy, because QString::replace works in place and the filter is const.
        QString patterns = f.patterns;
        parts << f.name + " (" + patterns.replace(';', ' ') + ")";
    }
    return parts.join(";;");
}

// Messages quote file, AOI and group names, which are text: the static
// QMessageBox functions would guess "<b>x" to be markup and show it bold.
void show_message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Set before exec so that the text is never interpreted as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

class QtPrompts : public Prompts {
public:
    QStringList open_files(QWidget* parent, const QString& title, const QList<FileFilter>& filters) override {
        const QStringList files =
            QFileDialog::getOpenFileNames(parent, title, last_folder_, filter_text(filters));
        // Only a real choice moves the starting folder; a cancel leaves it unchanged. With several
        // files selected, the first file decides the folder.
        if (!files.isEmpty()) remember_folder(files.constFirst());
        return files;
    }

    QString open_file(QWidget* parent, const QString& title, const QList<FileFilter>& filters) override {
        const QString file = QFileDialog::getOpenFileName(parent, title, last_folder_, filter_text(filters));
        if (!file.isEmpty()) remember_folder(file);
        return file;
    }

    QString save_file(QWidget* parent, const QString& title, const QString& default_suffix,
                      const QList<FileFilter>& filters) override {
        // A dialog object rather than the static helper, so that the default suffix can be set.
        QFileDialog dialog(parent, title, last_folder_, filter_text(filters));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        QString suffix = default_suffix;
        // QFileDialog takes the suffix without its dot: ".png" and "png" both become "png". It is
        // appended when the typed name has none.
        if (suffix.startsWith('.')) suffix.remove(0, 1);
        dialog.setDefaultSuffix(suffix);
        // Rejecting the dialog, or selecting nothing, returns the empty string that the interface
        // uses for a cancel.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
        const QString file = dialog.selectedFiles().constFirst();
        remember_folder(file);
        return file;
    }

    void information(QWidget* parent, const QString& title, const QString& text) override {
        show_message(parent, QMessageBox::Information, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override {
        show_message(parent, QMessageBox::Warning, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override {
        show_message(parent, QMessageBox::Critical, title, text);
    }

    QString choose_color(QWidget* parent, const QString& initial) override {
        // A cancelled dialog yields an invalid colour and so the empty string. An accepted colour
        // comes back as "#rrggbb".
        const QColor colour = QColorDialog::getColor(QColor(initial), parent);
        return colour.isValid() ? colour.name(QColor::HexRgb) : QString();
    }

    void open_with_default_application(const QString& path) override {
#if defined(Q_OS_WIN)
        // On Windows the file goes to QDesktopServices as a local-file URL. A false result becomes
        // the exception that the interface promises.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            throw std::runtime_error("the default application could not be started");
#else
#if defined(Q_OS_MACOS)
        const QString launcher = "open";
#else
        const QString launcher = "xdg-open";
#endif
        // An argument vector, never a shell: the path cannot change the command.
        QProcess process;
        process.setProgram(launcher);
        process.setArguments({path});
        qint64 pid = 0;
        // Detached, so the launcher outlives this call. Only a launcher that cannot start throws;
        // what it does afterwards is not seen here.
        if (!process.startDetached(&pid))
            throw std::runtime_error((launcher + ": " + process.errorString()).toStdString());
#endif
    }

    // The result of openUrl is not checked, so a failure here throws nothing.
    void open_url(const QString& url) override { QDesktopServices::openUrl(QUrl(url)); }

private:
    // Dialogs start in the folder used last during this run.
    void remember_folder(const QString& file) { last_folder_ = QFileInfo(file).absolutePath(); }

    QString last_folder_;
};

QtPrompts& qt_prompts() {
    // A function-local static, built on the first call that needs the Qt dialogs.
    static QtPrompts instance;
    return instance;
}

// Not owned. The pointer stays valid only as long as the caller of set_prompts keeps the object
// alive.
Prompts* installed = nullptr;

}  // namespace

Prompts& prompts() { return installed ? *installed : qt_prompts(); }

// Passing nullptr makes prompts() fall back to the Qt dialogs.
void set_prompts(Prompts* replacement) { installed = replacement; }

}  // namespace qo
