/*
 * Tests importing a list of audio files into the library through ImportFixture, which supplies
 * source paths, a scripted decoder, a commit hook and counters. Each test calls import and checks
 * its one optional result. It is nullopt when every file succeeds; otherwise it holds one "path:
 * message" line per failed file, joined by newlines in input order. WAV files are copied as they
 * are, other accepted extensions are decoded into 16-bit WAV, and anything else is refused before
 * any decode. A success adds a Sound to library_ and a file named after its id to the sounds
 * folder; a failure leaves neither.
 */
#include "media/import.hpp"

#include <gtest/gtest.h>

#include <set>

#include "library/records.hpp"
#include "media/decoder.hpp"
#include "support/import_fixture.hpp"

namespace plumora {
namespace {

using testing::DecodeScript;
using testing::pcm_wav;
using testing::read_bytes;
using testing::write_bytes;

using Import = testing::ImportFixture;

// Every decode failure line has this text after the path and ": ", followed by the decoder's
// reason or a fixed sentence.
const std::string PREFIX = "Could not decode this audio: ";
// The refusal text for extensions that are not imported; a separate test checks that it names
// every accepted extension in upper case.
const std::string UNSUPPORTED(UNSUPPORTED_AUDIO_MESSAGE);

// Hyphenated lower-case version-4 UUID text with the RFC 4122 variant.
bool is_v4_uuid_text(const std::string& id) {
    // The checks go by position: 36 characters, hyphens exactly at 8, 13, 18 and 23, and
    // lower-case hex everywhere else, so upper-case hex fails.
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        if (hyphen != (c == '-')) return false;
        if (!hyphen && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // Position 14 is the version digit and position 19 the variant digit, which must be one of 8,
    // 9, a or b.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// Interleaved samples whose bytes all differ from their neighbours.
std::string ramp(std::size_t bytes) {
    std::string data(bytes, '\0');
    // Byte i is (7i + 1) mod 256. Because 7 is odd, any 256 consecutive bytes are distinct, so a
    // dropped, shifted or reordered byte changes the data.
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>(i * 7 + 1);
    return data;
}

TEST_F(Import, AnEmptyListSucceedsAndChangesNothing) {
    // An empty list counts as success, with no commit, no library change and no file.
    EXPECT_EQ(import({}), std::nullopt);
    EXPECT_EQ(commit_calls_, 0);
    EXPECT_EQ(library_, Library{});
    EXPECT_TRUE(sound_files().empty());
}

TEST_F(Import, TheExtensionDecidesBetweenCopyTranscodeAndRefusal) {
    enum Kind { COPY, TRANSCODE, REFUSE };
    struct Case {
        const char* file;
        Kind kind;
        const char* name;
    };
    // Extensions match regardless of ASCII case, and the name is the stem, so an inner dot stays
    // (a.tar). Names with no extension, only a leading dot, a trailing dot, an unlisted last
    // extension or a non-ASCII letter are refused.
    const Case cases[] = {
        {"Clip.WAV", COPY, "Clip"},
        {"Song.Mp3", TRANSCODE, "Song"},
        {"a.tar.mp3", TRANSCODE, "a.tar"},
        {"b.M4A", TRANSCODE, "b"},
        {"c.aac", TRANSCODE, "c"},
        {"d.FLAC", TRANSCODE, "d"},
        {"e.wma", TRANSCODE, "e"},
        {"f.mp4", TRANSCODE, "f"},
        {"notes.txt", REFUSE, ""},
        {"noext", REFUSE, ""},
        {".wav", REFUSE, ""},
        {"trailing.", REFUSE, ""},
        {"x.wav.txt", REFUSE, ""},
        {"bad.w\xC3\xA1v", REFUSE, ""},
    };
    // One mono WAV of 800 bytes serves every case: 400 frames at 8000 Hz, hence the 0.05 s
    // duration checked for copies.
    const std::string wav = pcm_wav(1, 8000, ramp(800));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_bytes(source(c.file), wav);
        // Cleared for each case so the checks see only this file's decode.
        decoded_.clear();
        const std::size_t sounds_before = library_.sounds.size();
        const auto result = import({source(c.file)});
        if (c.kind == REFUSE) {
            // A refusal happens before any decode and adds no sound.
            EXPECT_EQ(result, source(c.file).string() + ": " + UNSUPPORTED);
            EXPECT_EQ(library_.sounds.size(), sounds_before);
            EXPECT_TRUE(decoded_.empty());
            continue;
        }
        ASSERT_EQ(result, std::nullopt) << *result;
        ASSERT_EQ(library_.sounds.size(), sounds_before + 1);
        const Sound& sound = library_.sounds.back();
        EXPECT_EQ(sound.name, c.name);
        if (c.kind == COPY) {
            EXPECT_TRUE(decoded_.empty());
            EXPECT_EQ(sound_file(sound), wav);
            EXPECT_DOUBLE_EQ(sound.duration, 0.05);
        } else {
            // Each other accepted extension is decoded exactly once, under the source's file name.
            EXPECT_EQ(decoded_, std::vector<std::string>{c.file});
        }
    }
    // Refusals leave no file behind, so the file count matches the sound count.
    EXPECT_EQ(sound_files().size(), library_.sounds.size());
}

TEST(ImportExtensions, TheRefusalNamesEveryExtensionTaken) {
    // Each extension is raised to ASCII upper case and must appear somewhere in the refusal text.
    for (std::string_view extension : IMPORT_EXTENSIONS) {
        std::string upper(extension);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        EXPECT_NE(UNSUPPORTED.find(upper), std::string::npos) << extension;
    }
}

TEST_F(Import, ATranscodedSecondOfStereoGetsAnExactHeaderAndAFreshSound) {
    // 176400 bytes are 44100 frames of two 2-byte samples, which is one second at 44100 Hz. They
    // are fed in 10000-byte blocks, the last one 6400 bytes long.
    const std::string data = ramp(176400);
    DecodeScript script;
    script.format = {2, 44100};
    script.blocks.clear();
    for (std::size_t at = 0; at < data.size(); at += 10000)
        script.blocks.push_back(data.substr(at, 10000));
    scripts_["tone.flac"] = script;

    ASSERT_EQ(import({source("tone.flac")}), std::nullopt);
    ASSERT_EQ(library_.sounds.size(), 1u);
    const Sound& sound = library_.sounds[0];
    // The header is 44 bytes; what follows must be the decoded bytes unchanged, with no frame
    // dropped.
    const std::string expected_header(
        "RIFF\x34\xB1\x02\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x44\xAC\x00\x00"
        "\x10\xB1\x02\x00\x04\x00\x10\x00"
        "data\x10\xB1\x02\x00",
        44);
    const std::string wav = sound_file(sound);
    EXPECT_EQ(wav.substr(0, 44), expected_header);
    EXPECT_TRUE(wav.substr(44) == data) << "samples differ";

    // The id is a fresh version-4 UUID, and the only file in the sounds folder is that id plus
    // .wav.
    EXPECT_TRUE(is_v4_uuid_text(sound.id)) << sound.id;
    Sound expected;
    expected.id = sound.id;
    expected.name = "tone";
    expected.color = "#e85cf1";
    expected.duration = 1.0;
    expected.end = 1.0;
    EXPECT_EQ(sound, expected);
    EXPECT_EQ(sound_files(), std::vector<std::string>{sound.id + ".wav"});
}

TEST_F(Import, APartialFrameAtTheEndOfABufferIsDropped) {
    DecodeScript script;
    script.format = {2, 8000};
    // Frames are 4 bytes here. Each block drops its own leftover, so 10, 10 and 3 bytes keep 8, 8
    // and 0; leftovers are never joined across blocks.
    script.blocks = {"0123456789", "abcdefghij", "ABC"};
    scripts_["odd.mp3"] = script;
    ASSERT_EQ(import({source("odd.mp3")}), std::nullopt);
    const std::string wav = sound_file(library_.sounds.at(0));
    EXPECT_EQ(wav.substr(44), "01234567abcdefgh");
    // The size field at offset 40 records the 16 bytes kept, which are 4 frames, hence 4 / 8000 s.
    EXPECT_EQ(wav.substr(40, 4), std::string("\x10\x00\x00\x00", 4));
    EXPECT_DOUBLE_EQ(library_.sounds[0].duration, 4.0 / 8000);
}

TEST_F(Import, DecodeFailuresCarryThePrefixAndLeaveNothing) {
    struct Case {
        const char* file;
        DecodeScript script;
        std::string text;
    };
    // Six channels are refused as not mono or stereo, and so is a zero sample rate.
    DecodeScript surround;
    surround.format = {6, 48000};
    surround.blocks = {ramp(1200)};
    DecodeScript no_rate;
    no_rate.format = {2, 0};
    DecodeScript changed;
    changed.format = {2, 44100};
    changed.blocks = {ramp(400), ramp(400)};
    // The second block switches rate, which fails the whole file.
    changed.block_formats = {{2, 44100}, {2, 48000}};
    DecodeScript empty;
    // A script with no blocks, and one whose blocks are all shorter than a 4-byte frame, both
    // count as having no audio frames.
    empty.blocks.clear();
    DecodeScript only_partial;
    only_partial.format = {2, 44100};
    only_partial.blocks = {"ab", "c"};
    DecodeScript unopenable;
    // An open error's message is passed through after the prefix.
    unopenable.open_error = DecodeError{"Invalid data found when processing input"};
    DecodeScript broken;
    broken.blocks = {ramp(400)};
    // An empty reason from the decoder is replaced by a fixed sentence.
    broken.fail = DecodeError{""};
    const Case cases[] = {
        {"surround.flac", surround, PREFIX + "Choose mono or stereo audio."},
        {"norate.mp3", no_rate, PREFIX + "Choose mono or stereo audio."},
        {"changed.aac", changed, PREFIX + "The audio format changed while decoding."},
        {"empty.m4a", empty, PREFIX + "The file has no audio frames."},
        {"partial.m4a", only_partial, PREFIX + "The file has no audio frames."},
        {"garbage.wma", unopenable, PREFIX + "Invalid data found when processing input"},
        {"broken.mp4", broken, PREFIX + "the decoder gave no reason."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        scripts_[c.file] = c.script;
        EXPECT_EQ(import({source(c.file)}), source(c.file).string() + ": " + c.text);
        // A failed decode leaves no partial file in the sounds folder.
        EXPECT_TRUE(sound_files().empty());
    }
    EXPECT_EQ(commit_calls_, 0);
}

TEST_F(Import, AWavThatDoesNotValidateIsRefusedAndNotTranscoded) {
    // Three-channel audio in a WAV is refused with the WAV message and never reaches the decoder.
    // A truncated header and a missing file each get their own line.
    write_bytes(source("three.wav"), pcm_wav(3, 44100, ramp(600)));
    write_bytes(source("short.wav"), "RIFF\x04\x00\x00\x00WAVE");
    const auto result = import({source("three.wav"), source("short.wav"), source("gone.wav")});
    EXPECT_EQ(result, source("three.wav").string() + ": Use a mono or stereo PCM/float WAV.\n" +
                          source("short.wav").string() + ": Invalid WAV file.\n" +
                          source("gone.wav").string() + ": No such file or directory (os error 2)");
    EXPECT_TRUE(decoded_.empty());
    EXPECT_TRUE(sound_files().empty());
    EXPECT_EQ(commit_calls_, 0);
}

TEST_F(Import, ABadMiddleFileCostsOnlyItsOwnLine) {
    write_bytes(source("c.wav"), pcm_wav(2, 48000, ramp(4800)));
    // a.mp3 is never written to disk yet imports; b.txt is refused and c.wav is copied, so only
    // the middle file fails.
    const auto result = import({source("a.mp3"), source("b.txt"), source("c.wav")});
    EXPECT_EQ(result, source("b.txt").string() + ": " + UNSUPPORTED);
    ASSERT_EQ(library_.sounds.size(), 2u);
    EXPECT_EQ(library_.sounds[0].name, "a");
    EXPECT_EQ(library_.sounds[1].name, "c");
    EXPECT_EQ(commits_, 2);
    EXPECT_EQ(sound_files().size(), 2u);
}

TEST_F(Import, AFailedCommitRemovesItsFileAndKeepsEarlierSounds) {
    // The second commit fails with this text. Its line carries the text after the source path, its
    // WAV is removed, and the third file still imports.
    commit_failures_[2] = "failed to persist temporary file: Permission denied (os error 13)";
    const auto result = import({source("one.mp3"), source("two.mp3"), source("three.mp3")});
    EXPECT_EQ(result, source("two.mp3").string() +
                          ": failed to persist temporary file: Permission denied (os error 13)");
    ASSERT_EQ(library_.sounds.size(), 2u);
    EXPECT_EQ(library_.sounds[0].name, "one");
    EXPECT_EQ(library_.sounds[1].name, "three");
    std::set<std::string> files;
    for (const std::string& name : sound_files()) files.insert(name);
    EXPECT_EQ(files, (std::set<std::string>{library_.sounds[0].id + ".wav",
                                            library_.sounds[1].id + ".wav"}));
}

// The colour depends only on how many sounds exist beforehand. 0, 8 and 16 share one colour and 1
// and 9 share another, so the cycle repeats every eight.
TEST_F(Import, ColoursFollowTheNumberOfSoundsBeforeTheNewOne) {
    const std::pair<std::size_t, const char*> cases[] = {{0, "#e85cf1"}, {1, "#04bba9"},
                                                         {7, "#fa6095"}, {8, "#e85cf1"},
                                                         {9, "#04bba9"}, {16, "#e85cf1"}};
    for (const auto& [before, colour] : cases) {
        SCOPED_TRACE(before);
        // Placeholder sounds set the count before the import.
        library_.sounds.assign(before, Sound{});
        ASSERT_EQ(import({source("pad.mp3")}), std::nullopt);
        ASSERT_EQ(library_.sounds.size(), before + 1);
        EXPECT_EQ(library_.sounds.back().color, colour);
    }
}

TEST_F(Import, TheCategorySelectedAtTheStartHoldsWhileItExists) {
    library_.categories = {"Memes", "Music"};
    library_.category = "Memes";
    // Runs before each commit, numbered from 1, and changes the live library between files.
    before_commit_ = [](int commit, Library& live) {
        // Other commands commit between two files: the selection moves on,
        // then the category itself is deleted.
        if (commit == 2) live.category = "Music";
        if (commit == 3) live.categories = {"Music"};
    };
    ASSERT_EQ(import({source("1.mp3"), source("2.mp3"), source("3.mp3")}), std::nullopt);
    // The selected category is read once per import. Each sound keeps it only while that category
    // still exists at its commit.
    EXPECT_EQ(category_reads_, 1);
    ASSERT_EQ(library_.sounds.size(), 3u);
    EXPECT_EQ(library_.sounds[0].category, "Memes");
    EXPECT_EQ(library_.sounds[1].category, "Memes");
    EXPECT_EQ(library_.sounds[2].category, std::nullopt);

    library_.category = std::nullopt;
    ASSERT_EQ(import({source("4.mp3")}), std::nullopt);
    EXPECT_EQ(library_.sounds.back().category, std::nullopt);
}

TEST_F(Import, TheSameFileTwiceGivesTwoSoundsAndTwoFiles) {
    write_bytes(source("x.wav"), pcm_wav(1, 8000, ramp(80)));
    // Importing one path twice is not deduplicated: each import gets its own id and file.
    ASSERT_EQ(import({source("x.wav"), source("x.wav")}), std::nullopt);
    ASSERT_EQ(library_.sounds.size(), 2u);
    EXPECT_NE(library_.sounds[0].id, library_.sounds[1].id);
    EXPECT_EQ(sound_files().size(), 2u);
}

TEST_F(Import, TextThatIsNotUtf8IsReplacedInNamesAndLines) {
    // The byte \xFF is not valid UTF-8; it becomes the replacement character U+FFFD both in the
    // sound name and in the error line's path.
    const std::string name = "caf\xC3\xA9\xFF";
    ASSERT_EQ(import({source(name + ".mp3")}), std::nullopt);
    EXPECT_EQ(library_.sounds.at(0).name, "caf\xC3\xA9\xEF\xBF\xBD");
    const auto result = import({source(name + ".txt")});
    EXPECT_EQ(result, sources_.string() + "/caf\xC3\xA9\xEF\xBF\xBD.txt: " + UNSUPPORTED);
}

TEST_F(Import, ASoundsFolderThatCannotBeWrittenIsNamed) {
    // Removing the sounds folder makes every file fail, copies and transcodes alike, with the OS
    // error followed by the folder path.
    const std::string sounds = (data_dir_ / "sounds").string();
    write_bytes(source("x.wav"), pcm_wav(1, 8000, ramp(80)));
    std::filesystem::remove(data_dir_ / "sounds");
    EXPECT_EQ(import({source("x.mp3"), source("x.wav")}),
              source("x.mp3").string() + ": No such file or directory (os error 2) at path \"" +
                  sounds + "\"\n" + source("x.wav").string() +
                  ": No such file or directory (os error 2) at path \"" + sounds + "\"");
    EXPECT_EQ(commit_calls_, 0);
}

}  // namespace
}  // namespace plumora
