#pragma once
// The Qt side of the batch view: each call made on the batch thread is posted
// to the UI thread in order; a message the batch waits for, and the workbook
// launch, are blocking hand-offs.

#include <atomic>
#include <memory>

#include "batch_job.h"

namespace qo {

class MainWindow;

class QtBatchView : public BatchView {
public:
    // `window` is the context of every posted call: calls still queued when it
    // is destroyed are dropped.
    explicit QtBatchView(MainWindow* window) : window_(window) {}

    void replace_rows(const std::vector<AoiRow>& rows,
                      const std::optional<std::vector<AoiCoverage>>& coverage) override;
    void set_summary(const std::string& text) override;
    void set_progress_maximum(int maximum) override;
    void set_progress_value(int value) override;
    void set_buttons(bool select_enabled, bool cancel_enabled) override;
    void show_message(MessageKind kind, const std::string& title, const std::string& text) override;
    void open_workbook(const std::string& path) override;
    void set_skipped_files(const std::vector<std::string>& reasons) override;
    void set_methods_text(const std::string& text) override;
    void set_statistics(const std::optional<std::vector<NameStatistics>>& rows, bool degrees) override;
    void set_conditions(const std::optional<ConditionComparison>& comparison, bool degrees) override;

private:
    template <typename Change>
    void post(Change change);
    template <typename Call>
    void call_and_wait(Call call);

    // Progress is one value: a step issued while the previous step is still
    // queued, with nothing posted after it, updates that queued step instead
    // of waking the UI thread once per file. Order is kept: nothing else can
    // come between the two.
    struct PendingProgress {
        std::atomic<int> value{0};
        std::atomic<bool> queued{false};
    };

    MainWindow* window_;
    std::shared_ptr<PendingProgress> last_progress_;  // batch thread only
    bool last_post_was_progress_ = false;             // batch thread only
};

}  // namespace qo
