#pragma once

#include <filesystem>

#include "media/decoder.hpp"

namespace plumora {

// Opens the first audio stream of a local file with libavformat and decodes it
// with libavcodec; libswresample turns every frame into interleaved signed
// 16-bit samples at the stream's own rate and channel count. Failures carry
// FFmpeg's error text and its error code.
OpenDecoderResult open_ffmpeg_decoder(const std::filesystem::path& source);

}  // namespace plumora
