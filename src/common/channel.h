/*
 * Senders and the receiver share one ChannelCore whose queue, sender count and receiver flag are
 * guarded by its mutex. Each attached Sender adds one to `senders` and removes it on destruction,
 * waking waiters. The receiver's destructor marks it gone and clears the queue, after which sends
 * fail. Receivers tell Empty from Disconnected by that count.
 */
#pragma once
// Unbounded many-to-one channel. Senders are cheap to copy; the receiver polls
// without blocking (the frame loop) or waits with a time-out (worker threads).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace zt {

namespace detail {
template <typename T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    // Live senders holding this core; a moved-from Sender holds none and is not counted.
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
    Sender(const Sender& o) : core_(o.core_) { attach(); }
    // Takes over the source's count without attaching; the source's null core makes its detach a
    // no-op.
    Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
    // Copy-and-swap: the by-value argument is already attached, and the old core, swapped into it,
    // is detached when it dies.
    Sender& operator=(Sender o) noexcept {
        std::swap(core_, o.core_);
        return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone; the value is dropped then.
    bool send(T value) const {
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->items.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }

private:
    void attach() {
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void detach() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            --core_->senders;
        }
        // Wakes a waiting recv_timeout so the last sender's departure is seen as Disconnected
        // without waiting out the time-out.
        core_->ready.notify_all();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class RecvStatus { Value, Empty, Disconnected };

template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->items.clear();
    }

    std::optional<T> try_recv() {
        std::lock_guard lock(core_->mutex);
        return pop_locked();
    }

    // Waits up to `timeout`; Disconnected once every sender is gone and the queue is drained.
    RecvStatus recv_timeout(T& out, std::chrono::milliseconds timeout) {
        std::unique_lock lock(core_->mutex);
        // The predicate covers spurious wakeups, and it also ends the wait once no sender is left.
        core_->ready.wait_for(lock, timeout, [&] { return !core_->items.empty() || core_->senders == 0; });
        if (auto v = pop_locked()) {
            out = std::move(*v);
            return RecvStatus::Value;
        }
        // Values queued before the last sender left are still handed out first, so Disconnected
        // comes only with an empty queue.
        return core_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
    }

    bool disconnected() const {
        std::lock_guard lock(core_->mutex);
        return core_->senders == 0 && core_->items.empty();
    }

private:
    std::optional<T> pop_locked() {
        if (core_->items.empty()) return std::nullopt;
        T v = std::move(core_->items.front());
        core_->items.pop_front();
        return v;
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <typename T>
Channel<T> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    // The channel starts with one attached sender.
    return Channel<T>{Sender<T>(core), Receiver<T>(core)};
}

}  // namespace zt
