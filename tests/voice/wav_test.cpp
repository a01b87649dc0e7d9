/*
 * Tests the WAV loader end to end by writing hand-built byte images into a temporary directory and
 * opening them. The checks cover the header and chunk checks and their order, the fields of the
 * opened record, and how open errors are reported. They also cover descriptor and mapping
 * lifetime, a file truncated while a voice plays, sample conversion for each supported format, and
 * the waveform peak summary. Each test builds its bytes with the fixture helpers, calls open_wav,
 * and then inspects the returned shared record through read_wav_frame, compute_waveform_peaks or
 * the mixer.
 */
#include "voice/wav.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

#include "support/wav_fixture.hpp"
#include "voice/frame.hpp"
#include "voice/voice.hpp"
#include "voice/wav_internal.hpp"

namespace plumora {
namespace {

using namespace plumora::testing;

const std::string kInvalid = "Invalid WAV file.";
const std::string kUnsupported = "Use a mono or stereo PCM/float WAV.";

// Copies the float's bit pattern into a 32-bit integer with memcpy and appends it through put32,
// so float sample data can be spelled out byte for byte.
std::string float_bits(float f) {
    std::string s;
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(s, u);
    return s;
}

// The size checks pin the exact length, so a trailing newline or space added to either message
// fails here: 17 and 35 characters.
TEST(WavMessages, HaveTheirExactTexts) {
    EXPECT_EQ(invalid_wav_error(), kInvalid);
    EXPECT_EQ(invalid_wav_error().size(), 17u);
    EXPECT_EQ(unsupported_wav_error(), kUnsupported);
    EXPECT_EQ(unsupported_wav_error().size(), 35u);
}

// When error is empty the case must open, and frames is then compared with the record's frame
// count.
struct ValidationCase {
    const char* name;
    std::string bytes;
    std::string error;         // empty: the file opens
    std::uint64_t frames = 0;  // expected when it opens
};

// Some cases pin the order of the checks, not just the outcome. An unsupported fmt is reported
// before a missing data chunk, and the last fmt chunk decides. Frame counts come from whole frames
// only: 7 data bytes in 16-bit stereo (4 bytes per frame) give 1 frame, while 3 bytes give 0 and
// fail like empty data. The extensible tag 0xFFFE opens only with the 40-byte body carrying
// sub-format 1 or 3.
TEST(OpenWav, ValidatesInOrder) {
    const std::string fmt16s = chunk("fmt ", fmt_body(1, 2, 44100, 16));
    const std::string four_frames = pcm16({1, 2, 3, 4, 5, 6, 7, 8});
    const std::vector<ValidationCase> cases = {
        {"11 bytes", std::string("RIFF\0\0\0\0WAV", 11), kInvalid},
        {"12 bytes not RIFF", std::string("RIFX\0\0\0\0WAVE", 12), kInvalid},
        {"12 bytes not WAVE", std::string("RIFF\0\0\0\0WAVF", 12), kInvalid},
        {"12-byte RIFF/WAVE", riff(""), kInvalid},
        {"19-byte RIFF/WAVE", riff(std::string(7, 'x')), kInvalid},
        {"data runs past the end", riff(fmt16s + chunk("data", four_frames, true, 64)), kInvalid},
        {"fmt runs past the end after fmt and data",
         riff(fmt16s + chunk("data", four_frames) + chunk("LIST", "abcd", true, 100)), kInvalid},
        {"no fmt", riff(chunk("data", four_frames)), kInvalid},
        {"fmt shorter than 16",
         riff(chunk("fmt ", fmt_body(1, 2, 44100, 16).substr(0, 14)) + chunk("data", four_frames)),
         kInvalid},
        {"no data", riff(fmt16s), kInvalid},
        {"no data, unsupported format reported first",
         riff(chunk("fmt ", fmt_body(1, 3, 44100, 16))), kUnsupported},
        {"three channels", wav_bytes(1, 3, 44100, 16, std::string(12, '\0')), kUnsupported},
        {"zero channels", wav_bytes(1, 0, 44100, 16, std::string(12, '\0')), kUnsupported},
        {"rate 0", wav_bytes(1, 2, 0, 16, four_frames), kUnsupported},
        {"12-bit PCM", wav_bytes(1, 1, 44100, 12, four_frames), kUnsupported},
        {"float 16", wav_bytes(3, 1, 44100, 16, four_frames), kUnsupported},
        {"float 64", wav_bytes(3, 1, 44100, 64, four_frames), kUnsupported},
        {"tag 2", wav_bytes(2, 1, 44100, 16, four_frames), kUnsupported},
        {"extensible 18-byte fmt",
         riff(chunk("fmt ", fmt_body(0xFFFE, 2, 44100, 16, 18)) + chunk("data", four_frames)),
         kUnsupported},
        {"extensible PCM",
         riff(chunk("fmt ", fmt_body(0xFFFE, 2, 44100, 16, 40, 1)) + chunk("data", four_frames)),
         "", 4},
        {"extensible float",
         riff(chunk("fmt ", fmt_body(0xFFFE, 1, 48000, 32, 40, 3)) +
              chunk("data", float_bits(0.5f))),
         "", 1},
        {"data of 3 bytes in 16-bit stereo", riff(fmt16s + chunk("data", "abc")), kInvalid},
        {"data of 7 bytes in 16-bit stereo", riff(fmt16s + chunk("data", "abcdefg")), "", 1},
        {"empty data", riff(fmt16s + chunk("data", "")), kInvalid},
        {"odd chunk before fmt, with pad",
         riff(chunk("junk", "abc") + fmt16s + chunk("data", four_frames)), "", 4},
        {"chunk after data", riff(fmt16s + chunk("data", four_frames) + chunk("LIST", "INFOtags")),
         "", 4},
        {"7 trailing bytes", riff(fmt16s + chunk("data", four_frames)) + "1234567", "", 4},
        {"1 trailing byte", riff(fmt16s + chunk("data", four_frames)) + "1", "", 4},
        {"missing pad byte at the end", riff(fmt16s + chunk("data", "abcdefg", false)), "", 1},
        {"last fmt wins",
         riff(chunk("fmt ", fmt_body(1, 3, 8000, 16)) + fmt16s + chunk("data", four_frames)), "",
         4},
        {"last fmt wins, unsupported",
         riff(fmt16s + chunk("fmt ", fmt_body(1, 3, 8000, 16)) + chunk("data", four_frames)),
         kUnsupported},
        {"8-bit mono", wav_bytes(1, 1, 8000, 8, "abc"), "", 3},
        {"24-bit stereo", wav_bytes(1, 2, 8000, 24, std::string(12, '\0')), "", 2},
        {"32-bit PCM mono", wav_bytes(1, 1, 8000, 32, std::string(8, '\0')), "", 2},
    };
    // Every case rewrites the same file name in one directory, so SCOPED_TRACE is what tells the
    // cases apart in a failure.
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir.write("case.wav", c.bytes);
        auto wav = open_wav(path);
        if (c.error.empty()) {
            // Streaming the error turns an unexpected rejection into a readable failure instead of
            // a bare false.
            ASSERT_TRUE(wav.has_value()) << wav.error();
            EXPECT_EQ((*wav)->frames, c.frames);
        } else {
            ASSERT_FALSE(wav.has_value());
            EXPECT_EQ(wav.error(), c.error);
        }
    }
}

TEST(OpenWav, FillsTheRecord) {
    TempDir dir;
    // An odd chunk first moves the data offset; the fmt chunk is extensible float.
    std::string data = float_bits(0.25f) + float_bits(-0.5f);
    auto path = dir.write(
        "a.wav", riff(chunk("junk", "abc") + chunk("fmt ", fmt_body(0xFFFE, 2, 22050, 32, 40, 3)) +
                      chunk("data", data)));
    auto wav = open_wav(path);
    ASSERT_TRUE(wav.has_value()) << wav.error();
    const WavFile& w = **wav;
    EXPECT_EQ(w.length, std::filesystem::file_size(path));
    // The expected offset is 12 for RIFF/WAVE, 12 for the junk chunk (8 header, 3 bytes, 1 pad), 8
    // plus 40 for the fmt chunk, and 8 for the data header, which is 80.
    EXPECT_EQ(w.data_offset, 12u + 12u + 8u + 40u + 8u);
    EXPECT_EQ(w.frames, 1u);
    EXPECT_EQ(w.channels, 2u);
    EXPECT_EQ(w.bytes_per_sample, 4u);
    EXPECT_EQ(w.format, 3);
    EXPECT_EQ(w.sample_rate, 22050.0);
    EXPECT_EQ(read_wav_frame(w, 0), (StereoFrame{0.25f, -0.5f}));
}

// Two data chunks are written. The frames and samples must come from the second one: 3 frames,
// then -16384/32768 = -0.5 and 8192/32768 = 0.25.
TEST(OpenWav, TakesFramesFromTheLastDataChunk) {
    TempDir dir;
    auto path = dir.write("two.wav", riff(chunk("fmt ", fmt_body(1, 1, 8000, 16)) +
                                          chunk("data", pcm16({1000, 1000})) +
                                          chunk("data", pcm16({-16384, 8192, 0}))));
    auto wav = open_wav(path);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ((*wav)->frames, 3u);
    EXPECT_EQ(read_wav_frame(**wav, 0).left, -0.5f);
    EXPECT_EQ(read_wav_frame(**wav, 1).left, 0.25f);
}

// Errors read as the system message followed by the errno in parentheses: ENOENT is 2, EISDIR is
// 21 and EACCES is 13 on Linux.
TEST(OpenWav, PassesOperatingSystemErrorsOn) {
    TempDir dir;
    auto missing = open_wav(dir.path() / "missing.wav");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

    auto not_a_file = open_wav(dir.path());
    ASSERT_FALSE(not_a_file.has_value());
    EXPECT_EQ(not_a_file.error(), "Is a directory (os error 21)");

    // Permission bits do not stop root, so the denied case is only checked for other users.
    if (::geteuid() != 0) {  // root reads anything
        auto locked = dir.write("locked.wav", constant_mono16(8000, 4, 0));
        ::chmod(locked.c_str(), 0);
        auto denied = open_wav(locked);
        ASSERT_FALSE(denied.has_value());
        EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
    }
}

TEST(OpenWav, StaysReadableAfterTheFileIsDeletedAndLeavesNothingOpen) {
    TempDir dir;
    auto path = dir.write("gone.wav", constant_mono16(8000, 100, 16384));
    // The count includes the descriptor the iterator itself holds, but both sides of each
    // comparison include it alike.
    auto count_fds = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            ++n;
        }
        return n;
    };
    const std::size_t before = count_fds();
    {
        auto wav = open_wav(path);
        ASSERT_TRUE(wav.has_value());
        WavFileRef shared = *wav;  // a second holder
        std::filesystem::remove(path);
        // Dropping the first holder after removing the file leaves shared as the only thing
        // keeping the sound readable.
        wav.value().reset();
        // Frame 99, the last one, still reads 16384/32768 = 0.5 from the unlinked file.
        EXPECT_EQ(read_wav_frame(*shared, 99).left, 0.5f);
        // The mapping alone holds the data: a loaded sound keeps no descriptor.
        EXPECT_EQ(count_fds(), before);
    }
    EXPECT_EQ(count_fds(), before);
    // Failures close what they opened.
    auto bad = dir.write("bad.wav", riff(chunk("fmt ", fmt_body(1, 3, 8000, 16))));
    // Repeating the failing open means a descriptor leaked per failure would show as a growing
    // count.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(open_wav(bad).has_value());
    }
    EXPECT_EQ(count_fds(), before);
}

