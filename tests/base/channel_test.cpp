/*
 * Tests for the channel and one-shot types from make_channel and make_oneshot. Copies of a Sender
 * share one queue, which reports Closed only after the last sender is dropped and its queued
 * values are drained. Dropping the Receiver drops whatever is still queued and makes later sends
 * return false. The on_send hook runs once per queued value, and a one-shot either delivers one
 * value or reports that the other end is gone.
 */
#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace plumora {
namespace {

TEST(Channel, KeepsOrderAndClosesWithTheLastSender) {
    auto [tx, rx] = make_channel<int>();
    Sender<int> copy = tx;
    EXPECT_TRUE(tx.send(1));
    EXPECT_TRUE(copy.send(2));
    int value = 0;
    EXPECT_EQ(rx.try_recv(value), RecvStatus::Value);
    EXPECT_EQ(value, 1);
    // Assigning an empty Sender drops tx's hold, but copy still holds the channel, so after
    // draining, the next try_recv below sees Empty rather than Closed.
    tx = Sender<int>();
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.try_recv(value), RecvStatus::Empty) << "a sender is left";
    { Sender<int> last = std::move(copy); }
    EXPECT_EQ(rx.try_recv(value), RecvStatus::Closed);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, ValuesQueuedBeforeTheLastSenderGoesAreStillReceived) {
    auto [tx, rx] = make_channel<std::string>();
    // The thread owns tx by move, so joining it also destroys the only sender; the queue is full
    // and closed before any recv runs.
    std::thread([tx = std::move(tx)] {
        for (int i = 0; i < 100; ++i) tx.send(std::to_string(i));
    }).join();
    std::vector<std::string> got;
    while (auto v = rx.recv()) got.push_back(*v);
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got.front(), "0");
    EXPECT_EQ(got.back(), "99");
}

TEST(Channel, SendersLearnThatTheReceiverIsGoneAndItsQueueIsDropped) {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    auto held = std::make_shared<int>(7);
    EXPECT_TRUE(tx.send(held));
    { Receiver<std::shared_ptr<int>> gone = std::move(rx); }
    // A use count of 1 shows that the shared_ptr copy waiting in the queue was destroyed along
    // with the receiver.
    EXPECT_EQ(held.use_count(), 1) << "the queued value went with the receiver";
    EXPECT_FALSE(tx.send(held));
    EXPECT_FALSE(Sender<int>().send(1)) << "an empty sender";
}

TEST(Channel, WaitForReturnsOnAValueOrTheTimeout) {
    auto [tx, rx] = make_channel<int>();
    // With nothing queued, wait_for returns after its 1 ms timeout, and the Empty check shows that
    // no value appeared.
    rx.wait_for(std::chrono::milliseconds(1));
    int value = 0;
    EXPECT_EQ(rx.try_recv(value), RecvStatus::Empty);
    std::thread sender([tx = std::move(tx)] { tx.send(5); });
    // The 30 s is only a bound: the wait ends as soon as the thread queues 5.
    rx.wait_for(std::chrono::seconds(30));
    sender.join();
    EXPECT_EQ(rx.try_recv(value), RecvStatus::Value);
    EXPECT_EQ(value, 5);
}

// A receiver that waits elsewhere is told of every value as it is queued,
// from every sender, and no more once the hook is taken away.
TEST(Channel, TheSendHookRunsForEachValueQueued) {
    auto [tx, rx] = make_channel<int>();
    int told = 0;
    rx.on_send([&] { ++told; });
    Sender<int> other = tx;
    tx.send(1);
    other.send(2);
    EXPECT_EQ(told, 2);
    // An empty function removes the hook, so value 3 is still queued but told stays at 2.
    rx.on_send({});
    tx.send(3);
    EXPECT_EQ(told, 2);
    int value = 0;
    for (int want : {1, 2, 3}) {
        ASSERT_EQ(rx.try_recv(value), RecvStatus::Value);
        EXPECT_EQ(value, want);
    }
}

TEST(OneShot, DeliversOneValueOrTellsThatTheSenderWasDropped) {
    {
        auto [reply, answer] = make_oneshot<int>();
        // The lambda is mutable so that it can call send on its own moved-in copy of reply.
        std::thread([reply = std::move(reply)]() mutable { reply.send(3); }).join();
        EXPECT_EQ(answer.recv(), 3);
    }
    {
        auto [reply, answer] = make_oneshot<int>();
        { OneShotSender<int> dropped = std::move(reply); }
        EXPECT_EQ(answer.recv(), std::nullopt);
    }
    {
        auto [reply, answer] = make_oneshot<int>();
        { OneShotReceiver<int> gone = std::move(answer); }
        EXPECT_FALSE(reply.send(4));
    }
    // Default-constructed ends belong to no channel: send gives false and recv gives nullopt.
    EXPECT_FALSE(OneShotSender<int>().send(1));
    EXPECT_EQ(OneShotReceiver<int>().recv(), std::nullopt);
}

}  // namespace
}  // namespace plumora
