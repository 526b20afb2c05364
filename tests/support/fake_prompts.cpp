/*
 * Implements the scripted prompts: each override first records a PromptCall under the mutex, then
 * answers from its queue or, for messages, runs on_message. The constructor installs this object
 * through set_prompts and the destructor passes nullptr.
 */
#include "fake_prompts.h"

#include <stdexcept>

namespace qo::test {

namespace {
template <typename T>
T take(std::deque<T>& queue) {
    // An empty queue yields a default value, an empty string or list, which callers read as
    // cancelled.
    if (queue.empty()) return T{};
    T value = queue.front();
    queue.pop_front();
    return value;
}
}  // namespace

// For example, filters Images "*.png *.jpg" and All "*" give "Images (*.png *.jpg);;All (*)".
QString describe_filters(const QList<FileFilter>& filters) {
    QStringList parts;
    for (const auto& f : filters) parts << f.name + " (" + f.patterns + ")";
    return parts.join(";;");
}

FakePrompts::FakePrompts() { set_prompts(this); }
FakePrompts::~FakePrompts() { set_prompts(nullptr); }

// Returns a copy, so the test can inspect it while other calls keep recording.
std::vector<PromptCall> FakePrompts::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<PromptCall> FakePrompts::calls_of(const QString& kind) const {
    std::lock_guard lock(mutex_);
    std::vector<PromptCall> out;
    for (const auto& c : calls_)
        if (c.kind == kind) out.push_back(c);
    return out;
}

void FakePrompts::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void FakePrompts::record(const PromptCall& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
}

QStringList FakePrompts::open_files(QWidget*, const QString& title, const QList<FileFilter>& filters) {
    record({"open_files", title, describe_filters(filters)});
    return take(next_open_files);
}

QString FakePrompts::open_file(QWidget*, const QString& title, const QList<FileFilter>& filters) {
    record({"open_file", title, describe_filters(filters)});
    return take(next_open_file);
}

QString FakePrompts::save_file(QWidget*, const QString& title, const QString& default_suffix,
                               const QList<FileFilter>& filters) {
    // Suffix and filters share the text field, split by "|", e.g. "png|Images (*.png)".
    record({"save_file", title, default_suffix + "|" + describe_filters(filters)});
    return take(next_save_file);
}

void FakePrompts::message(const QString& kind, const QString& title, const QString& text) {
    PromptCall call{kind, title, text};
    record(call);
    // Recorded first, so calls() inside the callback already includes this message.
    if (on_message) on_message(call);
}

void FakePrompts::information(QWidget*, const QString& title, const QString& text) {
    message("information", title, text);
}
void FakePrompts::warning(QWidget*, const QString& title, const QString& text) {
    message("warning", title, text);
}
void FakePrompts::error(QWidget*, const QString& title, const QString& text) {
    message("error", title, text);
}

QString FakePrompts::choose_color(QWidget*, const QString& initial) {
    // The initial colour goes in the title field; the text stays empty.
    record({"choose_color", initial, {}});
    return take(next_color);
}

void FakePrompts::open_with_default_application(const QString& path) {
    record({"open_with_default_application", path, {}});
    // The launch is recorded before the throw, so a failed launch still shows in calls().
    if (!launch_error.isEmpty()) throw std::runtime_error(launch_error.toStdString());
}

void FakePrompts::open_url(const QString& url) { record({"open_url", url, {}}); }

}  // namespace qo::test
