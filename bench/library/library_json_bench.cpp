// Reads and writes a library of 1,000 sounds with our reader and writer and
// with nlohmann::json parsing and dumping the same text, then prints how many
// times slower nlohmann is (above 1: ours is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "library/json_read.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"

namespace {

using plumora::Library;

// Builds `count` sounds whose fields vary with i, so the text mixes cases: when i is a multiple of
// 3 the category is empty and writes as null, every seventh sound loops, every fifth carries a
// hotkey and the rest an empty one, and every tenth has it enabled. For example, i = 10 gives
// category "Memes", hotkey "Ctrl+Shift+0", enabled and not looping.
Library make_library(int count) {
    Library lib;
    for (int i = 0; i < count; ++i) {
        char id[40];
        // Both hex fields grow with i, so each sound gets its own id for the playlist to point at.
        std::snprintf(id, sizeof id, "%08x-d9cb-469f-a165-%012x",
                      0x0f8fad5bu + static_cast<unsigned>(i),
                      0x70867728u + static_cast<unsigned>(i));
        // The values are positional and fill Sound's members in declaration order, the same order
        // as to_dom's keys (duration, then start, then end and so on), so reordering those members
        // shifts the values.
        lib.sounds.push_back(plumora::Sound{
            id, "Air horn " + std::to_string(i),
            i % 3 ? std::optional<std::string>("Memes") : std::nullopt, "#a1b2c3",
            3.2653061224489797 + i, 0.125, 2.5 + i * 0.001, 0.05, 0.3, 0.8f, i % 7 == 0,
            i % 5 ? "" : "Ctrl+Shift+" + std::to_string(i % 10), i % 10 == 0});
    }
    // "Voice lines" is given no colour, so category_colors holds fewer entries than categories.
    lib.categories = {"Memes", "Music", "Voice lines"};
    lib.category_colors = {{"Memes", "#ff0000"}, {"Music", "#00ff00"}};
    lib.app_hotkeys = {{"stop-all", plumora::Binding{"Ctrl+Alt+S", true}}};
    // Reads sounds[0] and sounds[1], so `count` must be at least 2.
    lib.playlist.tracks = {lib.sounds[0].id, lib.sounds[1].id};
    lib.routing = plumora::Config{"CABLE Input", "", "Microphone", ""};
    return lib;
}

// Built on the first call and then shared by every benchmark through the function-local static.
const Library& library() {
    static const Library lib = make_library(1000);
    return lib;
}
// Our writer produces this text once; both readers parse it, and every bytes-processed figure uses
// its size.
const std::string& text() {
    static const std::string t = plumora::library_json_text(library());
    return t;
}

// Copies the library into an nlohmann DOM key by key, so the nlohmann write times building the DOM
// as well as dumping it. An absent optional becomes JSON null.
nlohmann::json to_dom(const Library& lib) {
    using nlohmann::json;
    json sounds = json::array();
    for (const auto& s : lib.sounds) {
        sounds.push_back(json{{"id", s.id},
                              {"name", s.name},
                              {"category", s.category ? json(*s.category) : json()},
                              {"color", s.color},
                              {"duration", s.duration},
                              {"start", s.start},
                              {"end", s.end},
                              {"fade_in", s.fade_in},
                              {"fade_out", s.fade_out},
                              {"gain", s.gain},
                              {"looping", s.looping},
                              {"hotkey", s.hotkey},
                              {"hotkey_enabled", s.hotkey_enabled}});
    }
    json hotkeys = json::object();
    for (const auto& [k, b] : lib.app_hotkeys)
        hotkeys[k] = json{{"key", b.key}, {"enabled", b.enabled}};
    return json{{"sounds", std::move(sounds)},
                {"categories", lib.categories},
                {"category_colors", lib.category_colors},
                {"app_hotkeys", std::move(hotkeys)},
                {"dark", lib.dark},
                {"language", lib.language},
                {"category", lib.category ? json(*lib.category) : json()},
                {"settings", json{{"enabled", lib.settings.enabled},
                                  {"key", lib.settings.key},
                                  {"monitor", lib.settings.monitor},
                                  {"bottom", lib.settings.bottom},
                                  {"opacity", lib.settings.opacity}}},
                {"playlist", json{{"tracks", lib.playlist.tracks},
                                  {"crossfade", lib.playlist.crossfade},
                                  {"repeat", lib.playlist.repeat},
                                  {"shuffle", lib.playlist.shuffle}}},
                {"board_crossfade", lib.board_crossfade},
                {"transport_fade",
                 json{{"play", lib.transport_fade.play}, {"pause", lib.transport_fade.pause}}},
                {"routing", json{{"voice", lib.routing.voice},
                                 {"obs", lib.routing.obs},
                                 {"mic", lib.routing.mic},
                                 {"monitor", lib.routing.monitor}}}};
}

// Opened once and held for the whole process, and every write benchmark shares it. If the open
// fails, the descriptor is -1 and the writes report their error.
int null_fd() {
    static const int fd = ::open("/dev/null", O_WRONLY);
    return fd;
}

void BM_ReadOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto lib = plumora::read_library(text());
        if (!lib.ok()) state.SkipWithError(lib.error().c_str());
        benchmark::DoNotOptimize(lib);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ReadOurs);

// Parses into a DOM only; nothing turns it into a Library afterwards.
void BM_ReadNlohmann(benchmark::State& state) {
    for (auto _ : state) {
        auto dom = nlohmann::json::parse(text());
        benchmark::DoNotOptimize(dom);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ReadNlohmann);

// Into an open file, as a commit does (the file is /dev/null, so only the
// producing of the text and the write calls are measured).
void BM_WriteOurs(benchmark::State& state) {
    for (auto _ : state) {
        auto error = plumora::library_json_to_writer(library(), null_fd());
        if (error.failed()) state.SkipWithError(error.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_WriteOurs);

void BM_WriteNlohmann(benchmark::State& state) {
    for (auto _ : state) {
        // A new DOM and string are made on each iteration, then the string goes out in a single
        // write call.
        std::string out = to_dom(library()).dump();
        if (::write(null_fd(), out.data(), out.size()) < 0) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_WriteNlohmann);

// Into a byte buffer, as the `library` reply and event do.
void BM_WriteOursToBuffer(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        plumora::library_json_to_buffer(library(), out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_WriteOursToBuffer);

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Lets the console print first, then keeps the adjusted real time of plain iteration runs,
    // leaving out aggregates and failed runs. With repetitions, each repetition has the same name,
    // so the last one's time is the one that stays.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    // Prints theirs over ours: for example, 2.0 ms for nlohmann and 0.5 ms for ours prints 4.00.
    // If either run is missing, because it was filtered out or failed, nothing is printed.
    void print_ratio(const char* what, const char* ours, const char* theirs) const {
        auto a = seconds_.find(ours);
        auto b = seconds_.find(theirs);
        if (a == seconds_.end() || b == seconds_.end()) return;
        std::printf("%s: nlohmann / ours = %.2f\n", what, b->second / a->second);
    }

  private:
    std::map<std::string, double> seconds_;
};

}  // namespace

// Initialize has to come before the runs so that the command-line flags, such as a filter, take
// effect.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("library of %zu sounds, %zu bytes of text\n", library().sounds.size(),
                text().size());
    reporter.print_ratio("read", "BM_ReadOurs", "BM_ReadNlohmann");
    reporter.print_ratio("write", "BM_WriteOurs", "BM_WriteNlohmann");
    benchmark::Shutdown();
    return 0;
}
