/*
 * Tests the in-memory audio layer through its public interface: reading device files, listing
 * devices and injected failures, lock-step timing and call order, capture from WAV files,
 * recordings and their WAV files, failure delivery, and dropping a stream while another thread
 * advances. Each test builds its own host from JSON with make_host, looks devices up with find,
 * builds and starts streams, and then calls advance. Nothing runs before advance, so every check
 * except the threaded one sees exact, repeatable buffers. write_pcm16_wav makes the input files
 * that the capture test reads.
 */
#include "support/virtual_audio/virtual_devices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numeric>
#include <thread>

#include "audio_device/device_layer.hpp"
#include "frames/route_streams.hpp"
#include "support/temp_dir.hpp"

namespace plumora {
namespace {

namespace fs = std::filesystem;

// Parses the JSON and creates a host from it. Either step's error text goes into the test's
// failure message, and `base` is the folder that relative wav paths resolve against.
std::shared_ptr<VirtualAudioHost> make_host(const std::string& json, const fs::path& base = {}) {
    auto spec = parse_virtual_host_spec(json, base);
    EXPECT_TRUE(spec.ok()) << spec.error();
    auto host = VirtualAudioHost::create(std::move(spec).value());
    EXPECT_TRUE(host.ok()) << host.error();
    return host.value();
}

// Returns the first listed device whose name matches, or null if none does. It reads
// devices().value(), so it is only used on hosts without a list_error.
AudioDevicePtr find(AudioHost& host, const std::string& name) {
    for (auto& d : host.devices().value()) {
        if (d->name() == name) return d;
    }
    return nullptr;
}

// Writes a minimal 16-bit PCM WAV file: a 44-byte header, then the samples in the machine's byte
// order. For 100 mono samples at 48000 Hz the data is 200 bytes, the RIFF size is 236 and the byte
// rate is 96000.
void write_pcm16_wav(const fs::path& path, std::uint32_t rate, std::uint16_t channels,
                     const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk header and
    // body (8 + 16), and the data header (8), which makes 36, plus the sample bytes.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // The fmt chunk body is 16 bytes: format tag 1 (integer PCM), channels, rate, byte rate (rate
    // * channels * 2), block align (channels * 2) and 16 bits per sample.
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// Omitted members take their defaults: "Speakers" gets 48000 Hz, 2 channels, F32 and output only.
// The null name stays empty, and "a.wav" is joined to the base "/base".
TEST(VirtualDeviceSpec, ReadsDevicesWithDefaultsAndNamesTheMemberAtFault) {
    auto spec = parse_virtual_host_spec(R"({"devices": [
        {"name": "Speakers", "default": true},
        {"name": null, "rate": 44100, "channels": 1, "format": "I32"},
        {"name": "Mic", "output": false, "input": true, "wav": "a.wav", "loop": true,
         "build_error": "busy"}], "list_error": "gone"})",
                                        "/base");
    ASSERT_TRUE(spec.ok()) << spec.error();
    const auto& d = spec.value().devices;
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].name, "Speakers");
    EXPECT_TRUE(d[0].is_default && d[0].output && !d[0].input);
    EXPECT_EQ(d[0].config, (DeviceConfig{48000, 2, SampleFormat::F32}));
    EXPECT_FALSE(d[1].name.has_value());
    EXPECT_EQ(d[1].config, (DeviceConfig{44100, 1, SampleFormat::I32}));
    EXPECT_EQ(d[2].wav, fs::path("/base/a.wav"));
    EXPECT_TRUE(d[2].loop && d[2].input && !d[2].output);
    EXPECT_EQ(d[2].build_error, "busy");
    EXPECT_EQ(spec.value().list_error, "gone");

    // Each malformed text is paired with its exact error. The index in the path counts from zero,
    // so a bad rate on the second device is reported as devices[1].
    const std::pair<const char*, const char*> bad[] = {
        {"[1]", "devices: expected an array"},
        {"{", "the device file is not valid JSON"},
        {R"({"devices": [{}]})", "devices[0].name: missing"},
        {R"({"devices": [{"name": 3}]})", "devices[0].name: expected a string or null"},
        {R"({"devices": [{"name": "a"}, {"name": "b", "rate": 0}]})",
         "devices[1].rate: expected a whole number of frames per second"},
        {R"({"devices": [{"name": "a", "channels": 0}]})",
         "devices[0].channels: expected a channel count from 1 to 32"},
        {R"({"devices": [{"name": "a", "format": "S16"}]})",
         "devices[0].format: expected one of I8, I16, I32, I64, U8, U16, U32, U64, F32, F64"},
        {R"({"devices": [{"name": "a", "default": 1}]})",
         "devices[0].default: expected true or false"},
    };
    for (auto [text, message] : bad) {
        auto r = parse_virtual_host_spec(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), message) << text;
    }
}

