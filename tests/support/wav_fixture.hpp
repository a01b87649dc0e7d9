#pragma once

// Small WAV files built byte by byte, written to a private temporary folder.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace plumora::testing {

inline void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

inline void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// A chunk with its header; the pad byte after an odd body is added unless `pad` is false.
inline std::string chunk(const std::string& id, const std::string& body, bool pad = true,
                         std::int64_t declared = -1) {
    std::string s = id;
    put32(s, static_cast<std::uint32_t>(declared >= 0 ? declared
                                                      : static_cast<std::int64_t>(body.size())));
    s += body;
    if (pad && body.size() % 2 == 1) {
        s += '\0';
    }
    return s;
}

// A fmt body of `size` bytes (16, 18 or 40); an extensible one carries `sub` at offset 24.
inline std::string fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                            std::uint16_t bits, std::size_t size = 16, std::uint16_t sub = 0) {
    std::string s;
    put16(s, tag);
    put16(s, channels);
    put32(s, rate);
    put32(s, rate * channels * (bits / 8));
    put16(s, static_cast<std::uint16_t>(channels * (bits / 8)));
    put16(s, bits);
    if (size >= 18) {
        put16(s, static_cast<std::uint16_t>(size - 18));
    }
    if (size >= 40) {
        put16(s, bits);  // valid bits
        put32(s, 3);     // channel mask
        put16(s, sub);
        s += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    s.resize(size, '\0');
    return s;
}

inline std::string riff(const std::string& chunks) {
    return "RIFF" + std::string("\0\0\0\0", 4) + "WAVE" + chunks;
}

// The canonical 44-byte header of a file of `data_size` bytes of samples,
// with the true RIFF and data sizes, as other programs read it.
inline std::string wav_header(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                              std::uint16_t bits, std::uint32_t data_size) {
    std::string s = "RIFF";
    put32(s, data_size + 36);
    s += "WAVE" + chunk("fmt ", fmt_body(tag, channels, rate, bits)) + "data";
    put32(s, data_size);
    return s;
}

inline std::string wav_bytes(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                             std::uint16_t bits, const std::string& data) {
    return riff(chunk("fmt ", fmt_body(tag, channels, rate, bits)) + chunk("data", data));
}

// 16-bit PCM data from samples in [-32768, 32767].
inline std::string pcm16(const std::vector<int>& samples) {
    std::string s;
    for (int v : samples) {
        put16(s, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    }
    return s;
}

// A 16-bit mono file whose every sample holds `value`.
inline std::string constant_mono16(std::uint32_t rate, std::size_t frames, int value) {
    return wav_bytes(1, 1, rate, 16, pcm16(std::vector<int>(frames, value)));
}

inline std::string f32_bits(float f) {
    std::uint32_t u;
    static_assert(sizeof u == sizeof f);
    __builtin_memcpy(&u, &f, 4);
    std::string s;
    put32(s, u);
    return s;
}

// A 32-bit float stereo file of `frames` frames, every one (left, right).
inline std::string constant_stereo_f32(std::uint32_t rate, std::size_t frames, float left,
                                       float right) {
    std::string data;
    for (std::size_t i = 0; i < frames; ++i) {
        data += f32_bits(left);
        data += f32_bits(right);
    }
    return wav_bytes(3, 2, rate, 32, data);
}

}  // namespace plumora::testing
