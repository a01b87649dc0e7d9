// Time of one whole commit (copy, JSON text to a temporary file, fsync,
// replace, directory fsync, event) for a library of 1,000 sounds, with and
// without the disk flushes; run with --benchmark_repetitions for the median.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "base/result.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"
#include "support/fake_core.hpp"
#include "support/temp_dir.hpp"

namespace plumora {
namespace {

Library library_of(std::size_t sounds) {
    Library l = default_library();
    l.categories = {"Games", "Music", "Voice"};
    for (std::size_t i = 0; i < sounds; ++i) {
        Sound s;
        char id[64];
        std::snprintf(id, sizeof id, "%08zx-1f2d-4e5a-9b6c-7d8e9f0a1b2c", i);
        s.id = id;
        s.name = "Sound number " + std::to_string(i);
        s.category = l.categories[i % 3];
        s.color = "#336699";
        s.duration = 3.25 + static_cast<double>(i) / 1000;
        s.end = s.duration;
        s.fade_in = 0.1;
        s.gain = 0.8f;
        s.hotkey = i < 10 ? "Ctrl+" + std::to_string(i) : "";
        l.sounds.push_back(std::move(s));
        if (i < 100) l.playlist.tracks.push_back(id);
    }
    return l;
}

void BM_Commit(benchmark::State& bench) {
    const auto sounds = static_cast<std::size_t>(bench.range(0));
    const testing::TempDir dir("plumora-bench");
    FakeCore core(dir.path(), library_of(sounds));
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
    const Library l = library_of(static_cast<std::size_t>(bench.range(0)));
    for (auto _ : bench) {
        Library copy = clone_library(l);
        benchmark::DoNotOptimize(library_json_text(copy));
    }
}
BENCHMARK(BM_CopyAndText)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace plumora

BENCHMARK_MAIN();
