#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "base/result.hpp"

namespace plumora {

// A failure while decoding: the decoder's (or our own) message, as the user
// sees it after "Could not decode this audio: ".
struct DecodeError {
    std::string message;
};

// Channel count and frame rate of decoded samples, as the decoder reports them
// (not yet checked: a decoder may report 6 channels or a rate of 0).
struct PcmFormat {
    int channels = 0;
    int sample_rate = 0;

    bool operator==(const PcmFormat&) const = default;
};

// One buffer of decoded samples: interleaved signed 16-bit little-endian, in
// the format it was decoded in. The bytes stay valid until the next read.
struct DecodedBlock {
    PcmFormat format;
    std::span<const std::byte> samples;
};

struct EndOfStream {};

using DecodeStep = std::variant<DecodedBlock, EndOfStream, DecodeError>;

// A decoder of the first audio stream of one opened source file.
class AudioDecoder {
  public:
    virtual ~AudioDecoder() = default;

    // The format decoding starts in.
    virtual PcmFormat format() const = 0;

    // The next decoded buffer, the end of the stream (after the decoder has
    // been drained), or a failure.
    virtual DecodeStep read() = 0;
};

using OpenDecoderResult = Result<std::unique_ptr<AudioDecoder>, DecodeError>;

// Opens a source file for decoding. The import logic is written against this
// function so that it needs no media library of its own.
using OpenDecoder = std::function<OpenDecoderResult(const std::filesystem::path& source)>;

}  // namespace plumora
