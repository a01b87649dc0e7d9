/*
 * Exercises the library-editing commands against a fixture that starts from sample_library(). Each
 * test calls a command through app, then reads the live library, the saved file text and the
 * library event count. A rejected command must leave the live library equal to the sample, write
 * no library file and announce nothing. An accepted command must save exactly
 * library_json_text(live()) and add one event. Some tests hold state.library_mutex on the test
 * thread to show that a check answers before the command would take that lock, and tables of cases
 * with SCOPED_TRACE drive the value and range checks.
 */
#include <cmath>
#include <limits>

#include "base/uuid.hpp"
#include "core/commands.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"
#include "support/core_fixture.hpp"

namespace plumora::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// kNull is the reply each successful command is compared with, and msg builds the rejection text a
// command answers instead.
const CommandReply kNull = CommandReply::null();
CommandReply msg(const char* text) { return CommandReply::message(text); }

class LibraryCommands : public CoreTest {
  protected:
    // Each test starts from the same sample library; tests that need other data call start_with
    // again with their own copy.
    LibraryCommands() { start_with(sample_library()); }

    // A rejected command leaves everything as it was.
    void expect_untouched(const Library& before) {
        EXPECT_EQ(live(), before);
        // No library file at all means nothing was saved, not even the unchanged library.
        EXPECT_FALSE(std::filesystem::exists(library_file()));
        EXPECT_EQ(library_events(), 0u);
    }
    // A passed command saved the live library and announced it.
    void expect_committed(std::size_t events = 1) {
        // Comparing with the serialized live library shows the saved text is the latest state, not
        // merely that some save happened.
        EXPECT_EQ(saved(), library_json_text(live()));
        EXPECT_EQ(library_events(), events);
    }
    // Sound ids in library order, used to check reordering and removal.
    std::vector<std::string> sound_ids() {
        std::vector<std::string> ids;
        for (const auto& s : live().sounds) ids.push_back(s.id);
        return ids;
    }
};

// --- save_sound ---

TEST_F(LibraryCommands, SaveSoundChecksInOrder) {
    // The sound carries three faults at once, and each call below removes one: the category check
    // runs first, then the id lookup, then the value check.
    Sound s = sample_library().sounds[0];
    s.id = "unknown";
    s.category = "Nowhere";
    s.name = " ";
    EXPECT_EQ(save_sound_command(app, s), msg("This category no longer exists."));
    s.category.reset();
    EXPECT_EQ(save_sound_command(app, s), msg("Sound not found."));
    s.id = kA;
    EXPECT_EQ(save_sound_command(app, s), msg("Check the name, color, trim, fades and gain."));
    // Three rejections, none of them saved or announced.
    expect_untouched(sample_library());
}

