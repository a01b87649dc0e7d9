// Time of one whole commit (copy, JSON text to a temporary file, fsync,
// replace, directory fsync, event) for a library of 1,000 sounds, with and
// without the disk flushes; and the answer time of a play alone and while
// saves of 1,000 and 10,000 sounds run back to back. Run with
// --benchmark_repetitions for the median.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"
#include "support/big_library.hpp"
#include "support/fake_core.hpp"
#include "support/temp_dir.hpp"

namespace plumora {
namespace {

using testing::library_of_sounds;

void BM_Commit(benchmark::State& bench) {
    const auto sounds = static_cast<std::size_t>(bench.range(0));
    const testing::TempDir dir("plumora-bench");
    FakeCore core(dir.path(), library_of_sounds(sounds));
    App& app = core.app;
    AppState& state = core.state;
    FakeShell& shell = core.shell;
    std::size_t bytes = library_json_text(state.current_library).size();
    for (auto _ : bench) {
        auto result = commit_library(app, [](Library& copy) -> Status {
            copy.dark = !copy.dark;
            return Status();
        });
        if (result.failed()) bench.SkipWithError(result.error().c_str());
        shell.clear_events();
    }
    bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations() * bytes));
}
BENCHMARK(BM_Commit)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of a commit that is ours rather than the disk's: copy and text.
void BM_CopyAndText(benchmark::State& bench) {
    const Library l = library_of_sounds(static_cast<std::size_t>(bench.range(0)));
    for (auto _ : bench) {
        Library copy = l;
        benchmark::DoNotOptimize(library_json_text(copy));
    }
}
BENCHMARK(BM_CopyAndText)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One play's answer time (the play command's whole body, the file check of
// the fake engine included), alone (range 1 = 0) or while another thread
// commits back to back (range 1 = 1); the median and the worst answer are
// given as counters.
void BM_PlayAnswer(benchmark::State& bench) {
    const auto sounds = static_cast<std::size_t>(bench.range(0));
    const bool saving = bench.range(1) != 0;
    char tmpl[] = "/tmp/plumora-bench-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    std::filesystem::create_directories(dir / "sounds");
    Library library = library_of_sounds(sounds);
    const std::string id = library.sounds[sounds / 2].id;
    std::ofstream(sound_file_path(dir, id)) << "RIFF";
    FakeCore core(dir, std::move(library), 2);
    App& app = core.app;

    std::atomic<bool> stop{false};
    std::atomic<std::size_t> saves{0};
    std::thread saver;
    if (saving) {
        saver = std::thread([&] {
            while (!stop.load()) {
                (void)commit_library(app, [](Library& copy) -> Status {
                    copy.dark = !copy.dark;
                    return Status();
                });
                core.shell.clear_events();
                saves.fetch_add(1);
            }
        });
        while (saves.load() == 0) std::this_thread::yield();
    }
    std::vector<double> answers;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        Status played = play_sound(app, id, true);
        const auto end = std::chrono::steady_clock::now();
        if (played.failed()) bench.SkipWithError(played.error().c_str());
        answers.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        // Plays come at a person's pace, not as fast as the loop could go.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop.store(true);
    if (saver.joinable()) saver.join();
    std::sort(answers.begin(), answers.end());
    bench.counters["median_ms"] = answers[answers.size() / 2];
    bench.counters["max_ms"] = answers.back();
    bench.counters["saves"] = static_cast<double>(saves.load());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PlayAnswer)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace plumora

BENCHMARK_MAIN();
