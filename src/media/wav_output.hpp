#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/files.hpp"
#include "base/result.hpp"
#include "library/fd_writer.hpp"
#include "media/decoder.hpp"

namespace plumora {

inline constexpr std::size_t WAV_HEADER_SIZE = 44;

// The header of a 16-bit PCM WAV file holding data_size bytes of samples.
std::array<std::byte, WAV_HEADER_SIZE> pcm16_wav_header(std::uint16_t channels,
                                                        std::uint32_t sample_rate,
                                                        std::uint32_t data_size);

// Whether data_size more bytes still fit a WAV file that holds total bytes of
// samples: the RIFF size (data + 36) must stay a 32-bit number.
bool wav_data_fits(std::uint32_t total, std::uint64_t data_size);

// The user's text for a failed decode: the fixed prefix and the decoder's
// message.
std::string decode_failure_text(const DecodeError& error);

// A write-only file with the library's buffered writer in front of it. Every
// failure is the operating system's text; after the first, writes do nothing
// and give it again.
class BufferedFile {
  public:
    BufferedFile() = default;
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Creates the file new, or truncates it.
    Status create(const std::filesystem::path& path);
    Status write(std::span<const std::byte> bytes);
    Status flush();
    Status rewind();
    // Closes the file without flushing the buffer.
    Status close();

  private:
    UniqueFd fd_;
    std::optional<FdWriter> writer_;  // writes to fd_, so it is declared after it
};

// Decodes the first audio stream of source into a 16-bit PCM WAV file at
// destination, at the source's own rate and channel count; gives the length
// in seconds through duration. On failure the destination may be left behind
// (closed); the caller removes it.
Status transcode_to_wav(const OpenDecoder& open_decoder, const std::filesystem::path& source,
                        const std::filesystem::path& destination, double& duration);

}  // namespace plumora
