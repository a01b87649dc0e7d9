/*
 * Drives the import commands on the core fixture. choose_files_command takes its options and its
 * result from FakeShell. Each file that imports commits on its own, which saves library.json and
 * emits one `library` event. Failures are reported by path and message: as the command's reply for
 * picked files, and as an `audio-error` event for dropped ones. Non-WAV input goes through
 * state.open_decoder, which a test swaps for a scripted decoder. Dropped files can be imported on
 * their own thread, which wait_for_dropped_imports lets finish.
 */
#include "core/import_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/json_text.hpp"
#include "core/commands.hpp"
#include "core/import_commands_internal.hpp"
#include "core/shell.hpp"
#include "core/text.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"
#include "media/decoder.hpp"
#include "support/core_fixture.hpp"
#include "support/import_fixture.hpp"
#include "support/status_text.hpp"

namespace plumora {
namespace {

using testing::pcm_wav;
using testing::write_bytes;

// The picker and dropped files on the real core: the commit sequence writes
// library.json and emits `library` once per imported file.
class ImportCommands : public testing::CoreTest {
  protected:
    // Writes the bytes under the data directory and returns the path.
    std::filesystem::path file(const std::string& name, const std::string& bytes) {
        const auto path = data_dir / name;
        write_bytes(path, bytes);
        return path;
    }
    // 4410 × 4 bytes of stereo data at 44100 Hz gives a 0.1 s sound, the duration checked below.
    std::string good_wav() const { return pcm_wav(2, 44100, std::string(4410 * 4, '\x05')); }
};

TEST_F(ImportCommands, ThePickerOffersAudioFilesAndCancellingImportsNothing) {
    shell.answer_pick(FilePick(std::nullopt));
    EXPECT_EQ(choose_files_command(app), CommandReply::null());
    const auto options = shell.picker_options();
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].title, "");
    EXPECT_EQ(options[0].filter_name, "Audio files");
    EXPECT_EQ(options[0].extensions,
              (std::vector<std::string>{"wav", "mp3", "m4a", "aac", "flac", "wma", "mp4"}));
    EXPECT_EQ(library_events(), 0u);
    EXPECT_TRUE(live().sounds.empty());
}

TEST_F(ImportCommands, PickedFilesAreImportedAndTheFailuresAnswered) {
    const auto a = file("a.wav", good_wav());
    // An upper-case extension is still taken as WAV.
    const auto b = file("b.WAV", good_wav());
    const auto c = file("c.wav", "not a wave file at all");
    shell.answer_pick(FilePick(std::vector<std::filesystem::path>{a, b, c}));
    // The reply carries only the failed file's "path: message". The two good files become sounds
    // named by their stems, with one event each.
    EXPECT_EQ(choose_files_command(app), CommandReply::message(c.string() + ": Invalid WAV file."));
    const Library library = live();
    ASSERT_EQ(library.sounds.size(), 2u);
    EXPECT_EQ(library.sounds[0].name, "a");
    EXPECT_EQ(library.sounds[1].name, "b");
    EXPECT_DOUBLE_EQ(library.sounds[1].duration, 0.1);
    EXPECT_EQ(library_events(), 2u);
    EXPECT_EQ(saved(), library_json_text(library));
}

TEST_F(ImportCommands, APickThatCannotBeMadeLocalIsAnsweredAsIs) {
    shell.answer_pick(FilePick::failure("URL is not a file path"));
    EXPECT_EQ(choose_files_command(app), CommandReply::message("URL is not a file path"));
    EXPECT_EQ(library_events(), 0u);
}

TEST_F(ImportCommands, TranscodingUsesTheCoresDecoder) {
    // The scripted decoder yields 1 channel at 8000 Hz and one 1600-byte block. The empty song.mp3
    // still gets 0.1 s, so the duration comes from the decoder.
    state.open_decoder = ([](const std::filesystem::path&) -> OpenDecoderResult {
        testing::DecodeScript script;
        script.format = {1, 8000};
        script.blocks = {std::string(1600, '\x01')};
        return std::unique_ptr<AudioDecoder>(std::make_unique<testing::ScriptedDecoder>(script));
    });
    const auto song = file("song.mp3", "");
    EXPECT_EQ(error_of(import_audio_files(app, {song})), std::nullopt);
    ASSERT_EQ(live().sounds.size(), 1u);
    EXPECT_DOUBLE_EQ(live().sounds[0].duration, 0.1);
}

// A dropped text file is refused with its path and the list of accepted formats, sent json-quoted
// as `audio-error` to "all".
TEST_F(ImportCommands, ADroppedTextFileSendsItsLineAsAnAudioError) {
    const auto notes = file("notes.txt", "hello");
    import_dropped_files(app, {notes});
    const auto errors = shell.events_named("audio-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].to, "all");
    EXPECT_EQ(errors[0].payload,
              json_quote(notes.string() + ": Choose WAV, MP3, M4A, AAC, FLAC, WMA or MP4 audio."));
    EXPECT_TRUE(live().sounds.empty());
    EXPECT_EQ(library_events(), 0u);
}

TEST_F(ImportCommands, ADropImportsOnAThreadOfItsOwn) {
    start_dropped_files_import(app, {file("drop.wav", good_wav())});
    // The import's thread is done with the state before the test lets it go.
    wait_for_dropped_imports(app);
    ASSERT_EQ(library_events(), 1u);
    EXPECT_EQ(live().sounds.at(0).name, "drop");
    EXPECT_TRUE(shell.events_named("audio-error").empty());
}

}  // namespace
}  // namespace plumora
