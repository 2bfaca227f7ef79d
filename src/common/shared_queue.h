#pragma once
// Mutex-guarded FIFO shared by reference counting. Producers push one item under
// the lock; the consumer moves everything out at once and handles it unlocked.
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace zt {

template <typename T>
class SharedQueue {
public:
    void push(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }

    std::vector<T> take_all() {
        std::deque<T> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(items_);
        }
        return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
};

template <typename T>
using SharedQueuePtr = std::shared_ptr<SharedQueue<T>>;

}  // namespace zt
