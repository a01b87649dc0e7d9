#pragma once

// The virtual audio device layer: devices that exist only in memory, for the
// tests and the test driver. Whole-system output is exact and repeatable:
// nothing runs until the test advances time, and then every running stream is
// called in a fixed order, in lock-step.
//
// Devices come from a small JSON file (or text):
//
//   {"devices": [
//     {"name": "Speakers", "default": true, "rate": 48000, "channels": 2, "format": "F32"},
//     {"name": "CABLE Input", "rate": 44100, "channels": 1, "format": "I16"},
//     {"name": "Headset Mic", "output": false, "input": true, "rate": 16000,
//      "channels": 1, "format": "I16", "wav": "voice.wav", "loop": true},
//     {"name": null, "output": true}
//   ],
//   "list_error": "text"}
//
//   name      text, or null for a device whose name cannot be read (required)
//   output    bool, default true;  input: bool, default false
//   default   bool, default false: the default output device (the first
//             output device that has it; none has it: no default output)
//   rate, channels, format   the default configuration, on both sides
//             (defaults 48000, 2, "F32"; format is one of "I8" ... "F64")
//   wav       what an input device captures: a mono or stereo WAV file,
//             relative to the JSON file's folder, read as the program reads
//             its sounds (voice/wav.hpp: PCM 8/16/24/32 bit or 32-bit float,
//             floats clamped to [-1, 1]); its channels are mapped onto the
//             device's (the last one repeats), its rate is not converted;
//             after its end the device captures silence, or starts again
//             with "loop": true. No wav: silence. Integer input streams get
//             the samples as the routes write them (routing/route_streams.hpp:
//             clamped, truncated toward zero).
//   own_output  bool, default false: an input that records what the program
//             plays (as the program's own cable does on a sound server)
//   config_error, build_error, start_error   texts with which reading the
//             default configuration, building a stream, or starting one
//             fails, to test the callers' failure paths
//   list_error (top level)   text with which listing devices fails
//
// Time (advance): the clock is the rate of the default output device at
// creation (48000 when there is none). advance(frames) runs that many clock
// frames in periods of 10 ms of the clock (480 frames at 48000; the last
// period may be shorter). The test driver's {"advance": FRAMES} is one call.
// In each period every started stream is called once, with the frames of
// its own rate that fall into the period (floor(t * rate / clock) counted from
// the layer's creation, so streams of any rate stay exactly in step):
// first every input stream, then every output stream on the default output
// device, then every other output stream, each group in the order the streams
// were built. The callbacks run on the thread that calls advance, one at a
// time; no other thread of the layer exists.
//
// Recording: every output device records what it plays, as interleaved f32
// samples with its own channel count: the sum of its started streams'
// buffers, silence where none runs (I16 samples read as v / 32768, U16 as
// (v - 32768) / 32768). write_recordings writes one 32-bit float WAV file per
// named output device, with the media module's writer.
//
// Failures: fail_device and remove_device call the error callback of every
// started stream on a device (once) and stop calling its data callback.
//
// Streams must be dropped on a thread that is not running a callback of this
// layer (dropping waits for the running period).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_device/device_layer.hpp"
#include "base/result.hpp"

namespace plumora {

struct VirtualDeviceSpec {
    std::optional<std::string> name;
    bool output = true;
    bool input = false;
    bool is_default = false;
    DeviceConfig config;
    std::filesystem::path wav;
    bool loop = false;
    bool own_output = false;
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
};

struct VirtualHostSpec {
    std::vector<VirtualDeviceSpec> devices;
    std::optional<std::string> list_error;
};

// Reads the JSON form above; relative wav paths are resolved against `base`.
// Failures name the member at fault.
Result<VirtualHostSpec> parse_virtual_host_spec(const std::string& json_text,
                                                const std::filesystem::path& base = {});
Result<VirtualHostSpec> read_virtual_host_spec(const std::filesystem::path& file);

// The devices the test driver uses without a device file: one output
// "Speakers", the default, 48000 Hz, two channels, F32, and no input.
VirtualHostSpec default_virtual_host_spec();

class VirtualAudioHost final : public AudioHost {
  public:
    // Fails when an input device's WAV file cannot be read.
    static Result<std::shared_ptr<VirtualAudioHost>> create(VirtualHostSpec spec);
    ~VirtualAudioHost() override;

    // AudioHost
    Result<std::vector<AudioDevicePtr>> devices() override;
    AudioDevicePtr default_output_device() override;

    // Runs every started stream for `frames` frames of the clock.
    void advance(std::uint64_t frames);
    // Clock frames advanced since creation, and the clock's rate.
    std::uint64_t clock_frames() const;
    std::uint32_t clock_rate() const;

    // What the output device of that name has played so far (interleaved);
    // empty for an unknown name.
    std::vector<float> recording(const std::string& name) const;
    // Writes "<name>.wav" for every named output device into `dir` ('/' in a
    // name becomes '_').
    Status write_recordings(const std::filesystem::path& dir) const;

    // Streams on the named device: built and not dropped yet, started among
    // them, and built in all since creation.
    std::size_t live_streams(const std::string& name) const;
    std::size_t started_streams(const std::string& name) const;
    std::size_t streams_built(const std::string& name) const;

    // Reports `message` to every started stream on the device, which then
    // stays silent. remove_device also takes the device out of the list (and
    // out of the default).
    void fail_device(const std::string& name, const std::string& message);
    void remove_device(const std::string& name, const std::string& message);
    // Makes the named output device the default (none: no default output).
    void set_default_output(const std::optional<std::string>& name);

    struct State;

  private:
    explicit VirtualAudioHost(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Writes interleaved f32 samples as a 32-bit float WAV file; a failure is
// "<path>: " and the system's text.
Status write_float_wav(const std::filesystem::path& path, std::uint32_t rate,
                       std::uint16_t channels, const std::vector<float>& samples);

// Reads a mono or stereo WAV file with open_wav as interleaved f32 samples;
// gives (rate, channels, samples). A failure is "<path>: " and open_wav's text.
struct WavSamples {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> samples;
};
Result<WavSamples> read_wav_samples(const std::filesystem::path& path);

}  // namespace plumora
