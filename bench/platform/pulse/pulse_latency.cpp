// Prints the device latency the PulseAudio streams report, and the time from
// sending Play to the first non-silent sample at a pipe sink. Run it through
// scripts/measure-latency.sh, which starts the private test sound server.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_device/device_layer.hpp"
#include "base/result.hpp"
#include "engine/engine_start.hpp"
#include "engine/event_emitter.hpp"
#include "engine/routing_thread.hpp"
#include "frames/route_streams.hpp"
#include "library/records.hpp"
#include "mixer/engine_channels.hpp"
#include "platform/pulse/pulse_devices.hpp"
#include "platform/pulse/pulse_devices_internal.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_audio/recording_emitter.hpp"
#include "support/virtual_audio/virtual_devices.hpp"
#include "voice/voice.hpp"

namespace fs = std::filesystem;
using namespace plumora;
using Clock = std::chrono::steady_clock;

namespace {

void print_timing(const char* what, AudioStream& stream) {
    // Prints "no timing" when the stream gives none; otherwise converts each microsecond figure to
    // milliseconds.
    std::optional<PulseStreamTiming> t = pulse_stream_timing(stream);
    if (!t) {
        std::printf("%-28s no timing\n", what);
        return;
    }
    std::printf("%-28s latency %6.1f ms   buffer %5.1f ms   request %5.1f ms\n", what,
                static_cast<double>(t->latency_usec) / 1000.0,
                static_cast<double>(t->buffer_usec) / 1000.0,
                static_cast<double>(t->request_usec) / 1000.0);
}

// Waits for the first non-silent float32 sample from the FIFO; gives when it
// arrived, or none after `limit`.
std::optional<Clock::time_point> first_sound(int fd, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    std::vector<char> buf(1 << 16);
    std::size_t carry = 0;
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        // The 1 ms poll means the deadline is checked about once a millisecond even when no data
        // comes.
        if (::poll(&p, 1, 1) <= 0) continue;
        // Reads in after any leftover bytes. Because the descriptor is non-blocking, an empty pipe
        // or an error just goes round again.
        ssize_t n = ::read(fd, buf.data() + carry, buf.size() - carry);
        if (n <= 0) continue;
        // The time is taken when the chunk arrives, not at the sample's place within it.
        const auto now = Clock::now();
        std::size_t have = carry + static_cast<std::size_t>(n);
        for (std::size_t at = 0; at + 4 <= have; at += 4) {
            float v;
            std::memcpy(&v, buf.data() + at, 4);
            if (std::fabs(v) > 1e-4f) return now;
        }
        // Keeps a partial float for the next read so samples stay aligned: with 10 bytes, two
        // samples are checked and 2 bytes move to the front.
        carry = have % 4;
        std::memmove(buf.data(), buf.data() + have - carry, carry);
    }
    return std::nullopt;
}

void drain(int fd) {
    char junk[65536];
    // Reads until the non-blocking pipe is empty (or at its end), throwing away audio from earlier
    // plays.
    while (::read(fd, junk, sizeof junk) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = std::getenv("PLUMORA_PULSE_DIR");
    // Both variables come from the script; PLUMORA_PULSE_DIR names the directory that holds the
    // pipe sink's FIFO.
    if (!std::getenv("PULSE_SERVER") || !dir) {
        std::fprintf(stderr, "no test sound server: run scripts/measure-latency.sh\n");
        return 1;
    }
    // atoi gives 0 for text that is not a number, and zero plays ends as "nothing heard" with
    // status 1.
    const int plays = argc > 1 ? std::atoi(argv[1]) : 20;
    auto events = std::make_shared<RecordingEmitter>();
    AudioContext context{events, make_pulse_host()};
    auto sinks = std::make_shared<RouteSinks>();

    auto [sender, receiver] = make_engine_command_channel();
    Result<AudioStreamPtr> engine = start_audio_engine(std::move(receiver), context, sinks);
    if (!engine) {
        std::fprintf(stderr, "the engine did not start: %s\n", engine.error().c_str());
        return 1;
    }
    RoutingStreams routes;
    // The routing uses the same sinks the engine mixes into; the printing below takes routes[0]
    // and routes[1] to be the microphone input and the Voice Chat output.
    if (Status failed = apply_routing(48000, context, routes, *sinks,
                                      Config{"CABLE Input", "", "Test Microphone", ""});
        failed.failed()) {
        std::fprintf(stderr, "routing failed: %s\n", failed.error().c_str());
        return 1;
    }
    // Zero transport fades, so no fade ramp holds back the first non-silent sample. The pause
    // gives the streams time to settle before their timing is read.
    sender.send(EngineCommand::SetTransportFade{0.0, 0.0});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::printf("Stream latency reported by the server (target 20 ms):\n");
    print_timing("default output (mixer)", **engine);
    print_timing("microphone input", *routes[0]);
    print_timing("Voice Chat route output", *routes[1]);

    // A 0.2 s tone at 0.5.
    std::vector<float> tone(2 * 9600);
    // 9600 frames at 48 kHz is 0.2 s, with the same value in both channels. The 0.5 phase makes
    // the first sample about 0.24, well above the 1e-4 threshold, so the sound counts from its
    // very first frame.
    for (std::size_t i = 0; i < 9600; ++i) {
        tone[2 * i] = tone[2 * i + 1] =
            0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / 48000.0 + 0.5));
    }
    const testing::TempDir temp("plumora-latency");
    const fs::path wav = temp / "tone.wav";
    if (!write_float_wav(wav, 48000, 2, tone).ok()) return 1;
    Sound sound;
    sound.id = "tone";
    sound.duration = sound.end = 0.2;

    const std::string fifo = std::string(dir) + "/default_speakers.fifo";
    // Non-blocking, so the open does not wait for a writer and reads return at once when the pipe
    // is empty.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", fifo.c_str());
        return 1;
    }
    std::vector<double> ms;
    for (int i = 0; i < plays; ++i) {
        // Each play loads a new voice because Play takes it by move.
        Result<Voice> voice = load_voice(wav, sound);
        if (!voice) return 1;
        // Stops any earlier tone and waits 150 ms before draining, so leftover audio is not
        // mistaken for the new play.
        sender.send(EngineCommand::StopAll{});
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        drain(fd);
        const auto sent = Clock::now();
        sender.send(EngineCommand::Play{std::move(voice).value(), true, 0.0});
        std::optional<Clock::time_point> heard = first_sound(fd, std::chrono::milliseconds(1000));
        // Plays that are not heard within 1 s are left out of the figures, and the printout shows
        // how many were heard.
        if (heard) ms.push_back(std::chrono::duration<double, std::milli>(*heard - sent).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ::close(fd);
    if (ms.empty()) {
        std::printf("Play to first sound: nothing heard\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    // The upper middle value: with 20 values, index 10.
    const double median = ms[ms.size() / 2];
    std::printf("Play to first non-silent sample at the pipe sink, %zu of %d plays heard:\n",
                ms.size(), plays);
    std::printf("  min %.1f ms   median %.1f ms   max %.1f ms   (goal: under 30 ms) %s\n",
                ms.front(), median, ms.back(), median < 30.0 ? "met" : "NOT met");
    // Closes the route streams before the engine and the other locals go out of scope.
    routes.clear();
    return 0;
}
