#pragma once
// Scripted stand-in for every modal interaction. Answers come from queues set
// up in advance; each call is recorded so a test can check what was asked.
// Installs itself on construction and restores the Qt dialogs on destruction.

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "prompts.h"

namespace qo::test {

struct PromptCall {
    QString kind;   // "open_files", "open_file", "save_file", "information", "warning",
                    // "error", "choose_color", "open_with_default_application", "open_url"
    QString title;  // dialog or message title (the path or URL for launches)
    QString text;   // message text, default suffix, or filter names joined by ";;"
};

class FakePrompts : public Prompts {
public:
    FakePrompts();
    ~FakePrompts() override;

    // Queued answers; an empty queue answers "cancelled".
    std::deque<QStringList> next_open_files;
    std::deque<QString> next_open_file;
    std::deque<QString> next_save_file;
    std::deque<QString> next_color;
    // When set, open_with_default_application throws std::runtime_error(launch_error).
    QString launch_error;
    // Runs inside a message call, before it returns (as if the user read it).
    std::function<void(const PromptCall&)> on_message;

    std::vector<PromptCall> calls() const;
    std::vector<PromptCall> calls_of(const QString& kind) const;
    void clear_calls();

    QStringList open_files(QWidget*, const QString& title, const QList<FileFilter>& filters) override;
    QString open_file(QWidget*, const QString& title, const QList<FileFilter>& filters) override;
    QString save_file(QWidget*, const QString& title, const QString& default_suffix,
                      const QList<FileFilter>& filters) override;
    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void error(QWidget*, const QString& title, const QString& text) override;
    QString choose_color(QWidget*, const QString& initial) override;
    void open_with_default_application(const QString& path) override;
    void open_url(const QString& url) override;

private:
    void record(const PromptCall& call);
    void message(const QString& kind, const QString& title, const QString& text);

    mutable std::mutex mutex_;
    std::vector<PromptCall> calls_;
};

QString describe_filters(const QList<FileFilter>& filters);

}  // namespace qo::test
