#include "voice/wav.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "voice/wav_guard.hpp"
#include "voice/wav_internal.hpp"

namespace plumora {

std::string invalid_wav_error() { return "Invalid WAV file."; }

std::string unsupported_wav_error() { return "Use a mono or stereo PCM/float WAV."; }

WavFile::~WavFile() {
    if (guarded) release_wav_mapping(view);
    if (view != nullptr) ::munmap(const_cast<std::uint8_t*>(view), length);
}

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

using wav_detail::le32;

// A whole file mapped read-only, unmapped when it goes unless released.
struct MappedFile {
    const std::uint8_t* view = nullptr;
    std::uint64_t length = 0;

    MappedFile(const std::uint8_t* v, std::uint64_t len) : view(v), length(len) {}
    MappedFile(MappedFile&& other) noexcept
        : view(std::exchange(other.view, nullptr)), length(std::exchange(other.length, 0)) {}
    MappedFile& operator=(MappedFile&&) = delete;
    ~MappedFile() {
        if (view != nullptr) ::munmap(const_cast<std::uint8_t*>(view), length);
    }
};

// Opens the file read-only and maps all of it.
Result<MappedFile> map_wav_file(const std::filesystem::path& path) {
    using R = Result<MappedFile>;
    Result<RegularFile> file = open_regular_file(path);
    if (!file) return R::failure(file.error());
    if (file->size < 12) return R::failure(invalid_wav_error());
    // Read-only: the mapping never lets this process change the file, but
    // nothing stops another writer; a file cut short under a live mapping is
    // caught by the guard (wav_guard.hpp). The descriptor closes on return:
    // the mapping keeps the file's data, and a descriptor per loaded sound
    // would only run the process out of descriptors.
    void* view = ::mmap(nullptr, file->size, PROT_READ, MAP_SHARED, file->fd.get(), 0);
    if (view == MAP_FAILED) return R::failure(os_error_message(errno));
    return MappedFile(static_cast<const std::uint8_t*>(view), file->size);
}

// Where a chunk's body lies in the file.
struct Chunk {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The "fmt " and "data" chunks after the RIFF header (the last of each);
// nothing when a chunk runs past the end of the file.
struct Chunks {
    std::optional<Chunk> fmt;
    std::optional<Chunk> data;
};
std::optional<Chunks> find_chunks(const std::uint8_t* v, std::uint64_t len) {
    Chunks found;
    std::uint64_t header = 12;
    while (header + 8 <= len) {
        const std::uint64_t size = le32(v + header + 4);
        const std::uint64_t body = header + 8;
        if (body + size > len) return std::nullopt;
        if (std::memcmp(v + header, "data", 4) == 0) {
            found.data = Chunk{body, size};
        } else if (std::memcmp(v + header, "fmt ", 4) == 0) {
            found.fmt = Chunk{body, size};
        }
        header = body + size + (size & 1);
    }
    return found;
}

// What the "fmt " chunk says, with an extensible format's real tag.
struct WavFormat {
    std::uint16_t tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;

    // Mono or stereo, at a rate, as 32-bit float or 8-, 16-, 24- or 32-bit PCM.
    bool playable() const {
        const bool encoding_ok =
            (tag == 3 && bits == 32) ||
            (tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32));
        return (channels == 1 || channels == 2) && rate != 0 && encoding_ok;
    }
};
WavFormat read_format(const std::uint8_t* fmt, std::uint64_t size) {
    WavFormat format{le16(fmt), le16(fmt + 2), le32(fmt + 4), le16(fmt + 14)};
    if (size >= 40 && format.tag == 0xFFFE) format.tag = le16(fmt + 24);
    return format;
}

}  // namespace

Result<WavFileRef> open_wav(const std::filesystem::path& path) {
    using R = Result<WavFileRef>;
    auto mapped = map_wav_file(path);
    if (!mapped) return R::failure(mapped.error());
    // From here every failure path lets `map` go, which unmaps it.
    MappedFile map = std::move(mapped).value();
    const std::uint8_t* v = map.view;
    const std::uint64_t len = map.length;

    if (len < 20 || std::memcmp(v, "RIFF", 4) != 0 || std::memcmp(v + 8, "WAVE", 4) != 0)
        return R::failure(invalid_wav_error());
    const std::optional<Chunks> chunks = find_chunks(v, len);
    if (!chunks || !chunks->fmt || chunks->fmt->size < 16) return R::failure(invalid_wav_error());
    // The format is judged before the data, so a file in a format the player
    // cannot read says so even without a data chunk.
    const WavFormat format = read_format(v + chunks->fmt->offset, chunks->fmt->size);
    if (!format.playable()) return R::failure(unsupported_wav_error());
    const std::uint64_t block = static_cast<std::uint64_t>(format.bits / 8) * format.channels;
    if (!chunks->data || chunks->data->size < block) return R::failure(invalid_wav_error());

    auto wav = std::make_shared<WavFile>();
    wav->view = std::exchange(map.view, nullptr);
    wav->length = std::exchange(map.length, 0);
    wav->data_offset = chunks->data->offset;
    wav->frames = chunks->data->size / block;
    wav->channels = format.channels;
    wav->bytes_per_sample = format.bits / 8;
    wav->format = format.tag;
    wav->sample_rate = static_cast<double>(format.rate);
    wav->guarded = guard_wav_mapping(wav->view, wav->length, &wav->cut_short);
    return WavFileRef(std::move(wav));
}

std::vector<float> compute_waveform_peaks(const WavFile& wav) {
    std::vector<float> peaks;
    const std::uint64_t frames = wav.frames;
    if (frames == 0) {
        return peaks;
    }
    const std::uint64_t bucket = (frames + 159) / 160;
    const std::uint64_t count = (frames + bucket - 1) / bucket;
    peaks.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t first = i * bucket;
        const std::uint64_t last = std::min((i + 1) * bucket, frames);
        const std::uint64_t n = last - first;
        const std::uint64_t stride = std::max<std::uint64_t>((n + 15) / 16, 32);
        float peak = 0.0f;
        for (std::uint64_t block = first; block < last; block += stride) {
            const std::uint64_t block_end = std::min(block + 32, last);
            for (std::uint64_t k = block; k < block_end; ++k) {
                StereoFrame f = read_wav_frame(wav, k);
                peak = std::max({peak, std::fabs(f.left), std::fabs(f.right)});
            }
        }
        peaks.push_back(peak);
    }
    return peaks;
}

Result<std::vector<float>> compute_waveform_task(const std::filesystem::path& path) {
    auto wav = open_wav(path);
    if (!wav) {
        return Result<std::vector<float>>::failure(wav.error());
    }
    std::vector<float> peaks = compute_waveform_peaks(**wav);
    wav.value().reset();
    return peaks;
}

}  // namespace plumora