// Another program cuts the file short under a playing voice: the lost pages
// read as silence, the file is marked, and the mixer's list drops the voice
// and names its sound.
TEST(OpenWav, AFileCutShortWhilePlayingReadsSilenceAndEndsItsVoice) {
    TempDir dir;
    // The data takes 800000 bytes. Truncating to 8192 keeps frame 100 on a surviving page and
    // drops frame 300000.
    auto path = dir.write("long.wav", constant_mono16(8000, 400000, 16384));  // 800 KB
    auto wav = open_wav(path);
    ASSERT_TRUE(wav.has_value());
    Sound sound;
    sound.id = "long";
    sound.name = "Long one";
    // 50 matches the file's length: 400000 frames at 8000 Hz.
    sound.end = 50.0;
    sound.gain = 1.0f;
    VoiceList voices{make_voice(sound, *wav)};
    // The voice carries the sound's name so the mixer can report which sound was cut short.
    voices[0].name = sound.name;
    ASSERT_EQ(::truncate(path.c_str(), 8192), 0);

    std::vector<StereoFrame> sums(256);
    std::string cut_short;
    bool changed = false;
    EXPECT_EQ(read_wav_frame(**wav, 100).left, 0.5f);     // still there
    EXPECT_EQ(read_wav_frame(**wav, 300000).left, 0.0f);  // gone: zeros, not SIGBUS
    EXPECT_TRUE((*wav)->cut_short.load());
    // One step of 1/8000 per output frame over 256 frames. Because the record is already marked,
    // this pass removes the voice, sets changed and writes the name into cut_short.
    mix_voices(voices, 1.0 / 8000, false, sums.data(), sums.size(), changed, &cut_short);
    EXPECT_TRUE(voices.empty());
    EXPECT_TRUE(changed);
    EXPECT_EQ(cut_short, "Long one");
    // Opened again, the shorter file is the reader's business.
    EXPECT_EQ(open_wav(path).error(), kInvalid);
}

