#pragma once
// Every benchmark here reports its median together with the range of its runs:
// register with ->Apply(qo::bench::add_range).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace qo::bench {

inline void add_range(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", [](const std::vector<double>& v) {
         return *std::min_element(v.begin(), v.end());
     })->ComputeStatistics("max", [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
    });
}

}  // namespace qo::bench