// B and C both say "default"; the first output device that does, B, becomes the default, and its
// rate (96000) sets the clock.
TEST(VirtualAudioHost, ListsDevicesDefaultsAndInjectedFailures) {
    auto host = make_host(R"({"devices": [
        {"name": "A", "rate": 44100, "config_error": "no config"},
        {"name": "B", "default": true, "rate": 96000, "channels": 6, "format": "U16"},
        {"name": "C", "default": true, "build_error": "cannot build"},
        {"name": "D", "start_error": "cannot start"},
        {"name": "Mic", "output": false, "input": true}]})");
    ASSERT_EQ(host->devices().value().size(), 5u);
    auto def = host->default_output_device();
    ASSERT_TRUE(def);
    EXPECT_EQ(def->name(), "B");
    EXPECT_EQ(def->default_output_config().value(), (DeviceConfig{96000, 6, SampleFormat::U16}));
    EXPECT_EQ(host->clock_rate(), 96000u);
    EXPECT_EQ(find(*host, "A")->default_output_config().error(), "no config");
    // Mic is input only, so it has no output configuration but does have an input one.
    EXPECT_FALSE(find(*host, "Mic")->default_output_config().ok());
    EXPECT_TRUE(find(*host, "Mic")->default_input_config().ok());
    // C's build_error makes the build fail. D builds and only fails at start(), which lets callers
    // test each failure path on its own.
    auto built =
        find(*host, "C")
            ->build_output_stream({2, 48000}, OutputCallbackF32([](std::span<float>) {}), {});
    EXPECT_EQ(built.error(), "cannot build");
    auto d = find(*host, "D")
                 ->build_output_stream({2, 48000}, OutputCallbackF32([](std::span<float>) {}), {});
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value()->start().error(), "cannot start");

    // Clearing the default leaves default_output_device null, while the devices stay listed.
    host->set_default_output(std::nullopt);
    EXPECT_FALSE(host->default_output_device());
    // With a list_error, listing fails. Since no device says "default", there is no default output
    // and the clock falls back to 48000.
    auto none = make_host(R"({"devices": [{"name": "X"}], "list_error": "listing failed"})");
    EXPECT_EQ(none->devices().error(), "listing failed");
    EXPECT_FALSE(none->default_output_device());
    EXPECT_EQ(none->clock_rate(), 48000u);
}