// A bus error anywhere else still ends the process, as it would without the
// guard.
TEST(OpenWavDeathTest, ABusErrorOutsideTheSoundFilesStillKills) {
    TempDir dir;
    auto path = dir.write("a.wav", constant_mono16(8000, 100, 16384));
    ASSERT_TRUE(open_wav(path).has_value());  // the guard is installed
    auto other = dir.write("other.bin", std::string(65536, 'x'));
    // The threadsafe style re-runs the test binary for the child, so the SIGBUS handler state is
    // what open_wav sets up there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int fd = ::open(other.c_str(), O_RDONLY);
            auto* view = static_cast<const volatile char*>(
                ::mmap(nullptr, 65536, PROT_READ, MAP_SHARED, fd, 0));
            (void)::ftruncate(::open(other.c_str(), O_WRONLY), 0);
            std::_Exit(view[40000] == 'x' ? 0 : 2);
        },
        // Killed by the signal, or ended by the sanitizer's own handler that
        // was there before; never the read going on (0) or reading zeros (2).
        [](int status) {
            // Either signal counts as the process being ended by the bus error. Any exit other
            // than 0 or 2 also counts.
            if (WIFSIGNALED(status))
                return WTERMSIG(status) == SIGBUS || WTERMSIG(status) == SIGABRT;
            return WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2;
        },
        "");
}

