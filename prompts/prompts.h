#pragma once
// Every modal interaction goes through Prompts, so tests can install a scripted
// fake that answers and records what was asked.

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace qo {

struct FileFilter {
    QString name;      // "AOIS files"
    QString patterns;  // "*.aois" or "*.png;*.jpg"
};

class Prompts {
public:
    virtual ~Prompts() = default;

    // Empty list / empty string: the user cancelled.
    virtual QStringList open_files(QWidget* parent, const QString& title,
                                   const QList<FileFilter>& filters) = 0;
    virtual QString open_file(QWidget* parent, const QString& title, const QList<FileFilter>& filters) = 0;
    virtual QString save_file(QWidget* parent, const QString& title, const QString& default_suffix,
                              const QList<FileFilter>& filters) = 0;

    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;

    // "#rrggbb", or empty when cancelled.
    virtual QString choose_color(QWidget* parent, const QString& initial) = 0;

    // Opens a file with the desktop's default application, never through a
    // shell. Throws std::runtime_error when the launcher cannot be started.
    virtual void open_with_default_application(const QString& path) = 0;
    virtual void open_url(const QString& url) = 0;
};

// The process-wide prompts; Qt dialogs unless a test installed its own.
Prompts& prompts();
// Installs `replacement` (not owned); nullptr restores the Qt dialogs.
void set_prompts(Prompts* replacement);

}  // namespace qo
