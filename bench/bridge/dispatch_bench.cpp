// The answer time of a play the page sends while it saves, on the page's own
// path: requests go through the dispatcher on an event-loop thread, as the
// window's script messages do, and an answer counts once the loop has run
// the task that hands it to the page (a loop that is busy in a save hands
// nothing over). A play alone (range 1 = 0), and while save_sound requests
// of a library of range 0 sounds come back to back (range 1 = 1), each sent
// once the one before was answered; the median and the worst answer are given
// as counters.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json_text.hpp"
#include "base/result.hpp"
#include "bridge/dispatch.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "library/json_value.hpp"
#include "library/records.hpp"
#include "support/big_library.hpp"
#include "support/event_loop.hpp"
#include "support/fake_core.hpp"
#include "support/temp_dir.hpp"

namespace plumora {
namespace {

using Clock = std::chrono::steady_clock;

// The arguments of a save_sound of `sound` under a new name.
JsonValue save_arguments(const Sound& sound, const std::string& name) {
    std::string text = R"({"sound":{"id":)";
    append_json_string(text, sound.id);
    text += R"(,"name":)";
    append_json_string(text, name);
    text += R"(,"category":)";
    append_json_string(text, *sound.category);
    text += R"(,"color":"#336699","duration":)";
    append_json_f64(text, sound.duration);
    text += R"(,"start":0,"end":)";
    append_json_f64(text, sound.end);
    text += R"(,"fade_in":0,"fade_out":0,"gain":0.8,"looping":false,"hotkey":"",)";
    text += R"("hotkey_enabled":false}})";
    return parse_json_value(text).value();
}

void BM_PlayAnswerThroughTheLoop(benchmark::State& bench) {
    const auto sounds = static_cast<std::size_t>(bench.range(0));
    const bool saving = bench.range(1) != 0;
    const testing::TempDir dir("plumora-bench");
    std::filesystem::create_directories(dir / "sounds");
    Library library = testing::library_of_sounds(sounds);
    const std::string id = library.sounds[sounds / 2].id;
    const Sound saved = library.sounds.back();
    std::ofstream(sound_file_path(dir.path(), id)) << "RIFF";
    FakeCore core(dir.path(), std::move(library), 2);
    EventLoop loop;
    core.shell.on_post = [&loop](std::function<void()> task) { loop.post(std::move(task)); };
    // Printed pages are enough: a long run must not pile up library events.
    core.shell.on_emit = [&core](const EmittedEvent&) { core.shell.clear_events(); };
    CommandContext context{core.app, Status(), {}};

    std::atomic<bool> stop{false};
    std::atomic<std::size_t> saves{0};
    std::promise<void> saver_done;
    // Sends the next save once the last one is answered; on the loop.
    std::function<void()> save_next = [&] {
        if (stop.load()) {
            saver_done.set_value();
            return;
        }
        const std::string name = "Saved " + std::to_string(saves.load());
        dispatch_command(context, CommandRequest{"save_sound", save_arguments(saved, name), "main",
                                                 [&](const CommandReply&) {
                                                     saves.fetch_add(1);
                                                     loop.post(save_next);
                                                 }});
    };
    if (saving) {
        loop.post(save_next);
        while (saves.load() == 0) std::this_thread::yield();
    }

    const JsonValue play_arguments = parse_json_value(R"({"id":")" + id + R"("})").value();
    std::vector<double> answers;
    for (auto _ : bench) {
        std::promise<Clock::time_point> answered;
        const auto start = Clock::now();
        loop.post([&] {
            dispatch_command(
                context,
                CommandRequest{"play", play_arguments, "main", [&](const CommandReply& reply) {
                                   if (!reply.ok()) bench.SkipWithError(reply.text().c_str());
                                   loop.post([&] { answered.set_value(Clock::now()); });
                               }});
        });
        const auto end = answered.get_future().get();
        answers.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        // Plays come at a person's pace, not as fast as the loop could go.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (saving) {
        stop.store(true);
        saver_done.get_future().wait();
    }
    core.runtime.wait_idle();
    std::sort(answers.begin(), answers.end());
    bench.counters["median_ms"] = answers[answers.size() / 2];
    bench.counters["max_ms"] = answers.back();
    bench.counters["saves"] = static_cast<double>(saves.load());
}
BENCHMARK(BM_PlayAnswerThroughTheLoop)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace plumora

BENCHMARK_MAIN();