struct SampleCase {
    const char* name;
    std::uint16_t tag;
    std::uint16_t bits;
    std::string sample;
    float value;
};

// Unsigned 8-bit is centred on 0x80 and divided by 128, so 0xFF gives 127/128. Signed 16, 24 and
// 32-bit divide by 2^15, 2^23 and 2^31. In float, 2147483647/2^31 rounds to 1. Float samples are
// clamped to [-1, 1], and NaN or infinity becomes 0.
TEST(ReadWavFrame, ConvertsEachFormat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<SampleCase> cases = {
        {"u8 0x00", 1, 8, std::string(1, '\0'), -1.0f},
        {"u8 0x80", 1, 8, "\x80", 0.0f},
        {"u8 0xFF", 1, 8, "\xFF", 0.9921875f},
        {"s16 min", 1, 16, pcm16({-32768}), -1.0f},
        {"s16 max", 1, 16, pcm16({32767}), 32767.0f / 32768.0f},
        {"s16 half", 1, 16, pcm16({16384}), 0.5f},
        {"s24 00 00 80", 1, 24, std::string("\x00\x00\x80", 3), -1.0f},
        {"s24 FF FF 7F", 1, 24, "\xFF\xFF\x7F", 0.99999988f},
        {"s24 00 00 40", 1, 24, std::string("\x00\x00\x40", 3), 0.5f},
        {"s32 min", 1, 32, std::string("\x00\x00\x00\x80", 4), -1.0f},
        {"s32 max rounds to 1", 1, 32, "\xFF\xFF\xFF\x7F", 1.0f},
        {"s32 quarter", 1, 32, std::string("\x00\x00\x00\x20", 4), 0.25f},
        {"f32 0.3", 3, 32, float_bits(0.3f), 0.3f},
        {"f32 1.5 clamps", 3, 32, float_bits(1.5f), 1.0f},
        {"f32 -7 clamps", 3, 32, float_bits(-7.0f), -1.0f},
        {"f32 NaN", 3, 32, float_bits(nan), 0.0f},
        {"f32 inf", 3, 32, float_bits(inf), 0.0f},
        {"f32 -inf", 3, 32, float_bits(-inf), 0.0f},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the table itself: a sample string of the wrong width would build a file with a
        // different frame count.
        ASSERT_EQ(c.sample.size(), c.bits / 8u);
        auto wav = open_wav(dir.write("s.wav", wav_bytes(c.tag, 1, 8000, c.bits, c.sample)));
        ASSERT_TRUE(wav.has_value()) << wav.error();
        StereoFrame f = read_wav_frame(**wav, 0);
        EXPECT_EQ(f.left, c.value);
        EXPECT_EQ(f.right, c.value);  // mono duplicates
    }
    // Confirms the literal used for the 24-bit maximum lies within four ULPs of 8388607/8388608.
    EXPECT_FLOAT_EQ(0.99999988f, 8388607.0f / 8388608.0f);
}

