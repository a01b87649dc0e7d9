/*
 * Times importing a three-minute mp3 and a three-minute flac through import_audio_files with the
 * ffmpeg decoder, against the ffmpeg command-line tool decoding the same file to WAV, and prints
 * import time over tool time. main first makes both source files with the tool inside a temporary
 * work directory. It then registers one import benchmark and one tool benchmark per format,
 * binding the source path as an extra argument, and runs them with a reporter that records each
 * run's real time under its full name. Finally it looks up those names to form the ratios. The
 * global work_dir is set before any benchmark runs, and both benchmarks write beneath it.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "library/records.hpp"
#include "media/import.hpp"
#include "platform/ffmpeg/ffmpeg_decoder.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace plumora;

fs::path work_dir;

// Wraps the path in single quotes for the shell, closing, escaping and reopening each quote inside
// it: it's becomes 'it'\''s'.
std::string quote(const fs::path& path) {
    std::string quoted = "'";
    for (char c : path.string()) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Succeeds only on a normal exit with status 0; a nonzero status or a command killed by a signal
// counts as failure.
bool run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Three minutes of stereo 44.1 kHz: two moving tones over a little noise, so
// that neither codec gets an unusually easy signal.
bool make_source(const fs::path& path, const std::string& codec_options) {
    // The filter is pasted between single quotes, so it must hold none itself. The | separates the
    // two channels, and s and d set a rate of 44100 and a length of 180 s.
    const std::string source =
        "aevalsrc=0.3*sin(440*2*PI*t+2*sin(0.5*t))+0.05*(random(0)-0.5)|"
        "0.3*sin(660*2*PI*t+3*sin(0.3*t))+0.05*(random(1)-0.5):s=44100:d=180";
    return run("ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' " + codec_options + " " +
               quote(path));
}

void BM_Import(benchmark::State& state, fs::path source) {
    Library library;
    ImportContext context;
    context.data_dir = work_dir / "data";
    context.selected_category = [] { return std::optional<std::string>(); };
    // Applies each edit to the local library in memory and reports it saved at once, so no library
    // file is written during the timing.
    context.commit = [&library](const LibraryEdit& edit,
                                const std::function<void()>& saved) -> Status {
        edit(library);
        saved();
        return Status();
    };
    context.open_decoder = open_ffmpeg_decoder;
    for (auto _ : state) {
        if (Status error = import_audio_files(context, {source}); error.failed()) {
            state.SkipWithError(error.error().c_str());
            break;
        }
        // The cleanup is left out of the timing. It assumes a successful import appended its sound
        // last and stored the file at that sound's path, so each iteration starts from an empty
        // library.
        state.PauseTiming();
        fs::remove(sound_file_path(context.data_dir, library.sounds.back().id));
        library.sounds.clear();
        state.ResumeTiming();
    }
}

void BM_FfmpegTool(benchmark::State& state, fs::path source) {
    // -y lets each iteration overwrite tool.wav.
    const std::string command = "ffmpeg -nostdin -v quiet -y -i " + quote(source) + " -f wav " +
                                quote(work_dir / "tool.wav");
    for (auto _ : state) {
        if (!run(command)) {
            state.SkipWithError("the ffmpeg tool failed");
            break;
        }
    }
}

class RecordingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Keeps every run that did not fail, keyed by its full reported name, including any
            // suffix for arguments or aggregates.
            if (!run.error_occurred) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    const plumora::testing::TempDir work("plumora-import-bench");
    work_dir = work.path();
    fs::create_directories(work_dir / "data" / "sounds");
    const fs::path mp3 = work_dir / "three-minutes.mp3";
    const fs::path flac = work_dir / "three-minutes.flac";
    // Without both sources there is nothing to compare, so main quits before registering anything.
    if (!make_source(mp3, "-c:a libmp3lame -b:a 192k") ||
        !make_source(flac, "-c:a flac -sample_fmt s16")) {
        std::fprintf(stderr, "could not make the source files with the ffmpeg tool\n");
        return 1;
    }

    for (const auto& [name, path] : {std::pair{"mp3", mp3}, std::pair{"flac", flac}}) {
        // The name gets "/iterations:5/real_time" added because of Iterations(5) and UseRealTime,
        // which is why the lookups below use that exact suffix; for example, "Import/mp3" is
        // reported as "Import/mp3/iterations:5/real_time".
        benchmark::RegisterBenchmark((std::string("Import/") + name).c_str(), BM_Import, path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark((std::string("FfmpegTool/") + name).c_str(), BM_FfmpegTool,
                                     path)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    }
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // A ratio at or below 1.00 means the import is no slower than the tool.
    std::printf("\nimport time / ffmpeg tool time (goal: at most 1.00)\n");
    for (const char* name : {"mp3", "flac"}) {
        const auto ours =
            reporter.times.find(std::string("Import/") + name + "/iterations:5/real_time");
        const auto tool =
            reporter.times.find(std::string("FfmpegTool/") + name + "/iterations:5/real_time");
        // A format is skipped when either of its runs was filtered out or failed.
        if (ours == reporter.times.end() || tool == reporter.times.end()) continue;
        std::printf("%-5s import %8.1f ms   ffmpeg tool %8.1f ms   ratio %.2f\n", name,
                    ours->second, tool->second, ours->second / tool->second);
    }
    return 0;
}
