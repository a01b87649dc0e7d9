#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/expected.hpp"
#include "audio/frame.hpp"

namespace plumora {

// An opened, validated WAV file over a read-only mapping of the whole file.
// Immutable once built; shared through WavFileRef by every voice and queue
// track made from one opening. The last holder unmaps the view and closes the
// file, on whatever thread lets go (the audio callback thread included). The
// mapping stays readable when the file is deleted meanwhile.
struct WavFile {
    const std::uint8_t* view = nullptr;
    std::uint64_t length = 0;
    int file = -1;
    std::uint64_t data_offset = 0;
    std::uint64_t frames = 0;
    std::uint64_t channels = 0;
    std::uint64_t bytes_per_sample = 0;
    std::uint16_t format = 0;
    double sample_rate = 0.0;

    WavFile() = default;
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;
    ~WavFile();
};

using WavFileRef = std::shared_ptr<const WavFile>;

// A whole file mapped read-only; unmaps and closes on destruction unless released.
struct MappedFile {
    const std::uint8_t* view = nullptr;
    std::uint64_t length = 0;
    int file = -1;

    MappedFile() = default;
    MappedFile(const std::uint8_t* v, std::uint64_t len, int fd) : view(v), length(len), file(fd) {}
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();
};

// Opens the file read-only and maps all of it; used only by open_wav.
Expected<MappedFile> map_wav_file(const std::filesystem::path& path);

// "Invalid WAV file."
std::string invalid_wav_error();
// "Use a mono or stereo PCM/float WAV."
std::string unsupported_wav_error();

// Opens and validates a WAV file; the failure text is one of the two above or
// the operating system's text. A failure leaves nothing open or mapped.
Expected<WavFileRef> open_wav(const std::filesystem::path& path);

// Frame k (k < frames) as a stereo pair in [-1, 1]; a mono frame is duplicated.
// Allocation-free; safe on the audio thread.
StereoFrame read_wav_frame(const WavFile& wav, std::uint64_t k);

// At most 160 peaks in time order, for the sound editor's waveform.
std::vector<float> compute_waveform_peaks(const WavFile& wav);

// open_wav, then the peaks; the file is released before returning.
Expected<std::vector<float>> compute_waveform_task(const std::filesystem::path& path);

}  // namespace plumora