// Frames are 6 bytes apart. Little-endian 0x400000 and 0xC00000 read as 0.5 and -0.5, and 0x200000
// and 0xE00000 as 0.25 and -0.25.
TEST(ReadWavFrame, ReadsStereoPairsAtTheirOffsets) {
    TempDir dir;
    auto wav = open_wav(dir.write("st.wav", wav_bytes(1, 2, 8000, 24,
                                                      std::string("\x00\x00\x40\x00\x00\xC0"
                                                                  "\x00\x00\x20\x00\x00\xE0",
                                                                  12))));
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(read_wav_frame(**wav, 0), (StereoFrame{0.5f, -0.5f}));
    EXPECT_EQ(read_wav_frame(**wav, 1), (StereoFrame{0.25f, -0.25f}));
}

// The bucket is ceil(frames/160), and the peak count is ceil(frames/bucket). So 161 frames give
// buckets of 2 and 81 peaks, and 16000 give buckets of 100 and 160 peaks. Samples never exceed
// 96*256, so none clip.
TEST(WaveformPeaks, BucketsAndProbes) {
    TempDir dir;
    struct Case {
        std::size_t frames;
        std::size_t peaks;
    };
    for (Case c : {Case{1, 1}, Case{160, 160}, Case{161, 81}, Case{16000, 160}}) {
        SCOPED_TRACE(c.frames);
        // Frame i holds (i % 97) * 256, so every bucket's peak is known.
        std::vector<int> samples(c.frames);
        for (std::size_t i = 0; i < c.frames; ++i) {
            samples[i] = static_cast<int>(i % 97) * 256;
        }
        auto wav = open_wav(dir.write("p.wav", wav_bytes(1, 1, 8000, 16, pcm16(samples))));
        ASSERT_TRUE(wav.has_value());
        auto peaks = compute_waveform_peaks(**wav);
        ASSERT_EQ(peaks.size(), c.peaks);
        // Recomputes the bucket width so the expected peak is the largest sample inside each
        // bucket's frame range, with the last bucket cut at the frame count.
        const std::size_t bucket = (c.frames + 159) / 160;
        for (std::size_t i = 0; i < peaks.size(); ++i) {
            int best = 0;
            for (std::size_t k = i * bucket; k < std::min((i + 1) * bucket, c.frames); ++k) {
                best = std::max(best, samples[k]);
            }
            EXPECT_EQ(peaks[i], static_cast<float>(best) / 32768.0f) << "peak " << i;
        }
    }
}

TEST(WaveformPeaks, SamplesLongBucketsInSixteenBlocks) {
    // 160 buckets of 1000 frames: stride 63, blocks at 0, 63, ... read 32 frames each.
    // A loud frame at offset 40 of each bucket falls between blocks; one at 63 is read.
    std::vector<int> samples(160000, 0);
    for (std::size_t b = 0; b < 160; ++b) {
        samples[b * 1000 + 40] = 32767;
        // 63*15+31 = 976 is the last frame read in the sixteenth block, which covers 945 to 976.
        samples[b * 1000 + 63 * 15 + 31] = 8192;  // the last frame of the last block
    }
    TempDir dir;
    auto wav = open_wav(dir.write("long.wav", wav_bytes(1, 1, 8000, 16, pcm16(samples))));
    ASSERT_TRUE(wav.has_value());
    auto peaks = compute_waveform_peaks(**wav);
    ASSERT_EQ(peaks.size(), 160u);
    for (float p : peaks) {
        // Only the 8192 frame is seen, so every bucket peaks at 8192/32768 = 0.25, and the 32767
        // at offset 40 is skipped.
        EXPECT_EQ(p, 0.25f);
    }
}

TEST(WaveformTask, GivesPeaksOrTheOpenMessage) {
    TempDir dir;
    // 320 frames give buckets of 2 and 160 peaks. A constant -16384 yields 0.5, so peaks are
    // magnitudes.
    auto ok = compute_waveform_task(dir.write("ok.wav", constant_mono16(8000, 320, -16384)));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, std::vector<float>(160, 0.5f));
    // A 4-byte file fails the header check and surfaces the same message open_wav gives.
    auto bad = compute_waveform_task(dir.write("bad.wav", "RIFF"));
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), kInvalid);
}

}  // namespace
}  // namespace plumora
