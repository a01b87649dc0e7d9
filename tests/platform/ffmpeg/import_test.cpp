/*
 * Runs the importer with the FFmpeg decoder plugged into the fixture's context, on files the
 * FFmpeg tool encodes during the test. The first test checks that each imported sound file is a
 * 44-byte header followed by exactly the interleaved 16-bit samples the tool decodes, with the
 * duration and end taken from that frame count. The second checks that failed decodes give one
 * error line per source, leave no sound file behind and never commit the library.
 */
#include "media/import.hpp"

#include <gtest/gtest.h>

#include "library/records.hpp"
#include "media_files.hpp"
#include "platform/ffmpeg/ffmpeg_decoder.hpp"
#include "support/import_fixture.hpp"

namespace plumora {
namespace {

// The importer with the real decoder, on files the FFmpeg tool made.
class FfmpegImport : public testing::ImportFixture {
  protected:
    // Only the decoder is swapped into the fixture's context; error_of turns the import result
    // into its error text, so nullopt means every file imported.
    std::optional<std::string> import_real(const std::vector<std::filesystem::path>& paths) {
        ImportContext c = context();
        c.open_decoder = open_ffmpeg_decoder;
        return error_of(import_audio_files(c, paths));
    }
};

TEST_F(FfmpegImport, ImportsTranscodedFilesWithTheirDecodedLength) {
    testing::make_audio_file(source("Song.Mp3"), 2, 44100, "-c:a libmp3lame", 2.0);
    testing::make_audio_file(source("voice.flac"), 1, 48000, "-c:a flac", 0.75);
    ASSERT_EQ(import_real({source("Song.Mp3"), source("voice.flac")}), std::nullopt);
    ASSERT_EQ(library_.sounds.size(), 2u);
    const struct {
        const char* file;
        int block;
        int rate;
    } expected[] = {{"Song.Mp3", 4, 44100}, {"voice.flac", 2, 48000}};
    for (std::size_t i = 0; i < 2; ++i) {
        const Sound& sound = library_.sounds[i];
        const std::string decoded = testing::ffmpeg_s16le(source(expected[i].file));
        EXPECT_EQ(sound_file(sound).substr(44), decoded);
        // block is bytes per frame, 2 bytes per 16-bit sample times the channel count: 176400
        // decoded stereo bytes give 44100 frames, and at 44100 Hz that is 1.0 s.
        const double frames = static_cast<double>(decoded.size() / expected[i].block);
        EXPECT_DOUBLE_EQ(sound.duration, frames / expected[i].rate);
        EXPECT_DOUBLE_EQ(sound.end, sound.duration);
    }
    EXPECT_EQ(library_.sounds[0].name, "Song");
    EXPECT_EQ(library_.sounds[1].name, "voice");
}

TEST_F(FfmpegImport, FailedDecodesLeaveNoFileInSounds) {
    testing::make_audio_file(source("surround.m4a"), 6, 48000, "-c:a aac");
    testing::make_audio_file(source("whole.m4a"), 2, 44100, "-c:a aac");
    const std::string whole = testing::read_bytes(source("whole.m4a"));
    // Keeping two thirds of the bytes truncates the container, and text.mp3 is plain text behind
    // an audio extension.
    testing::write_bytes(source("cut.m4a"), whole.substr(0, whole.size() * 2 / 3));
    testing::write_bytes(source("text.mp3"), std::string(3000, 'x'));

    const auto result =
        import_real({source("surround.m4a"), source("cut.m4a"), source("text.mp3")});
    ASSERT_TRUE(result);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each newline ends one line and the remainder after the last newline is pushed separately, so
    // "a\nb\nc" yields three entries.
    for (std::size_t end; (end = result->find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(result->substr(start, end - start));
    }
    lines.push_back(result->substr(start));
    ASSERT_EQ(lines.size(), 3u) << *result;
    EXPECT_EQ(lines[0], source("surround.m4a").string() +
                            ": Could not decode this audio: Choose mono or stereo audio.");
    // Only the surround message is fixed; for the truncated and text files just the
    // path-and-prefix start is checked, since rfind from position 0 can match only at the
    // beginning.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(lines[i].rfind((i == 1 ? source("cut.m4a") : source("text.mp3")).string() +
                                     ": Could not decode this audio: ",
                                 0),
                  0u)
            << lines[i];
    }
    EXPECT_TRUE(sound_files().empty());
    EXPECT_EQ(commit_calls_, 0);
}

}  // namespace
}  // namespace plumora
