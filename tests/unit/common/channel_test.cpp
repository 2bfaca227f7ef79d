/*
 * Exercises the channel from make_channel, a Sender and Receiver pair, together with SharedQueue.
 * The tests check that each sender's order is kept under concurrency, that Disconnected is
 * reported only after every sender is gone and the queue is drained, that recv_timeout wakes on a
 * send, that send returns false once the receiver is gone, and that take_all drains in push order.
 */
#include "common/channel.h"
#include "common/shared_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zt {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManySendersOneReceiverKeepsEachSendersOrder) {
    auto ch = make_channel<std::pair<int, int>>();
    constexpr int kPerThread = 2000;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each of the four threads owns a copy of the sender and tags its values with its thread
        // number t and a running index i.
        threads.emplace_back([s = ch.sender, t] {
            for (int i = 0; i < kPerThread; ++i) s.send({t, i});
        });
    }
    // Clearing the vector joins every jthread, so all 8000 sends are finished before try_recv
    // drains the queue. next[t] is the index expected next from thread t.
    threads.clear();
    std::vector<int> next(4, 0);
    int total = 0;
    while (auto v = ch.receiver.try_recv()) {
        EXPECT_EQ(v->second, next[v->first]++);
        ++total;
    }
    EXPECT_EQ(total, 4 * kPerThread);
}

TEST(Channel, DisconnectedOnlyAfterLastSenderAndDrain) {
    auto ch = make_channel<int>();
    Receiver<int> rx = std::move(ch.receiver);
    {
        Sender<int> tx = std::move(ch.sender);
        // The copy is a second sender. Both copies are dropped at the end of this scope, after the
        // value is already queued.
        Sender<int> copy = tx;
        tx.send(1);
    }
    int v = 0;
    EXPECT_EQ(rx.recv_timeout(v, 10ms), RecvStatus::Value);
    EXPECT_EQ(v, 1);
    // Disconnected comes only after the queued value has been received.
    EXPECT_EQ(rx.recv_timeout(v, 10ms), RecvStatus::Disconnected);
}

TEST(Channel, RecvTimeoutWakesOnSend) {
    auto ch = make_channel<int>();
    std::jthread producer([s = ch.sender] {
        // Sends after the receiver has most likely begun waiting; either order must work.
        std::this_thread::sleep_for(20ms);
        s.send(42);
    });
    int v = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ch.receiver.recv_timeout(v, 5s), RecvStatus::Value);
    EXPECT_EQ(v, 42);
    // Finishing well under the 5 s timeout shows the wake came from the send and not from the
    // timeout running out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(Channel, SendAfterReceiverGoneReportsFalse) {
    auto ch = make_channel<int>();
    Sender<int> tx = ch.sender;
    { auto rx = std::move(ch.receiver); }
    EXPECT_FALSE(tx.send(1));
}

TEST(SharedQueue, TakeAllReturnsPushOrderAndEmpties) {
    SharedQueue<int> q;
    q.push(1);
    q.push(2);
    EXPECT_EQ(q.take_all(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(q.empty());
    EXPECT_TRUE(q.take_all().empty());
}

}  // namespace
}  // namespace zt
