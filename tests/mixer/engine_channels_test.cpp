/*
 * Tests the two channels between callers and the mixer. Commands flow to the engine, playback
 * status flows back, and each side learns when the other end is dropped. Also checks the JSON form
 * of a status report.
 */
#include "mixer/engine_channels.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "mixer/engine_channels_internal.hpp"
#include "mixer_fixture.hpp"

namespace plumora {
namespace {

using namespace plumora::testing;
using Cmd = EngineCommand;

// The order is paused, ids, queue, cursor, levels, mix peak, fade gain. An absent queue and
// infinite or NaN values are written as null, and whole numbers keep a decimal point.
TEST(PlaybackJson, WritesTheSevenElementArray) {
    PlaybackStatus s;
    s.ids = {"S"};
    s.cursor = PlaybackCursor{"S", 1.0, 2.0};
    s.levels = {{"S", 0.5f}};
    s.mix_peak = 0.5f;
    s.fade_gain = 1.0;
    EXPECT_EQ(playback_status_json(s), R"([false,["S"],null,["S",1.0,2.0],[["S",0.5]],0.5,1.0])");

    PlaybackStatus t;
    t.paused = true;
    t.ids = {"a", "a"};
    t.queue = PlaybackQueueStatus{3, 7, "q"};
    t.cursor = PlaybackCursor{"a", std::numeric_limits<double>::infinity(), 0.1};
    t.levels = {{"a", 0.7f}, {"q", 0.0f}};
    t.mix_peak = std::numeric_limits<float>::quiet_NaN();
    t.fade_gain = 0.25;
    EXPECT_EQ(playback_status_json(t),
              R"([true,["a","a"],[3,7,"q"],["a",null,0.1],[["a",0.7],["q",0.0]],null,0.25])");
}

TEST(EngineChannels, ASenderLearnsThatTheMixerIsGone) {
    auto [tx, rx] = make_engine_command_channel();
    EXPECT_TRUE(tx.send(Cmd::StopAll{}));
    EngineCommandSender copy = tx;
    { EngineCommandReceiver dropped = std::move(rx); }
    EXPECT_FALSE(tx.send(Cmd::StopAll{}));
    EXPECT_FALSE(copy.send(Cmd::Resume{}));
    EXPECT_EQ(audio_output_unavailable_error(),
              "Audio output is unavailable. Restart the app after connecting an output device.");
}

TEST(EngineChannels, CommandsKeepOneOrderAcrossSenders) {
    auto [tx, rx] = make_engine_command_channel();
    for (int i = 0; i < 4; ++i) {
        // Each thread is joined before the next one starts, so the values sent are 0 to 39 in
        // order.
        std::thread([&tx, i] {
            for (int k = 0; k < 10; ++k) {
                tx.send(Cmd::SetVolume{static_cast<float>(i * 10 + k)});
            }
        }).join();
    }
    for (int n = 0; n < 40; ++n) {
        auto c = rx.try_receive();
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(std::get<Cmd::SetVolume>(c->kind).volume, static_cast<float>(n));
    }
    EXPECT_FALSE(rx.try_receive().has_value());
}

TEST(EngineChannels, TheStatusThreadSeesEveryReportThenTheClose) {
    auto [tx, rx] = make_playback_status_channel();
    std::vector<bool> got;
    std::thread reader([&rx = rx, &got] {
        while (auto s = rx.receive()) {
            got.push_back(s->paused);
        }
    });
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(tx.send(PlaybackStatus{i % 2 == 1}));
    }
    { PlaybackStatusSender closing = std::move(tx); }
    reader.join();
    ASSERT_EQ(got.size(), 1000u);
    EXPECT_TRUE(got[999]);

    auto [tx2, rx2] = make_playback_status_channel();
    { PlaybackStatusReceiver gone = std::move(rx2); }
    EXPECT_FALSE(tx2.send(PlaybackStatus{}));
}

TEST(EngineChannels, DroppingTheMixerClosesBothChannels) {
    MixerHarness h;
    h.send(Cmd::StopAll{});
    h.run(1);
    // Destroying the engine state drops its command receiver and its status sender together.
    h.state.reset();
    EXPECT_FALSE(h.sender.send(Cmd::StopAll{}));
    bool closed = false;
    // The StopAll callback queued one report; after it, the wait ends empty and flags the channel
    // as closed.
    EXPECT_TRUE(h.status_rx->receive_for(0, closed).has_value());
    EXPECT_FALSE(h.status_rx->receive_for(1000, closed).has_value());
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace plumora
