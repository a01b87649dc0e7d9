/*
 * Checks transcode_to_wav with the FFmpeg decoder. For each source format, the FFmpeg tool encodes
 * a tone and the test compares the written WAV against a 44-byte 16-bit PCM header and against the
 * samples the tool itself decodes. The reported duration must equal the data's frame count divided
 * by the rate. The other tests pin the error text for surround audio, a rate change mid-stream, a
 * file with no audio frames, damaged or missing input, and a destination that cannot be created.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>

#include "media/wav_output.hpp"
#include "media_files.hpp"
#include "platform/ffmpeg/ffmpeg_decoder.hpp"

namespace plumora {
namespace {

using testing::ffmpeg_s16le;
using testing::make_audio_file;
using testing::read_bytes;
using testing::TempDir;

// Little-endian read that starts from the highest-offset byte and shifts each lower one in, so the
// bytes 10 00 00 00 give 16.
std::uint32_t u32_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i]);
    return value;
}

// The low byte comes first: 44 AC gives 0xAC44, which is 44100.
std::uint16_t u16_at(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[offset]) |
                                      static_cast<std::uint8_t>(bytes[offset + 1]) << 8);
}

struct SourceCase {
    const char* file;
    const char* options;
    int channels;
    int rate;
};

// Lets GoogleTest print a case by its file name instead of dumping the struct's bytes.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.file; }

// GoogleTest parameter names must be alphanumeric or underscore, so "mono44.mp3" becomes
// "mono44_mp3".
std::string case_name(const ::testing::TestParamInfo<SourceCase>& param) {
    std::string name = param.param.file;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

class TranscodeSource : public ::testing::TestWithParam<SourceCase> {};

// Every supported container and codec, mono and stereo, at both common rates:
// the WAV holds exactly what the FFmpeg tool decodes, under an exact header.
TEST_P(TranscodeSource, WritesWhatFfmpegDecodes) {
    const SourceCase& c = GetParam();
    TempDir dir;
    const auto source = dir.path() / c.file;
    const auto destination = dir.path() / "out.wav";
    make_audio_file(source, c.channels, c.rate, c.options);
    const std::string expected = ffmpeg_s16le(source);
    ASSERT_GT(expected.size(), 0u);

    // Starting at -1 makes a transcode that never sets the duration fail the later comparison.
    double duration = -1;
    const auto error = transcode_to_wav(open_ffmpeg_decoder, source, destination, duration);
    ASSERT_TRUE(error.ok()) << error.error();

    const std::string wav = read_bytes(destination);
    ASSERT_EQ(wav.size(), 44 + expected.size());
    const auto data_size = static_cast<std::uint32_t>(expected.size());
    const auto align = static_cast<std::uint32_t>(c.channels * 2);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size counts everything after its own 8 bytes: the remaining 36 header bytes plus
    // the data.
    EXPECT_EQ(u32_at(wav, 4), data_size + 36);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    // A 16-byte fmt chunk, format tag 1 for integer PCM, and 16 bits per sample further down.
    EXPECT_EQ(u32_at(wav, 16), 16u);
    EXPECT_EQ(u16_at(wav, 20), 1u);
    EXPECT_EQ(u16_at(wav, 22), c.channels);
    EXPECT_EQ(u32_at(wav, 24), static_cast<std::uint32_t>(c.rate));
    // Byte rate is bytes per frame times frames per second: stereo at 48000 Hz gives 4 * 48000 =
    // 192000.
    EXPECT_EQ(u32_at(wav, 28), align * c.rate);
    EXPECT_EQ(u16_at(wav, 32), align);
    EXPECT_EQ(u16_at(wav, 34), 16u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32_at(wav, 40), data_size);
    // The data must hold whole frames only; a stray partial frame would leave a remainder.
    EXPECT_EQ(data_size % align, 0u);
    EXPECT_TRUE(wav.compare(44, std::string::npos, expected) == 0) << "samples differ";

    const double frames = static_cast<double>(data_size / align);
    EXPECT_DOUBLE_EQ(duration, frames / c.rate);
    // make_audio_file encodes 1.3 s by default, so the decoded length must land within 0.1 s of
    // that.
    EXPECT_NEAR(duration, 1.3, 0.1);
}

// The flac case encoded with 32-bit samples still has to come out as the 16-bit data the header
// check expects, and the video case makes the decoder find audio that is not the first stream.
INSTANTIATE_TEST_SUITE_P(
    Formats, TranscodeSource,
    ::testing::Values(SourceCase{"mono44.mp3", "-c:a libmp3lame -b:a 96k", 1, 44100},
                      SourceCase{"stereo48.mp3", "-c:a libmp3lame -b:a 160k", 2, 48000},
                      SourceCase{"stereo44.m4a", "-c:a aac", 2, 44100},
                      SourceCase{"mono48.m4a", "-c:a aac", 1, 48000},
                      SourceCase{"stereo48.aac", "-c:a aac -f adts", 2, 48000},
                      SourceCase{"mono44.flac", "-c:a flac", 1, 44100},
                      SourceCase{"stereo48.flac", "-c:a flac -sample_fmt s32", 2, 48000},
                      SourceCase{"stereo44.wma", "-c:a wmav2", 2, 44100},
                      SourceCase{"mono48.mp4", "-c:a aac", 1, 48000},
                      // The audio is the second stream, behind a video track.
                      SourceCase{"video44.mp4",
                                 "-f lavfi -i testsrc=size=64x48:rate=10:duration=1.3 -map 1:v "
                                 "-map 0:a -c:v mpeg4 -c:a aac",
                                 2, 44100}),
    case_name);

// A success returns "(no error)" rather than an empty string, so an expected failure that did not
// happen shows up plainly in the mismatch.
std::string transcode_failure(const std::filesystem::path& source,
                              const std::filesystem::path& destination) {
    double duration = 0;
    auto error = transcode_to_wav(open_ffmpeg_decoder, source, destination, duration);
    return error.ok() ? "(no error)" : error.error();
}

TEST(Transcode, RefusesSurroundSound) {
    TempDir dir;
    const auto source = dir.path() / "surround.flac";
    make_audio_file(source, 6, 48000, "-c:a flac");
    EXPECT_EQ(transcode_failure(source, dir.path() / "out.wav"),
              "Could not decode this audio: Choose mono or stereo audio.");
}

TEST(Transcode, RefusesARateChangeMidStream) {
    TempDir dir;
    make_audio_file(dir.path() / "a.mp3", 2, 44100, "-c:a libmp3lame", 0.5);
    make_audio_file(dir.path() / "b.mp3", 2, 48000, "-c:a libmp3lame", 0.5);
    // Two MP3s at 44100 and 48000 Hz are joined byte for byte, so the sample rate changes partway
    // through one stream.
    testing::write_bytes(dir.path() / "ab.mp3",
                         read_bytes(dir.path() / "a.mp3") + read_bytes(dir.path() / "b.mp3"));
    EXPECT_EQ(transcode_failure(dir.path() / "ab.mp3", dir.path() / "out.wav"),
              "Could not decode this audio: The audio format changed while decoding.");
}

TEST(Transcode, RefusesAFileWithoutAudioFrames) {
    TempDir dir;
    const auto source = dir.path() / "empty.flac";
    // With -t 0 the tool writes a valid FLAC container that holds no audio frames.
    testing::run_command("ffmpeg -nostdin -v error -y -f lavfi -i aevalsrc=0:s=44100:d=1 -t 0 " +
                         testing::shell_quote(source.string()));
    EXPECT_EQ(transcode_failure(source, dir.path() / "out.wav"),
              "Could not decode this audio: The file has no audio frames.");
}

TEST(Transcode, ReportsFfmpegErrorsWithTheirCode) {
    TempDir dir;
    // A file cut before its index, and one that holds no audio at all.
    const auto full = dir.path() / "full.m4a";
    make_audio_file(full, 2, 44100, "-c:a aac");
    const std::string bytes = read_bytes(full);
    testing::write_bytes(dir.path() / "cut.m4a", bytes.substr(0, bytes.size() / 2));
    std::string noise(6000, '\0');
    // A fixed seed makes the noise the same on every run, and only the top 8 bits of each state
    // become a byte.
    std::uint32_t state = 12345;
    for (char& ch : noise) {
        state = state * 1103515245u + 12345u;
        ch = static_cast<char>(state >> 24);
    }
    testing::write_bytes(dir.path() / "noise.mp3", noise);

    // The message must be the prefix followed by one line of text containing no newline and no
    // parenthesis.
    const std::regex decode_failure("Could not decode this audio: [^\\n(]+");
    for (const char* name : {"cut.m4a", "noise.mp3", "missing.mp3"}) {
        const std::string text = transcode_failure(dir.path() / name, dir.path() / "out.wav");
        EXPECT_TRUE(std::regex_match(text, decode_failure)) << name << ": " << text;
    }
    EXPECT_EQ(transcode_failure(dir.path() / "missing.mp3", dir.path() / "out.wav"),
              "Could not decode this audio: No such file or directory");
}

TEST(Transcode, ReportsAnUncreatableDestinationAsTheSystemText) {
    TempDir dir;
    const auto source = dir.path() / "a.mp3";
    make_audio_file(source, 1, 44100, "-c:a libmp3lame");
    // An unwritable destination is not a decode failure: the system text comes back with its OS
    // error number and without the decode prefix.
    EXPECT_EQ(transcode_failure(source, dir.path() / "no-such-dir" / "out.wav"),
              "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace plumora