// Streams at 48000, 44100 and 16000 Hz advance in exact step: frames of each
// rate per period, in the fixed order inputs, default output, other outputs.
TEST(VirtualAudioHost, RunsStreamsInLockStepInAFixedOrder) {
    // Other is built first but is not the default. Its position in the call order therefore shows
    // that the grouping (inputs, default output, other outputs) wins over build order.
    auto host = make_host(R"({"devices": [
        {"name": "Other", "rate": 44100, "channels": 1, "format": "I16"},
        {"name": "Main", "default": true, "rate": 48000, "channels": 2},
        {"name": "Mic", "output": false, "input": true, "rate": 16000, "channels": 1}]})");
    std::vector<std::string> calls;
    std::vector<std::size_t> main_sizes, other_sizes, mic_sizes;
    auto other =
        find(*host, "Other")
            ->build_output_stream({1, 44100}, OutputCallbackI16([&](std::span<std::int16_t> b) {
                                      calls.push_back("other");
                                      other_sizes.push_back(b.size());
                                      std::fill(b.begin(), b.end(), std::int16_t{-16384});
                                  }),
                                  {});
    auto main = find(*host, "Main")
                    ->build_output_stream({2, 48000}, OutputCallbackF32([&](std::span<float> b) {
                                              calls.push_back("main");
                                              main_sizes.push_back(b.size());
                                              for (std::size_t i = 0; i < b.size(); ++i)
                                                  b[i] = (i % 2) ? -0.25f : 0.25f;
                                          }),
                                          {});
    auto mic = find(*host, "Mic")
                   ->build_input_stream({1, 16000}, InputCallbackF32([&](std::span<const float> b) {
                                            calls.push_back("mic");
                                            mic_sizes.push_back(b.size());
                                        }),
                                        {});
    ASSERT_TRUE(other.ok() && main.ok() && mic.ok());
    // The clock moves 480 frames with no stream started. Main's recording still grows by 480
    // frames of silence, which rec[0] checks below.
    host->advance(480);
    EXPECT_TRUE(calls.empty()) << "nothing runs before start";
    for (auto* s : {&other, &main, &mic}) ASSERT_TRUE(s->value()->start().ok());
    // 47620 more frames bring the clock to 48100. The last period holds only 100 clock frames, so
    // Main's last buffer is 100 * 2 = 200 samples.
    host->advance(48000 - 480 + 100);
    EXPECT_EQ(host->clock_frames(), 48100u);
    ASSERT_GE(calls.size(), 3u);
    // Within the first period the input comes first, then the default output Main, then Other.
    EXPECT_EQ((std::vector<std::string>(calls.begin(), calls.begin() + 3)),
              (std::vector<std::string>{"mic", "main", "other"}));
    auto sum = [](const std::vector<std::size_t>& v) {
        return std::accumulate(v.begin(), v.end(), std::size_t{0});
    };
    // Clock frames 480..48100.
    EXPECT_EQ(sum(main_sizes), (48100u - 480u) * 2);
    // Each rate's frames come from floor(t * rate / clock) at both ends. At 44100 that is
    // floor(44191.875) - floor(441) = 44191 - 441 = 43750, and at 16000 it is 16033 - 160 = 15873.
    EXPECT_EQ(sum(other_sizes), 48100u * 44100 / 48000 - 480u * 44100 / 48000);
    EXPECT_EQ(sum(mic_sizes), 48100u * 16000 / 48000 - 480u * 16000 / 48000);
    // A full 10 ms period is 480 frames at 48000, which is 960 interleaved samples for two
    // channels.
    EXPECT_EQ(main_sizes.front(), 960u);
    EXPECT_EQ(main_sizes.back(), 200u);

    std::vector<float> rec = host->recording("Main");
    ASSERT_EQ(rec.size(), 48100u * 2);
    EXPECT_EQ(rec[0], 0.0f) << "silence before the stream started";
    // Sample index 960 is frame 480, the first frame after start, where the callback's 0.25, -0.25
    // pattern begins.
    EXPECT_EQ(rec[2 * 480], 0.25f);
    EXPECT_EQ(rec[2 * 480 + 1], -0.25f);
    std::vector<float> rec_other = host->recording("Other");
    // Other records at its own rate and channel count, so its recording is floor(48100 * 44100 /
    // 48000) = 44191 mono samples. Its I16 value -16384 reads as -16384 / 32768 = -0.5.
    ASSERT_EQ(rec_other.size(), 48100u * 44100 / 48000);
    EXPECT_EQ(rec_other.back(), -0.5f);
    // Input devices record nothing, and an unknown name gives an empty recording.
    EXPECT_TRUE(host->recording("Mic").empty());
    EXPECT_TRUE(host->recording("Nobody").empty());
}

TEST(VirtualAudioHost, InputDevicesCaptureTheirWavInEveryFormat) {
    const testing::TempDir temp("plumora-virtual");
    const fs::path& dir = temp.path();
    // Mono 16-bit: 1, 2, 3, ... (as multiples of 1/32768), 100 frames.
    std::vector<std::int16_t> samples(100);
    // The samples 1, 2, ..., 100 make each frame's expected value easy to compute as f + 1.
    std::iota(samples.begin(), samples.end(), std::int16_t{1});
    write_pcm16_wav(dir / "mic.wav", 48000, 1, samples);
    auto host = make_host(R"({"devices": [{"name": "Out", "default": true},
        {"name": "Once", "output": false, "input": true, "channels": 2, "wav": "mic.wav"},
        {"name": "Loop", "output": false, "input": true, "channels": 1, "wav": "mic.wav", "loop": true}]})",
                          dir);
    std::vector<std::int16_t> once;
    std::vector<std::uint16_t> looped;
    std::vector<float> once_f32;
    // Streams a and c are both on "Once" and get the same capture, one as I16 and one as F32.
    // Streams b and c ask for 16-bit unsigned and float samples of the same file.
    auto a =
        find(*host, "Once")
            ->build_input_stream({2, 48000}, InputCallbackI16([&](std::span<const std::int16_t> b) {
                                     once.insert(once.end(), b.begin(), b.end());
                                 }),
                                 {});
    auto b = find(*host, "Loop")
                 ->build_input_stream({1, 48000},
                                      InputCallbackU16([&](std::span<const std::uint16_t> s) {
                                          looped.insert(looped.end(), s.begin(), s.end());
                                      }),
                                      {});
    auto c = find(*host, "Once")
                 ->build_input_stream({2, 48000}, InputCallbackF32([&](std::span<const float> s) {
                                          once_f32.insert(once_f32.end(), s.begin(), s.end());
                                      }),
                                      {});
    for (auto* s : {&a, &b, &c}) ASSERT_TRUE(s->value()->start().ok());
    // 250 frames run past the file's 100. "Once" captures silence from frame 100 on, while "Loop"
    // starts again from the first sample.
    host->advance(250);
    ASSERT_EQ(once.size(), 500u);
    for (std::size_t f = 0; f < 250; ++f) {
        std::int16_t want = f < 100 ? static_cast<std::int16_t>(f + 1) : 0;
        ASSERT_EQ(once[2 * f], want) << f;
        ASSERT_EQ(once[2 * f + 1], want) << "mono fills both channels, frame " << f;
        ASSERT_EQ(once_f32[2 * f], want / 32768.0f);
        // An I16 value v reaches a U16 stream as v + 32768. Frame 100 wraps to the file's first
        // sample 1 and gives 32769.
        ASSERT_EQ(looped[f], static_cast<std::uint16_t>((f % 100) + 1 + 32768)) << f;
    }
}

