/*
 * Tests the record defaults of Library and exact Config equality. It also checks that
 * find_sound_cloned returns a copy of the first sound whose id matches byte for byte, and that
 * sound_file_path builds <data>/sounds/<id>.wav but returns an empty path for ids that are not a
 * plain file name.
 */
#include "library/records.hpp"

#include <gtest/gtest.h>

namespace plumora {
namespace {

TEST(Records, DefaultLibraryMatchesTheDocumentedDefaults) {
    Library lib;
    EXPECT_TRUE(lib.sounds.empty());
    EXPECT_TRUE(lib.categories.empty());
    EXPECT_TRUE(lib.category_colors.empty());
    EXPECT_TRUE(lib.app_hotkeys.empty());
    EXPECT_FALSE(lib.dark);
    EXPECT_EQ(lib.language, "en");
    EXPECT_FALSE(lib.category.has_value());
    EXPECT_TRUE(lib.settings.enabled);
    EXPECT_EQ(lib.settings.key, "Backquote");
    EXPECT_EQ(lib.settings.monitor, "");
    EXPECT_FALSE(lib.settings.bottom);
    EXPECT_EQ(lib.settings.opacity, 0.9);
    EXPECT_TRUE(lib.playlist.tracks.empty());
    EXPECT_EQ(lib.playlist.crossfade, 1.0);
    EXPECT_FALSE(lib.playlist.repeat);
    EXPECT_FALSE(lib.playlist.shuffle);
    EXPECT_EQ(lib.board_crossfade, 1.0);
    EXPECT_EQ(lib.transport_fade.play, 0.25);
    EXPECT_EQ(lib.transport_fade.pause, 0.25);
    // Config{} has all four routing names empty, as the default library text written by the JSON
    // writer also shows.
    EXPECT_EQ(lib.routing, Config{});
}

TEST(Records, RoutingConfigEqualityIsExact) {
    EXPECT_TRUE(Config{} == Config{});
    // Case and trailing spaces are significant.
    EXPECT_FALSE(Config{.voice = "CABLE Input"} == Config{.voice = "cable input"});
    EXPECT_FALSE(Config{.obs = "Out"} == Config{.obs = "Out "});
}

TEST(Records, FindSoundClonedComparesIdsByteForByte) {
    // Two sounds share the id "abc", so the check below shows the first one in vector order is
    // returned.
    std::vector<Sound> sounds{{.id = "abc", .name = "first"}, {.id = "abc", .name = "second"}};
    EXPECT_FALSE(find_sound_cloned(sounds, "ABC").has_value());
    ASSERT_TRUE(find_sound_cloned(sounds, "abc").has_value());
    EXPECT_EQ(find_sound_cloned(sounds, "abc")->name, "first");
    EXPECT_FALSE(find_sound_cloned({}, "abc").has_value());
}

TEST(Records, SoundFilePathIsIdDotWavInSounds) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    auto path = sound_file_path("/data/dir", id);
    EXPECT_EQ(path, std::filesystem::path("/data/dir/sounds/" + id + ".wav"));
    // A 36-character id plus ".wav" gives a file name of 40 characters.
    EXPECT_EQ(path.filename().string().size(), 40u);
}

// An id from a damaged or hostile library.json must never lead out of "sounds"
// (an absolute id would even replace the whole path).
TEST(Records, SoundFilePathIsNoneForAnIdThatIsNoPlainName) {
    // Rejected ids are the empty id, "." and "..", any id containing '/', and an id with an
    // embedded NUL, which std::string_view keeps by its explicit length of 3.
    const std::string_view cases[] = {
        "", ".", "..", "../../x/victim", "/abs/victim", "a/b", "sub/", std::string_view("a\0b", 3)};
    for (std::string_view id : cases) {
        EXPECT_TRUE(sound_file_path("/data/dir", id).empty()) << "id " << std::string(id);
    }
    // "..." is made only of dots but is neither "." nor "..", so it is accepted and the ".wav"
    // suffix makes "....wav".
    EXPECT_EQ(sound_file_path("/data/dir", "..."),
              std::filesystem::path("/data/dir/sounds/....wav"));
}

}  // namespace
}  // namespace plumora
