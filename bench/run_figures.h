#pragma once
// Figures of a benchmark that times whole runs itself: the median and the
// range of QO_BENCH_RUNS runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qo::bench {

using Clock = std::chrono::steady_clock;

// QO_BENCH_RUNS when set (at least 1), else `fallback`.
inline int runs_from_environment(int fallback) {
    const char* text = std::getenv("QO_BENCH_RUNS");
    return text ? std::max(1, std::atoi(text)) : fallback;
}

inline double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Figures {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double min() const { return *std::min_element(values.begin(), values.end()); }
    double max() const { return *std::max_element(values.begin(), values.end()); }
};

inline void print(const char* what, const Figures& f, const char* unit, double scale = 1.0) {
    std::printf("%-52s median %9.1f %s   range %.1f - %.1f %s   (%zu runs)\n", what, f.median() * scale, unit,
                f.min() * scale, f.max() * scale, unit, f.values.size());
}

}  // namespace qo::bench
