#include "reorder_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace qo::cli {
namespace {

// Workers of uneven speed, a window smaller than a run and a consumer that
// sometimes lags: every item arrives once, in order, and nobody sleeps forever.
TEST(ReorderBuffer, HandsItemsOverInIndexOrderWhateverOrderTheyAreMadeIn) {
    for (const std::size_t window : {1u, 3u, 64u}) {
        constexpr std::size_t kCount = 20000;
        ReorderBuffer<std::vector<std::size_t>> buffer(window, kCount);
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 6; ++w) {
            workers.emplace_back([&, w] {
                std::minstd_rand random(static_cast<unsigned>(w));
                for (std::size_t index; (index = next.fetch_add(1)) < kCount;) {
                    buffer.wait_for_room(index);
                    if (random() % 8 == 0) std::this_thread::yield();
                    buffer.put(index, std::vector<std::size_t>(1 + index % 3, index));
                }
            });
        }
        std::minstd_rand random(99);
        for (std::size_t index = 0; index < kCount; ++index) {
            const auto item = buffer.take(index);
            ASSERT_EQ(item, std::vector<std::size_t>(1 + index % 3, index)) << "window " << window;
            if (random() % 64 == 0) std::this_thread::yield();
        }
        for (auto& worker : workers) worker.join();
    }
}

}  // namespace
}  // namespace qo::cli
