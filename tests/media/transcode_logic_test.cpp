/*
 * Unit tests for the pieces under import that write WAV data and word errors: the 16-bit header
 * builder, the 32-bit size limit, the decode failure text, a transcode into a device that refuses
 * writes, and the opener used when no decoder exists.
 */
#include <gtest/gtest.h>

#include "media/decoder.hpp"
#include "media/import.hpp"
#include "media/wav_output.hpp"
#include "support/import_fixture.hpp"
#include "support/status_text.hpp"

namespace plumora {
namespace {

TEST(WavOutput, TheHeaderOfMonoAudio) {
    const auto header = pcm16_wav_header(1, 48000, 0x01020304);
    const std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
    EXPECT_EQ(bytes, std::string("RIFF\x28\x03\x02\x01WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
                                 "\x80\xBB\x00\x00\x00\x77\x01\x00\x02\x00\x10\x00"
                                 "data\x04\x03\x02\x01",
                                 44));
}

TEST(WavOutput, DataMustLeaveRoomForTheRiffSize) {
    // Both pairs meet the same limit: a total of 0xFFFFFFDB bytes fits and one more does not,
    // whether those bytes are already written or new.
    EXPECT_TRUE(wav_data_fits(0, 0xFFFFFFDB));
    EXPECT_FALSE(wav_data_fits(0, 0xFFFFFFDC));
    EXPECT_TRUE(wav_data_fits(0xFFFFFFD0, 0xB));
    EXPECT_FALSE(wav_data_fits(0xFFFFFFD0, 0xC));
    // Sums that would wrap around 32 bits.
    EXPECT_FALSE(wav_data_fits(0xFFFFFFD0, 0x100000000ull));
    EXPECT_FALSE(wav_data_fits(0x80000000u, 0x80000000u));
}

TEST(WavOutput, DecodeFailureTexts) {
    EXPECT_EQ(decode_failure_text({"Choose mono or stereo audio."}),
              "Could not decode this audio: Choose mono or stereo audio.");
    EXPECT_EQ(decode_failure_text({"Invalid data found when processing input"}),
              "Could not decode this audio: Invalid data found when processing input");
    EXPECT_EQ(decode_failure_text({""}),
              "Could not decode this audio: the decoder gave no reason.");
}

// A full disk is the system's fault, told in its words, not the decoder's.
TEST(WavOutput, AWriteFailureWhileDecodingIsTheSystemText) {
    // The opener returns a scripted decoder holding a single 20000-byte block.
    const OpenDecoder open = [](const std::filesystem::path&) -> OpenDecoderResult {
        testing::DecodeScript script;
        script.blocks = {std::string(20000, '\x02')};
        return std::unique_ptr<AudioDecoder>(std::make_unique<testing::ScriptedDecoder>(script));
    };
    double duration = 0;
    // /dev/full fails every write with ENOSPC, and the OS text is returned without the decode
    // prefix.
    EXPECT_EQ(error_of(transcode_to_wav(open, "song.mp3", "/dev/full", duration)),
              "No space left on device (os error 28)");
}

TEST(WavOutput, TheImporterWithoutADecoderRefusesToTranscode) {
    const auto result = no_audio_decoder()("song.mp3");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "No audio decoder is available.");
}

}  // namespace
}  // namespace plumora
