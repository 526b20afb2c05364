#pragma once
// Hands items made out of order by several workers to one consumer in index
// order. Workers never run more than `window` items ahead of the consumer, so
// memory stays bounded however many items there are. Threads block and wake
// each other only when one really waits, and a consumer that catches up waits
// for a run of items at once: most handovers cost no system call.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace qo::cli {

template <typename T>
class ReorderBuffer {
public:
    // `count` items, indexed from 0, at most `window` of them held at once.
    ReorderBuffer(std::size_t window, std::size_t count) : slots_(window), count_(count) {}

    // Worker: blocks until item `index` fits in the window.
    void wait_for_room(std::size_t index) {
        if (has_room(index)) return;
        std::unique_lock lock(mutex_);
        ++workers_waiting_;
        freed_.wait(lock, [&] { return has_room(index); });
        --workers_waiting_;
    }

    // Worker: item `index`, after wait_for_room(index).
    void put(std::size_t index, T value) {
        Slot& slot = slot_of(index);
        slot.value = std::move(value);
        slot.full.store(true);
        if (awaited_.load() == index) {
            std::lock_guard lock(mutex_);
            filled_.notify_one();
        }
    }

    // Consumer: blocks until item `index`, the one after the last taken, is there.
    T take(std::size_t index) {
        Slot& slot = slot_of(index);
        if (!slot.full.load()) {
            // Wait for the end of a run first; then for whatever of it is still missing.
            std::size_t awaited = std::min({index + kRun, count_, index + slots_.size()}) - 1;
            std::unique_lock lock(mutex_);
            for (;;) {
                awaited_.store(awaited);
                filled_.wait(lock, [&] { return slot_of(awaited).full.load(); });
                if (slot.full.load()) break;
                awaited = index;
            }
            awaited_.store(kNone);
        }
        T value = std::move(slot.value);
        slot.value = T{};
        slot.full.store(false);
        taken_.store(index + 1);
        if (workers_waiting_.load() > 0) {
            std::lock_guard lock(mutex_);
            freed_.notify_all();
        }
        return value;
    }

private:
    struct Slot {
        T value{};
        std::atomic<bool> full{false};
    };

    static constexpr std::size_t kRun = 32;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    bool has_room(std::size_t index) const { return index < taken_.load() + slots_.size(); }
    Slot& slot_of(std::size_t index) { return slots_[index % slots_.size()]; }

    std::vector<Slot> slots_;
    std::size_t count_;
    std::atomic<std::size_t> taken_{0};
    // Sequentially consistent: a side that finds the other not waiting for it
    // needs no wake-up, because the other sees its change before sleeping.
    std::atomic<std::size_t> awaited_{kNone};  // the item the consumer sleeps for
    std::atomic<int> workers_waiting_{0};
    std::mutex mutex_;
    std::condition_variable filled_, freed_;
};

}  // namespace qo::cli