// An input device reads its WAV file as the program reads a sound (floats
// beyond [-1, 1] clamped, non-finite ones silent), and an integer stream gets
// the samples as the program's own device edge writes them: clamped, then
// truncated toward zero, so F32 and I16 captures of one device always agree.
TEST(VirtualAudioHost, InputsConvertAsTheProgramsDeviceEdge) {
    const testing::TempDir temp("plumora-virtual");
    // The file holds in-range values, values beyond [-1, 1] and a NaN, so clamping and the silent
    // non-finite case are both exercised.
    const std::vector<float> file = {0.1f, -0.1f, 1.5f, -2.0f, std::nanf(""), 0.25f};
    ASSERT_TRUE(write_float_wav(temp / "mic.wav", 48000, 1, file).ok());
    auto host = make_host(R"({"devices": [{"name": "Out", "default": true},
        {"name": "Mic", "output": false, "input": true, "channels": 1, "wav": "mic.wav"}]})",
                          temp.path());
    std::vector<float> f32;
    std::vector<std::int16_t> i16;
    auto a = find(*host, "Mic")
                 ->build_input_stream({1, 48000}, InputCallbackF32([&](std::span<const float> b) {
                                          f32.insert(f32.end(), b.begin(), b.end());
                                      }),
                                      {});
    auto b =
        find(*host, "Mic")
            ->build_input_stream({1, 48000}, InputCallbackI16([&](std::span<const std::int16_t> s) {
                                     i16.insert(i16.end(), s.begin(), s.end());
                                 }),
                                 {});
    for (auto* s : {&a, &b}) ASSERT_TRUE(s->value()->start().ok());
    // Six clock frames at 48000 fall into one period, so each stream is called once with the whole
    // file.
    host->advance(file.size());
    EXPECT_EQ(f32, (std::vector<float>{0.1f, -0.1f, 1.0f, -1.0f, 0.0f, 0.25f}));
    // The expected values fit scaling by 32768 and then truncating: 0.25 gives 8192 and -1.0 gives
    // -32768, while 1.0 gives 32768, which clamps to 32767.
    EXPECT_EQ(i16, (std::vector<std::int16_t>{3276, -3276, 32767, -32768, 0, 8192}));
    // Each I16 sample must equal what the routes' output_sample_i16 makes of the F32 sample. This
    // ties the layer's conversion to the program's own.
    for (std::size_t k = 0; k < f32.size(); ++k) EXPECT_EQ(i16[k], output_sample_i16(f32[k])) << k;
}

