#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "voice/frame.hpp"

namespace plumora {

// An opened, validated WAV file over a read-only mapping of the whole file
// (no descriptor is kept: the mapping holds the data). Immutable once built;
// shared through WavFileRef by every voice and queue track made from one
// opening. The last holder unmaps the view. The mapping stays readable when
// the file is deleted meanwhile; when the file is cut short, the lost pages
// read as zeros and `cut_short` is set (see wav_guard.hpp).
struct WavFile {
    const std::uint8_t* view = nullptr;
    std::uint64_t length = 0;
    std::uint64_t data_offset = 0;
    std::uint64_t frames = 0;
    std::uint64_t channels = 0;
    std::uint64_t bytes_per_sample = 0;
    std::uint16_t format = 0;
    double sample_rate = 0.0;
    mutable std::atomic<bool> cut_short{false};
    bool guarded = false;

    WavFile() = default;
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;
    ~WavFile();
};

using WavFileRef = std::shared_ptr<const WavFile>;

// "Invalid WAV file."
std::string invalid_wav_error();
// "Use a mono or stereo PCM/float WAV."
std::string unsupported_wav_error();

// Opens and validates a WAV file; the failure text is one of the two above
// or one of open_regular_file (base/files.hpp): it never waits on the file.
// A failure leaves nothing open or mapped.
Result<WavFileRef> open_wav(const std::filesystem::path& path);

// Frame k (k < frames) as a stereo pair in [-1, 1]; a mono frame is duplicated.
// Allocation-free; safe on the audio thread. Inline: voices call it twice per
// output frame.
inline StereoFrame read_wav_frame(const WavFile& wav, std::uint64_t k);

// open_wav, then the peaks; the file is released before returning.
Result<std::vector<float>> compute_waveform_task(const std::filesystem::path& path);

namespace wav_detail {

inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One sample converted in single precision. Integer samples always land in
// [-1, 1] (the largest 32-bit value rounds to exactly 1), so only floats need
// the finite check and the clamp.
[[gnu::always_inline]] inline float read_sample(std::uint16_t format, std::uint64_t bytes,
                                                const std::uint8_t* p) {
    switch (bytes) {
        case 1:
            return static_cast<float>(static_cast<int>(p[0]) - 128) * 0.0078125f;
        case 2: {
            auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
            return static_cast<float>(v) * (1.0f / 32768.0f);
        }
        case 3: {
            std::uint32_t u = (static_cast<std::uint32_t>(p[0]) << 8) |
                              (static_cast<std::uint32_t>(p[1]) << 16) |
                              (static_cast<std::uint32_t>(p[2]) << 24);
            return static_cast<float>(static_cast<std::int32_t>(u)) * (1.0f / 2147483648.0f);
        }
        default:
            break;
    }
    const std::uint32_t bits = le32(p);
    if (format != 3) {
        return static_cast<float>(static_cast<std::int32_t>(bits)) * (1.0f / 2147483648.0f);
    }
    float v;
    __builtin_memcpy(&v, &bits, sizeof v);
    if (v >= -1.0f && v <= 1.0f) {
        return v;
    }
    if (!__builtin_isfinite(v)) {
        return 0.0f;
    }
    return v < 0.0f ? -1.0f : 1.0f;
}

}  // namespace wav_detail

[[gnu::always_inline]] inline StereoFrame read_wav_frame(const WavFile& wav, std::uint64_t k) {
    const std::uint64_t bytes = wav.bytes_per_sample;
    const std::uint8_t* p = wav.view + wav.data_offset + k * wav.channels * bytes;
    const float left = wav_detail::read_sample(wav.format, bytes, p);
    if (wav.channels == 2) {
        return {left, wav_detail::read_sample(wav.format, bytes, p + bytes)};
    }
    return {left, left};
}

}  // namespace plumora