TEST_F(LibraryCommands, SaveSoundValueChecks) {
    struct Case {
        const char* what;
        void (*edit)(Sound&);
        bool ok;
    };
    // Each row starts from a fresh copy of the first sample sound, whose duration is 4. So end may
    // equal 4 but not 4.0001, start must stay below end, fades may reach 30 but not 30.5, gain
    // must lie in 0 to 1, and a colour is # plus six hex digits of either case.
    const Case cases[] = {
        {"end at duration", [](Sound& s) { s.end = 4; }, true},
        {"end above duration", [](Sound& s) { s.end = 4.0001; }, false},
        {"start equal to end", [](Sound& s) { s.start = s.end = 2; }, false},
        {"negative zero start", [](Sound& s) { s.start = -0.0; }, true},
        {"negative start", [](Sound& s) { s.start = -0.1; }, false},
        {"fade in 30.5", [](Sound& s) { s.fade_in = 30.5; }, false},
        {"fade out 30", [](Sound& s) { s.fade_out = 30; }, true},
        {"fade in NaN", [](Sound& s) { s.fade_in = kNaN; }, false},
        {"end infinite", [](Sound& s) { s.end = kInf; }, false},
        {"gain 0", [](Sound& s) { s.gain = 0; }, true},
        {"gain above 1", [](Sound& s) { s.gain = 1.01f; }, false},
        {"gain NaN", [](Sound& s) { s.gain = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"blank name", [](Sound& s) { s.name = " \t\u3000"; }, false},
        {"leading blank kept", [](Sound& s) { s.name = " Alpha"; }, true},
        {"upper-case colour", [](Sound& s) { s.color = "#ABCDEF"; }, true},
        {"colour letter beyond f", [](Sound& s) { s.color = "#abcdeg"; }, false},
        {"short colour", [](Sound& s) { s.color = "#abc"; }, false},
        {"colour without #", [](Sound& s) { s.color = "abcdef1"; }, false},
        {"other duration ignored", [](Sound& s) { s.duration = 99; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The live library is not reset between rows, so each accepted row overwrites sounds[0] in
        // place, and later rows compare against that same slot.
        Sound s = sample_library().sounds[0];
        c.edit(s);
        const auto reply = save_sound_command(app, s);
        if (!c.ok) {
            EXPECT_EQ(reply, msg("Check the name, color, trim, fades and gain."));
            continue;
        }
        ASSERT_EQ(reply, kNull);
        // The stored duration stays at the library's 4.0 whatever was submitted, which is why the
        // row setting 99 still passes.
        Sound want = s;
        want.duration = 4.0;
        EXPECT_EQ(live().sounds[0], want);
    }
    // After the loop the file holds the last accepted edit, matching the live library.
    EXPECT_EQ(saved(), library_json_text(live()));
}

// --- move_sound / move_category ---

TEST_F(LibraryCommands, MoveSoundPlacesBeforeOrAfterTarget) {
    // Starting from A, B, C: A after C gives B, C, A; A before B gives A, B, C; C before A gives
    // C, A, B.
    EXPECT_EQ(move_sound_command(app, kA, kC, true), kNull);
    EXPECT_EQ(sound_ids(), (std::vector<std::string>{kB, kC, kA}));
    EXPECT_EQ(move_sound_command(app, kA, kB, false), kNull);
    EXPECT_EQ(sound_ids(), (std::vector<std::string>{kA, kB, kC}));
    EXPECT_EQ(move_sound_command(app, kC, kA, false), kNull);
    EXPECT_EQ(sound_ids(), (std::vector<std::string>{kC, kA, kB}));
    // Already in place: saved and announced all the same.
    EXPECT_EQ(move_sound_command(app, kC, kA, false), kNull);
    // Four accepted moves, the last a no-op, make four events.
    expect_committed(4);
}

TEST_F(LibraryCommands, MoveSoundMessagesAndSameTarget) {
    // A missing source and a missing target get different messages, and neither is saved, as the
    // checks at the end show.
    EXPECT_EQ(move_sound_command(app, "gone", kA, false), msg("Sound no longer exists."));
    EXPECT_EQ(move_sound_command(app, kA, "gone", true), msg("Target no longer exists."));
    // Same id: answered at once, whether or not it exists, without the lock.
    std::lock_guard held(state.library_mutex);
    // These calls return although the mutex is held just above on this same thread, so the same-id
    // case answers before any attempt to lock.
    EXPECT_EQ(move_sound_command(app, kA, kA, false), kNull);
    EXPECT_EQ(move_sound_command(app, "gone", "gone", true), kNull);
    EXPECT_EQ(move_category_command(app, "x", "x", true), kNull);
    // Neither the rejections nor the same-id answers saved or announced anything.
    EXPECT_FALSE(std::filesystem::exists(library_file()));
    EXPECT_EQ(library_events(), 0u);
}

TEST_F(LibraryCommands, MoveCategoryTable) {
    struct Case {
        const char *name, *target;
        bool after;
        std::vector<std::string> want;
    };
    // Each row restarts with categories A, B, C, D; the last row moves A before B, where it
    // already is, and still answers null.
    const Case cases[] = {
        {"A", "C", true, {"B", "C", "A", "D"}},
        {"D", "B", false, {"A", "D", "B", "C"}},
        {"A", "B", false, {"A", "B", "C", "D"}},
    };
    for (const auto& c : cases) {
        Library l = sample_library();
        l.categories = {"A", "B", "C", "D"};
        start_with(l);
        EXPECT_EQ(move_category_command(app, c.name, c.target, c.after), kNull);
        EXPECT_EQ(live().categories, c.want) << c.name << " " << c.target;
    }
    // The count of three spans all three rows, so restarting with start_with does not reset the
    // event count.
    expect_committed(3);
    EXPECT_EQ(move_category_command(app, "Z", "A", true), msg("Category no longer exists."));
    EXPECT_EQ(move_category_command(app, "A", "Z", true), msg("Target category no longer exists."));
}

// --- bulk_sounds / remove_sound ---

TEST_F(LibraryCommands, BulkColorAndCategory) {
    // The unknown id is skipped rather than rejected, and kB, not listed, keeps its colour;
    // mixed-case hex is accepted.
    EXPECT_EQ(bulk_sounds_command(app, {kA, kC, "nobody"}, "color", "#FFaa00"), kNull);
    EXPECT_EQ(live().sounds[0].color, "#FFaa00");
    EXPECT_EQ(live().sounds[1].color, "#336699");
    EXPECT_EQ(live().sounds[2].color, "#FFaa00");
    // The color action needs a colour, and five hex digits are not enough.
    EXPECT_EQ(bulk_sounds_command(app, {kA}, "color", std::nullopt), msg("Choose a valid color."));
    EXPECT_EQ(bulk_sounds_command(app, {kA}, "color", "#12345"), msg("Choose a valid color."));
    EXPECT_EQ(bulk_sounds_command(app, {kC}, "category", "Music"), kNull);
    EXPECT_EQ(live().sounds[2].category, "Music");
    // An absent category clears it on each listed sound.
    EXPECT_EQ(bulk_sounds_command(app, {kA, kC}, "category", std::nullopt), kNull);
    EXPECT_EQ(live().sounds[0].category, std::nullopt);
    EXPECT_EQ(live().sounds[2].category, std::nullopt);
    // Category names match exactly, so music differs from Music.
    EXPECT_EQ(bulk_sounds_command(app, {kA}, "category", "music"),
              msg("Category no longer exists."));
    // Action names are case-sensitive: Delete is not delete.
    EXPECT_EQ(bulk_sounds_command(app, {kA}, "Delete", std::nullopt), msg("Unknown bulk action."));
    EXPECT_EQ(live().sounds.size(), 3u);
    // Three accepted bulk edits make three events, and none of the colour or category edits
    // reached the audio engine.
    expect_committed(3);
    EXPECT_TRUE(engine->sent().empty());
}

TEST_F(LibraryCommands, DeleteRemovesSoundsTracksAndOnlyUuidFiles) {
    make_wav(kA);
    make_wav(kC);
    // A file outside the sounds folder that a path-like id would reach.
    std::ofstream(data_dir / "x.wav") << "keep";
    const auto before_generation = state.playlist_generation;
    // The duplicate kA and the path-like id are both accepted: the sound is removed once, and the
    // path-like id, which is not UUID text, deletes no file.
    EXPECT_EQ(bulk_sounds_command(app, {kA, kA, "../x"}, "delete", std::nullopt), kNull);
    EXPECT_EQ(sound_ids(), (std::vector<std::string>{kB, kC}));
    EXPECT_EQ(live().playlist.tracks, std::vector<std::string>{kB});
    EXPECT_FALSE(std::filesystem::exists(sound_file_path(data_dir, kA)));
    EXPECT_TRUE(std::filesystem::exists(sound_file_path(data_dir, kC)));
    EXPECT_TRUE(std::filesystem::exists(data_dir / "x.wav"));
    // One bulk delete bumps the playlist generation once, whatever the number of ids.
    EXPECT_EQ(state.playlist_generation, before_generation + 1);
    // The engine gets a single RemoveSounds naming each distinct id once, the path-like one
    // included.
    EXPECT_EQ(engine->sent(), std::vector<std::string>{std::string("RemoveSounds ../x ") + kA});
    expect_committed();
}

TEST_F(LibraryCommands, RemoveSoundOfAPathDeletesNothing) {
    std::ofstream(data_dir / "x.wav") << "keep";
    // An id that is not in the library answers null and leaves the sounds as they were.
    EXPECT_EQ(remove_sound_command(app, "../x"), kNull);
    EXPECT_TRUE(std::filesystem::exists(data_dir / "x.wav"));
    EXPECT_EQ(live().sounds, sample_library().sounds);
    // A deletion whose WAV file is missing, and an empty delete, still answer null.
    EXPECT_EQ(remove_sound_command(app, kB), kNull);
    EXPECT_EQ(bulk_sounds_command(app, {}, "delete", std::nullopt), kNull);
    // Each of the three delete calls, including the unknown id and the empty list, bumps the
    // playlist generation and commits once.
    EXPECT_EQ(state.playlist_generation, 3u);
    expect_committed(3);
    // The mixer is gone: the follow-up's failure is ignored.
    engine->close();
    EXPECT_EQ(remove_sound_command(app, kC), kNull);
}

TEST(UuidText, StandardFormsOnly) {
    // Accepted: 32 bare hex digits, the hyphenated form in either case, the braced form and the
    // urn:uuid prefix.
    const char* yes[] = {"0b8a3c4e1f2d4e5a9b6c7d8e9f0a1b2c", "0B8A3C4E-1F2D-4E5A-9B6C-7D8E9F0A1B2C",
                         "{0b8a3c4e-1f2d-4e5a-9b6c-7d8e9f0a1b2c}",
                         "urn:uuid:0b8a3c4e-1f2d-4e5a-9b6c-7d8e9f0a1b2c"};
    // Rejected: empty, a path, one digit short, a non-hex letter, a misplaced hyphen, an unclosed
    // brace, and paths carrying a partial id or the prefix.
    const char* no[] = {"",
                        "../x",
                        "0b8a3c4e-1f2d-4e5a-9b6c-7d8e9f0a1b2",
                        "0b8a3c4e-1f2d-4e5a-9b6c-7d8e9f0a1b2g",
                        "0b8a3c4e11f2d-4e5a-9b6c-7d8e9f0a1b2c",
                        "{0b8a3c4e-1f2d-4e5a-9b6c-7d8e9f0a1b2c",
                        "../../0b8a3c4e-1f2d-4e5a-9b6",
                        "urn:uuid:../../etc/passwd/0123456789abcdef01"};
    for (auto id : yes) EXPECT_TRUE(is_uuid_text(id)) << id;
    for (auto id : no) EXPECT_FALSE(is_uuid_text(id)) << id;
}

// --- categories ---

TEST_F(LibraryCommands, EditCategoryCreateRenameRecolourDelete) {
    // Names are trimmed before comparison, so padded Games collides with the existing Games.
    EXPECT_EQ(edit_category_command(app, std::nullopt, "  Games  ", "#00ff00"),
              msg("Choose a new, non-empty category name."));
    // A new category is appended, keeps its colour text as given and becomes the selection.
    EXPECT_EQ(edit_category_command(app, std::nullopt, "  Fun  ", "#A0b0C0"), kNull);
    EXPECT_EQ(live().categories, (std::vector<std::string>{"Games", "Music", "Fun"}));
    EXPECT_EQ(live().category_colors.at("Fun"), "#A0b0C0");
    EXPECT_EQ(live().category, "Fun");
    // games beside Games is another name.
    EXPECT_EQ(edit_category_command(app, std::nullopt, "games", std::nullopt), kNull);
    EXPECT_EQ(live().category_colors.count("games"), 0u);

    // Recolour: the trimmed name equals previous.
    EXPECT_EQ(edit_category_command(app, "Games", " Games ", "#445566"), kNull);
    EXPECT_EQ(live().category_colors.at("Games"), "#445566");
    // Rename in place while Music is selected: sounds follow, the new name is selected.
    ASSERT_EQ(select_category_command(app, "Music"), kNull);
    EXPECT_EQ(edit_category_command(app, "Games", "Play", std::nullopt), kNull);
    // The renamed category keeps its position in the list.
    EXPECT_EQ(live().categories, (std::vector<std::string>{"Play", "Music", "Fun", "games"}));
    EXPECT_EQ(live().sounds[0].category, "Play");
    // Renaming drops the old colour entry.
    EXPECT_EQ(live().category_colors.count("Games"), 0u);
    EXPECT_EQ(live().category_colors.count("Play"), 0u) << "edited without colour: no entry";
    EXPECT_EQ(live().category, "Play");

    // Delete with a malformed colour: colour not tested; sounds keep existing.
    EXPECT_EQ(edit_category_command(app, "Music", std::nullopt, "bad"), kNull);
    EXPECT_EQ(live().categories, (std::vector<std::string>{"Play", "Fun", "games"}));
    EXPECT_EQ(live().sounds[1].category, std::nullopt);
    EXPECT_EQ(live().sounds.size(), 3u);
    // The selection ends up empty even though Play, not Music, was selected.
    EXPECT_EQ(live().category, std::nullopt);

    // Neither previous nor name: only the selection is cleared, and saved.
    ASSERT_EQ(select_category_command(app, "Fun"), kNull);
    EXPECT_EQ(edit_category_command(app, std::nullopt, std::nullopt, "#zzzzzz"), kNull);
    EXPECT_EQ(live().category, std::nullopt);
    // Eight commits: two creates, recolour, select, rename, delete, select and clear.
    expect_committed(8);
}

TEST_F(LibraryCommands, EditCategoryMessagesInCheckOrder) {
    struct Case {
        std::optional<std::string> previous, name, color;
        const char* message;
    };
    // The rows show the check order. The name is checked first even when previous is unknown, then
    // the colour (# plus exactly six hex digits), then whether previous exists; the last row
    // deletes an unknown category.
    const Case cases[] = {
        {std::nullopt, " \t ", std::nullopt, "Choose a new, non-empty category name."},
        {"Games", "Music", std::nullopt, "Choose a new, non-empty category name."},
        {"Nowhere", "Music", std::nullopt, "Choose a new, non-empty category name."},
        {"Nowhere", "New", "#12345g", "Choose a valid category color."},
        {std::nullopt, "New", "123456", "Choose a valid category color."},
        {std::nullopt, "New", "#1234567", "Choose a valid category color."},
        {"Nowhere", "New", "#123456", "Category not found."},
        {"Nowhere", std::nullopt, std::nullopt, "Category not found."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edit_category_command(app, c.previous, c.name, c.color), msg(c.message))
            << c.message;
    expect_untouched(sample_library());
}

TEST_F(LibraryCommands, SelectCategory) {
    // Selection matches exactly, with no case folding and no trimming.
    for (const char* bad : {"games", " Games", "Nowhere"})
        EXPECT_EQ(select_category_command(app, bad), msg("Category not found.")) << bad;
    EXPECT_EQ(select_category_command(app, "Games"), kNull);
    // Selecting the current category again still saves and announces.
    EXPECT_EQ(select_category_command(app, "Games"), kNull);
    EXPECT_EQ(live().category, "Games");
    EXPECT_EQ(select_category_command(app, std::nullopt), kNull);
    EXPECT_EQ(live().category, std::nullopt);
    expect_committed(3);
}

// --- settings ---

TEST_F(LibraryCommands, AppHotkey) {
    // Action names match exactly; only the lowercase hyphenated forms are known.
    for (const char* bad : {"Stop", "stop all", "pause", ""})
        EXPECT_EQ(app_hotkey_command(app, bad, {"F1", true}), msg("Unknown hotkey action.")) << bad;
    EXPECT_EQ(library_events(), 0u);
    EXPECT_EQ(app_hotkey_command(app, "stop-all", {"Ctrl+Shift+S", true}), kNull);
    EXPECT_EQ(live().app_hotkeys.at("stop-all"), (Binding{"Ctrl+Shift+S", true}));
    // A single space is kept as a key rather than treated as empty.
    EXPECT_EQ(app_hotkey_command(app, "next", {" ", false}), kNull);
    EXPECT_EQ(live().app_hotkeys.at("next").key, " ");
    // An empty key removes the binding, and removing one that was never set, for back, still
    // commits.
    EXPECT_EQ(app_hotkey_command(app, "stop-all", {"", true}), kNull);
    EXPECT_EQ(live().app_hotkeys.count("stop-all"), 0u);
    EXPECT_EQ(app_hotkey_command(app, "back", {"", false}), kNull);  // had none
    expect_committed(4);
}

TEST_F(LibraryCommands, Appearance) {
    // Only exact language codes are accepted: vi passes, while EN, en-US, fr and empty fail.
    for (const char* bad : {"EN", "en-US", "fr", ""})
        EXPECT_EQ(appearance_command(app, true, std::string(bad)), msg("Unsupported language."))
            << bad;
    // The rejected calls also asked for dark mode, and none of it was applied.
    EXPECT_FALSE(live().dark);
    EXPECT_EQ(appearance_command(app, true, std::string("vi")), kNull);
    EXPECT_TRUE(live().dark);
    EXPECT_EQ(live().language, "vi");
    // Passing neither field changes nothing, yet the call still saves and announces.
    EXPECT_EQ(appearance_command(app, std::nullopt, std::nullopt), kNull);
    expect_committed(2);
}

TEST_F(LibraryCommands, RangeLimitsIncludeBothEnds) {
    struct Case {
        const char* what;
        std::function<CommandReply(double)> run;
        double low, high, below, above;
        const char* message;
    };
    // Each lambda feeds one value into one command and leaves its other inputs at their defaults;
    // the pause fade keeps its play fade at the valid 10.
    auto shortcut = [&](double v) {
        Settings s;
        s.opacity = v;
        return set_shortcut_command(app, s);
    };
    auto playlist = [&](double v) {
        PlaylistSettings p;
        p.crossfade = v;
        return save_playlist_command(app, p);
    };
    auto board = [&](double v) { return board_crossfade_command(app, v); };
    auto fade_play = [&](double v) { return set_transport_fade_command(app, {v, 0}); };
    auto fade_pause = [&](double v) { return set_transport_fade_command(app, {10, v}); };
    // Opacity is probed one representable double past each end with nextafter; the others use
    // small steps outside 0 to 10.
    const Case cases[] = {
        {"opacity", shortcut, 0.55, 1, std::nextafter(0.55, 0.0), std::nextafter(1.0, 2.0),
         "Overlay opacity must be 55% to 100%."},
        {"playlist crossfade", playlist, 0, 10, -0.5, 10.5,
         "Use at most 100 tracks and a crossfade between 0 and 10 seconds."},
        {"board crossfade", board, 0, 10, -0.1, 10.01, "Use a crossfade between 0 and 10 seconds."},
        {"fade play", fade_play, 0, 10, -0.01, 10.01,
         "Fade duration must be between 0 and 10 seconds."},
        {"fade pause", fade_pause, 0, 10, -1, 11,
         "Fade duration must be between 0 and 10 seconds."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(c.low), kNull);
        EXPECT_EQ(c.run(c.high), kNull);
        // Where the low end is 0, negative zero must pass too, since it compares equal to 0.
        if (c.low == 0) {
            EXPECT_EQ(c.run(-0.0), kNull);
        }
        // NaN fails every comparison and the infinities exceed any bound, so each command must
        // reject all three.
        for (double bad : {c.below, c.above, kNaN, kInf, -kInf})
            EXPECT_EQ(c.run(bad), msg(c.message)) << bad;
    }
}

TEST_F(LibraryCommands, SavePlaylistLimitsAndTracks) {
    PlaylistSettings p;
    // 101 copies of kA is one over the limit of 100.
    p.tracks.assign(101, kA);
    // Over the limit fails before any lookup, even with unknown ids.
    p.tracks.back() = "nobody";
    EXPECT_EQ(save_playlist_command(app, p),
              msg("Use at most 100 tracks and a crossfade between 0 and 10 seconds."));
    {
        // Proof that no lock is taken: the check answers while the library is held.
        std::lock_guard held(state.library_mutex);
        // The check still returns while this thread holds the library lock, so it runs before the
        // lock is taken.
        EXPECT_FALSE(save_playlist_command(app, p).ok());
    }
    p.tracks.pop_back();
    p.repeat = p.shuffle = true;
    EXPECT_EQ(save_playlist_command(app, p), kNull);
    // The saved playlist equals the submitted one, repeat and shuffle included.
    EXPECT_EQ(live().playlist, p);
    PlaylistSettings missing;
    missing.tracks = {kB, "nobody"};
    EXPECT_EQ(save_playlist_command(app, missing), msg("A track is no longer in the library."));
    // A rejected track list leaves the previous playlist in place.
    EXPECT_EQ(live().playlist, p);
    PlaylistSettings twice;
    twice.tracks = {kC, kC};
    // Repeated ids are allowed.
    EXPECT_EQ(save_playlist_command(app, twice), kNull);
    EXPECT_EQ(live().playlist.tracks, (std::vector<std::string>{kC, kC}));
    PlaylistSettings empty;
    EXPECT_EQ(save_playlist_command(app, empty), kNull);
    // Three commits: the 100 tracks, the duplicate pair and the empty list.
    expect_committed(3);
}

TEST_F(LibraryCommands, SetShortcutReplacesSettingsWhole) {
    // Fields follow the declaration order of Settings, and the call replaces all of them, not just
    // the key.
    Settings s{false, "F8", "HDMI-1", true, 0.75};
    EXPECT_EQ(set_shortcut_command(app, s), kNull);
    EXPECT_EQ(live().settings, s);
    EXPECT_EQ(hotkeys->calls().size(), 1u) << "overlay key changed: hotkeys handed over";
    s.key = "Bogus";
    EXPECT_EQ(set_shortcut_command(app, s),
              msg("Unknown key. Use the capture button to record it."));
    EXPECT_EQ(live().settings.key, "F8");
}

}  // namespace
}  // namespace plumora::testing
