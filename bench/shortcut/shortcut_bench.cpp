// The key event path runs for every key of the desktop; the loop turn every
// 5 ms. Both should stay far below a microsecond per event.
#include <benchmark/benchmark.h>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "library/records.hpp"
#include "shortcut/hotkey_map.hpp"
#include "shortcut/hotkey_map_internal.hpp"
#include "shortcut/hotkey_thread.hpp"
#include "shortcut/hotkey_thread_internal.hpp"
#include "shortcut/key_state.hpp"

namespace plumora {
namespace {

// One key is pressed before the loop and stays down, so every turn presses and releases a second
// key while it is held. Each turn counts as two events.
void BM_OnKeyPressAndRelease(benchmark::State& state) {
    KeyState keys;
    // With this reservation, and the clear below once the queue is full, no turn ever reallocates
    // the queue inside the timed loop.
    keys.chord_queue.reserve(1 << 16);
    on_key(keys, 0xA2, true);
    for (auto _ : state) {
        on_key(keys, 0x41, true);
        on_key(keys, 0x41, false);
        if (keys.chord_queue.size() == keys.chord_queue.capacity()) keys.chord_queue.clear();
    }
    // Keeps the queue's writes observable, so the calls cannot be optimized away.
    benchmark::DoNotOptimize(keys.chord_queue.data());
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_OnKeyPressAndRelease);

// Each delivery gives one press and one release. Poll reports no keys, and wait returns at once,
// so a turn spends no time waiting for input.
class NoWaitSource : public KeySource {
  public:
    void deliver(KeyState& state) override {
        on_key(state, 0x41, true);
        on_key(state, 0x41, false);
    }
    KeySet poll() override { return {}; }
    std::uint32_t focused_pid() override { return 1; }
    void wait(std::chrono::milliseconds) override {}
};

// One turn with a 100-binding map, one chord that fires and the poll of
// every bound key.
void BM_LoopTurn(benchmark::State& state) {
    auto [tx, rx] = make_channel<HotkeyUpdate>();
    HotkeyActions actions;
    std::size_t fired = 0;
    actions.play_sound = [&](const std::string&) { ++fired; };
    HotkeyLoop loop(std::move(rx), actions, std::make_shared<std::atomic<bool>>(false),
                    std::make_shared<std::atomic<bool>>(false), std::make_unique<NoWaitSource>(),
                    1);
    HotkeyMap map;
    // The pairs (i % 16, 0x41 + i % 26) repeat only every 208 values of i, so all 100 entries land
    // on distinct keys.
    for (std::uint32_t i = 0; i < 100; ++i)
        map[{i % 16, 0x41 + i % 26}] = {HotkeyAction::play_sound("sound-" + std::to_string(i)),
                                        true};
    // `answer` stays in scope for the whole benchmark, alongside the update sent before the timed
    // turns.
    auto [reply, answer] = make_oneshot<Status>();
    tx.send(HotkeyUpdate{std::move(map), std::move(reply)});
    for (auto _ : state) loop.turn();
    benchmark::DoNotOptimize(fired);
}
BENCHMARK(BM_LoopTurn);

// Hotkey texts cycle through ten values, so with 1000 sounds each text is met 100 times in one
// build.
void BM_BuildHotkeyMap(benchmark::State& state) {
    Library lib;
    for (int i = 0; i < state.range(0); ++i) {
        Sound s;
        s.id = "id-" + std::to_string(i);
        s.hotkey = "Ctrl+Shift+" + std::to_string(i % 10);
        lib.sounds.push_back(s);
    }
    for (auto _ : state) {
        // A fresh error for each build, so no message carries over between iterations.
        std::optional<std::string> error;
        benchmark::DoNotOptimize(build_hotkey_map(lib, error));
    }
}
BENCHMARK(BM_BuildHotkeyMap)->Arg(1000);

}  // namespace
}  // namespace plumora

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
