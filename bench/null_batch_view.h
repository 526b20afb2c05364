#pragma once
// A batch view that shows nothing, for benchmarks that run the batch without a
// window. Error messages still reach standard error, so a failed run is seen.

#include <cstdio>
#include <string>
#include <vector>

#include "batch_job.h"

namespace qo::bench {

class NullBatchView : public BatchView {
public:
    void replace_rows(const std::vector<AoiRow>&, const std::optional<std::vector<AoiCoverage>>&) override {}
    void set_summary(const std::string&) override {}
    void set_progress_maximum(int) override {}
    void set_progress_value(int) override {}
    void set_buttons(bool, bool) override {}
    void show_message(MessageKind kind, const std::string&, const std::string& text) override {
        if (kind == MessageKind::error) std::fprintf(stderr, "%s\n", text.c_str());
    }
    void open_workbook(const std::string&) override {}
};

}  // namespace qo::bench