TEST(VirtualAudioHost, RecordsEveryFormatAndWritesWavFiles) {
    const testing::TempDir temp("plumora-virtual");
    const fs::path& dir = temp.path();
    auto host = make_host(R"({"devices": [{"name": "F", "default": true, "channels": 1},
        {"name": "I/16", "channels": 1, "format": "I16"}, {"name": "U", "channels": 1, "format": "U16"},
        {"name": null}]})");
    auto f = find(*host, "F")
                 ->build_output_stream({1, 48000}, OutputCallbackF32([](std::span<float> b) {
                                           std::fill(b.begin(), b.end(), 0.75f);
                                       }),
                                       {});
    auto i = find(*host, "I/16")
                 ->build_output_stream({1, 48000}, OutputCallbackI16([](std::span<std::int16_t> b) {
                                           // -32768 is the most negative I16 value and reads as
                                           // exactly -1.0.
                                           std::fill(b.begin(), b.end(), std::int16_t{-32768});
                                       }),
                                       {});
    auto u =
        find(*host, "U")
            ->build_output_stream({1, 48000}, OutputCallbackU16([](std::span<std::uint16_t> b) {
                                      // 0xC000 is 49152, and (49152 - 32768) / 32768 gives 0.5.
                                      std::fill(b.begin(), b.end(), std::uint16_t{0xC000});
                                  }),
                                  {});
    // Two streams on one device add up, like a sound server mixing them.
    auto f2 = find(*host, "F")
                  ->build_output_stream({1, 48000}, OutputCallbackF32([](std::span<float> b) {
                                            std::fill(b.begin(), b.end(), 0.125f);
                                        }),
                                        {});
    for (auto* s : {&f, &i, &u, &f2}) ASSERT_TRUE(s->value()->start().ok());
    host->advance(1000);
    ASSERT_TRUE(host->write_recordings(dir).ok());
    const std::pair<const char*, float> files[] = {
        {"F.wav", 0.875f}, {"I_16.wav", -1.0f}, {"U.wav", 0.5f}};
    for (auto [file, value] : files) {
        auto wav = read_wav_samples(dir / file);
        ASSERT_TRUE(wav.ok()) << wav.error();
        EXPECT_EQ(wav.value().rate, 48000u);
        EXPECT_EQ(wav.value().channels, 1u);
        ASSERT_EQ(wav.value().samples.size(), 1000u);
        EXPECT_EQ(wav.value().samples[999], value) << file;
    }
    // Exactly three files exist, one per named output device, with none for the null name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

TEST(VirtualAudioHost, FailuresReachErrorCallbacksOnceAndSilenceTheStream) {
    auto host = make_host(R"({"devices": [{"name": "Main", "default": true}, {"name": "Route"}]})");
    std::vector<std::string> errors;
    std::size_t calls = 0;
    auto route =
        find(*host, "Route")
            ->build_output_stream(
                {2, 48000}, OutputCallbackF32([&](std::span<float> b) {
                    ++calls;
                    std::fill(b.begin(), b.end(), 1.0f);
                }),
                StreamErrorCallback([&](const StreamError& e) { errors.push_back(e.message); }));
    ASSERT_TRUE(route.value()->start().ok());
    // One 480-frame period means exactly one data callback.
    host->advance(480);
    EXPECT_EQ(calls, 1u);
    host->remove_device("Route", "The device was unplugged.");
    // Removing an already removed device reports nothing more to the stream, so its error callback
    // runs once.
    host->remove_device("Route", "again");
    // After removal the data callback stays silent, but the recording keeps growing with silence:
    // 1440 frames * 2 channels = 2880 samples.
    host->advance(960);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(errors, std::vector<std::string>{"The device was unplugged."});
    EXPECT_EQ(host->devices().value().size(), 1u);
    // A stream on a removed device stays live until its handle is dropped. streams_built still
    // counts it after the drop.
    EXPECT_EQ(host->live_streams("Route"), 1u);
    std::vector<float> rec = host->recording("Route");
    ASSERT_EQ(rec.size(), 1440u * 2);
    // Sample 959 ends the first period, 480 frames * 2 channels, which the stream filled with 1.0.
    // Sample 960 starts the silence.
    EXPECT_EQ(rec[959], 1.0f);
    EXPECT_EQ(rec[960], 0.0f);
    route.value().reset();
    EXPECT_EQ(host->live_streams("Route"), 0u);
    EXPECT_EQ(host->streams_built("Route"), 1u);
}

// Dropping a stream while another thread advances waits for the running
// period, and no callback runs afterwards.
TEST(VirtualAudioHost, DroppingAStreamWhileAdvancingIsSafe) {
    auto host = make_host(R"({"devices": [{"name": "Main", "default": true}]})");
    // The flag is shared by pointer, so the callback can still read it after the test has dropped
    // the stream.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto stream =
        find(*host, "Main")
            ->build_output_stream(
                {2, 48000},
                OutputCallbackF32([alive](std::span<float>) { EXPECT_TRUE(alive->load()); }), {});
    ASSERT_TRUE(stream.value()->start().ok());
    // Five seconds of clock frames at 48000 is 500 periods, run on a separate thread while this
    // thread drops the stream.
    std::thread runner([&] { host->advance(48000 * 5); });
    // The short sleep gives the runner time to be inside a period, so that the drop below has one
    // to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Dropping the stream waits for the running period. The flag is cleared only after that, so
    // any callback running afterwards would fail its EXPECT.
    stream.value().reset();
    alive->store(false);
    runner.join();
    EXPECT_EQ(host->live_streams("Main"), 0u);
}

}  // namespace
}  // namespace plumora
