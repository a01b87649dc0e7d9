/*
 * Checks how build_hotkey_map turns a library's sound hotkeys, overlay key and app hotkeys into
 * one map from chord to action. Also checks which error it reports and how clashes are settled,
 * along with describe_hotkeys, hotkeys_changed and sound_hotkeys_equal. ThreadFixture runs a
 * HotkeyLoop on a thread without a key source. apply_hotkeys sends maps to it over the channel,
 * and a test reads the map in force after the thread is joined.
 */
#include "shortcut/hotkey_map.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/channel.hpp"
#include "library/records.hpp"
#include "shortcut/chord.hpp"
#include "shortcut/hotkey_map_internal.hpp"
#include "shortcut/hotkey_thread.hpp"
#include "shortcut/hotkey_thread_internal.hpp"
#include "support/status_text.hpp"

namespace plumora {

// KINDS is indexed by the integer value of the action kind, so its order must follow the Kind
// enumerators.
void PrintTo(const HotkeyEntry& e, std::ostream* os) {
    static const char* const KINDS[] = {"ToggleOverlay", "PlaySound", "AppAction"};
    *os << KINDS[static_cast<int>(e.action.kind)] << "(" << e.action.value << ")"
        << (e.global ? " global" : "");
}
// Chords print as their formatted text, such as Ctrl+A.
void PrintTo(const Chord& c, std::ostream* os) { *os << format_chord(c); }

namespace {

// The third argument sets hotkey_enabled, which the tests expect to become the entry's global
// flag.
Sound sound(std::string id, std::string hotkey, bool global = false) {
    Sound s;
    s.id = std::move(id);
    s.hotkey = std::move(hotkey);
    s.hotkey_enabled = global;
    return s;
}

// overlay_global goes to settings.enabled, the overlay entry's global flag.
Library library_with(std::vector<Sound> sounds, std::string overlay_key = "",
                     bool overlay_global = false) {
    Library lib;
    lib.settings.key = std::move(overlay_key);
    lib.settings.enabled = overlay_global;
    lib.sounds = std::move(sounds);
    return lib;
}

HotkeyEntry plays(std::string id, bool global) {
    return {HotkeyAction::play_sound(std::move(id)), global};
}

// The error spells the chord as formatted text, whatever case each sound wrote it in.
TEST(BuildHotkeyMap, FirstSoundKeepsADuplicateChord) {
    std::optional<std::string> error;
    auto map =
        build_hotkey_map(library_with({sound("one", "ctrl+a"), sound("two", "Ctrl+A")}), error);
    EXPECT_EQ(error, "Ctrl+A is assigned more than once in Plumora.");
    EXPECT_EQ(map, (HotkeyMap{{{MOD_CTRL, 0x41}, plays("one", false)}}));
}

// The overlay's Backquote and the sound's backquote character both give code 0xC0. The global
// sound replaces the overlay entry that is not global, and the duplicate is still reported.
TEST(BuildHotkeyMap, GlobalNewcomerTakesOverTheOverlayKey) {
    std::optional<std::string> error;
    auto map = build_hotkey_map(library_with({sound("s", "`", true)}, "Backquote", false), error);
    EXPECT_EQ(error, "Backquote is assigned more than once in Plumora.");
    EXPECT_EQ(map, (HotkeyMap{{{0, 0xC0}, plays("s", true)}}));
}

// The second sound wins only when it is global and the first is not. In all four cases the
// surviving entry's global flag works out as first_global || second_global.
TEST(BuildHotkeyMap, OnlyAGlobalNewcomerOverAnEntryThatIsNotGlobalWins) {
    struct Case {
        bool first_global, second_global;
        const char* winner;
    };
    for (auto c : {Case{true, true, "one"}, Case{true, false, "one"}, Case{false, false, "one"},
                   Case{false, true, "two"}}) {
        std::optional<std::string> error;
        auto map = build_hotkey_map(
            library_with({sound("one", "F1", c.first_global), sound("two", "f1", c.second_global)}),
            error);
        EXPECT_EQ(error, "F1 is assigned more than once in Plumora.");
        EXPECT_EQ(map.at({0, 0x70}), plays(c.winner, c.first_global || c.second_global));
    }
}

// Descriptions come out in chord order: sounds by name, app actions by their labels and the
// overlay by a fixed text.
TEST(DescribeHotkeys, SoundNamesActionLabelsAndTheOverlay) {
    Library lib = library_with({sound("horn", "F1", true), sound("bell", "F2")}, "Backquote", true);
    lib.sounds[0].name = "Horn";
    lib.sounds[1].name = "Bell";
    lib.app_hotkeys = {{"play-pause", {"F3", true}},
                       {"stop", {"F4", false}},
                       {"next", {"F5", true}},
                       {"back", {"F6", true}},
                       {"stop-all", {"F7", true}}};
    std::optional<std::string> error;
    HotkeyMap map = build_hotkey_map(lib, error);
    // A sound the map names but the library has lost keeps its id.
    map.emplace(Chord{0, 0x78}, HotkeyEntry{HotkeyAction::play_sound("gone"), true});
    EXPECT_EQ(describe_hotkeys(map, lib),
              (HotkeyDescriptions{{{0, 0xC0}, "Show or hide the overlay"},
                                  {{0, 0x70}, "Horn"},
                                  {{0, 0x71}, "Bell"},
                                  {{0, 0x72}, "Play / Pause"},
                                  {{0, 0x73}, "Stop current"},
                                  {{0, 0x74}, "Next"},
                                  {{0, 0x75}, "Back"},
                                  {{0, 0x76}, "Stop all"},
                                  {{0, 0x78}, "gone"}}));
}

// Blank text binds nothing, and Ctrl+Nope is the first bad text, so it sets the error. Hyper+1 and
// the duplicate shift+2 are dropped, and ok keeps Shift+2. Of the app hotkeys only stop on F9 and
// play-pause on Space are installed.
TEST(BuildHotkeyMap, FirstErrorInStepOrderAndTheRestInstalled) {
    Library lib = library_with(
        {sound("blank", "  "), sound("bad-key", "Ctrl+Nope"), sound("ok", "Shift+2", true),
         sound("bad-mod", "Hyper+1"), sound("dup", "shift+2")},
        "Backquote", true);
    lib.app_hotkeys = {{"stop", {"F9", true}},
                       {"play-pause", {"Space", false}},
                       {"not-an-action", {"F10", true}},
                       {"stop-all", {"Nope", true}}};
    std::optional<std::string> error;
    auto map = build_hotkey_map(lib, error);
    EXPECT_EQ(error, std::string(UNKNOWN_KEY_MESSAGE));
    EXPECT_EQ(map, (HotkeyMap{
                       {{0, 0xC0}, {HotkeyAction::toggle_overlay(), true}},
                       {{MOD_SHIFT, 0x32}, plays("ok", true)},
                       {{0, 0x78}, {HotkeyAction::app_action("stop"), true}},
                       {{0, 0x20}, {HotkeyAction::app_action("play-pause"), false}},
                   }));
}

// The first bad text decides the message, here a modifier error, although a later text has an
// unknown key.
TEST(BuildHotkeyMap, ModifierMessageWhenTheFirstBadTextHasOne) {
    std::optional<std::string> error;
    build_hotkey_map(library_with({sound("a", "Foo+Bar"), sound("b", "Ctrl+Nope")}), error);
    EXPECT_EQ(error, std::string(UNKNOWN_MODIFIER_MESSAGE));
}

// enabled only makes the overlay entry global; the key is bound either way.
TEST(BuildHotkeyMap, OverlayKeyIsNeverSwitchedOffByEnabled) {
    std::optional<std::string> error;
    auto map = build_hotkey_map(library_with({}, "F8", false), error);
    EXPECT_FALSE(error);
    EXPECT_EQ(map, (HotkeyMap{{{0, 0x77}, {HotkeyAction::toggle_overlay(), false}}}));
}

// A hotkey thread without a key source, joined at the end of the test.
struct ThreadFixture : ::testing::Test {
    Sender<HotkeyUpdate> updates;
    std::unique_ptr<HotkeyLoop> loop;
    std::thread thread;

    // The loop gets no key source and own process id 1; only the update channel and the map in
    // force matter here.
    void SetUp() override {
        auto [tx, rx] = make_channel<HotkeyUpdate>();
        updates = std::move(tx);
        loop = std::make_unique<HotkeyLoop>(std::move(rx), HotkeyActions{},
                                            std::make_shared<std::atomic<bool>>(false),
                                            std::make_shared<std::atomic<bool>>(false), nullptr, 1);
        // run keeps taking updates until the channel closes.
        thread = std::thread([this] { loop->run(); });
    }
    // Ends the thread and gives the map it had in force.
    const HotkeyMap& final_map() {
        // Dropping the only sender closes the channel so run returns, and the map is read only
        // after the thread has ended.
        updates = Sender<HotkeyUpdate>();
        thread.join();
        return loop->map();
    }
    // Joins a thread a test left running, since destroying a joinable std::thread terminates the
    // program.
    void TearDown() override {
        if (thread.joinable()) final_map();
    }
};

// Without validation the error still comes back, yet every text that parses is installed.
TEST_F(ThreadFixture, WithoutValidationEveryValidBindingIsInstalled) {
    Library lib = library_with({sound("a", "Ctrl+Nope"), sound("b", "B")});
    EXPECT_EQ(error_of(apply_hotkeys(updates, lib, false)), std::string(UNKNOWN_KEY_MESSAGE));
    EXPECT_EQ(final_map(), (HotkeyMap{{{0, 0x42}, plays("b", false)}}));
}

// With validation the duplicate is reported and the earlier map stays in force.
TEST_F(ThreadFixture, WithValidationABadTextKeepsTheMapInForce) {
    EXPECT_EQ(error_of(apply_hotkeys(updates, library_with({sound("a", "A")}), true)),
              std::nullopt);
    Library bad = library_with({sound("a", "A"), sound("b", "A")});
    EXPECT_EQ(error_of(apply_hotkeys(updates, bad, true)),
              "A is assigned more than once in Plumora.");
    EXPECT_EQ(final_map(), (HotkeyMap{{{0, 0x41}, plays("a", false)}}));
}

// The second library has no hotkey at all, yet its empty map is sent and replaces the A binding;
// with no bindings only the modifiers are polled.
TEST_F(ThreadFixture, ALibraryWithoutHotkeysStillSendsAnEmptyMap) {
    EXPECT_EQ(error_of(apply_hotkeys(updates, library_with({sound("a", "A")}), true)),
              std::nullopt);
    EXPECT_EQ(error_of(apply_hotkeys(updates, library_with({sound("a", "")}), true)), std::nullopt);
    EXPECT_TRUE(final_map().empty());
    EXPECT_EQ(loop->polled_keys(),
              (std::vector<std::uint32_t>(POLLED_MODIFIERS.begin(), POLLED_MODIFIERS.end())));
}

TEST(ApplyHotkeys, ClosedChannels) {
    Library lib = library_with({sound("a", "A")});
    {
        auto [tx, rx] = make_channel<HotkeyUpdate>();
        { auto gone = std::move(rx); }
        // Sending fails once the receiver is gone.
        EXPECT_EQ(error_of(apply_hotkeys(tx, lib, true)), "sending on a closed channel");
    }
    {
        // The thread takes the update but drops its reply unanswered.
        auto [tx, rx] = make_channel<HotkeyUpdate>();
        // Polls until an update arrives. The update and its reply end are destroyed when the
        // lambda returns, so apply_hotkeys sees the reply channel closed.
        std::thread thread([rx = std::move(rx)]() mutable {
            HotkeyUpdate update;
            while (rx.try_recv(update) != RecvStatus::Value)
                rx.wait_for(std::chrono::milliseconds(5));
        });
        EXPECT_EQ(error_of(apply_hotkeys(tx, lib, true)), "receiving on a closed channel");
        thread.join();
    }
}

// Key text compared exactly, global flags, order among sounds that have hotkeys and every
// app_hotkeys entry all count. Sounds with blank hotkeys and unrelated fields do not.
TEST(HotkeysChanged, Table) {
    Library base = library_with({sound("a", "Ctrl+1", true), sound("b", ""), sound("c", "F2")},
                                "Backquote", true);
    base.app_hotkeys = {{"stop", {"F9", true}}};
    struct Case {
        const char* what;
        void (*change)(Library&);
        bool changed;
    };
    const Case cases[] = {
        {"nothing", [](Library&) {}, false},
        {"unrelated fields",
         [](Library& l) {
             l.dark = true;
             l.sounds[0].name = "x";
             l.settings.opacity = 0.6;
         },
         false},
        {"a sound without a hotkey added, moved and removed",
         [](Library& l) {
             l.sounds.push_back(sound("d", " "));
             std::swap(l.sounds[1], l.sounds[2]);
             l.sounds.erase(l.sounds.begin() + 2);
         },
         false},
        {"overlay enabled", [](Library& l) { l.settings.enabled = false; }, true},
        {"overlay key text", [](Library& l) { l.settings.key = "backquote"; }, true},
        {"overlay key blank added", [](Library& l) { l.settings.key = "Backquote "; }, true},
        {"a to A", [](Library& l) { l.sounds[2].hotkey = "f2"; }, true},
        {"sound global", [](Library& l) { l.sounds[0].hotkey_enabled = false; }, true},
        {"two sounds with hotkeys swapped", [](Library& l) { std::swap(l.sounds[0], l.sounds[2]); },
         true},
        {"hotkey removed", [](Library& l) { l.sounds[2].hotkey = ""; }, true},
        {"binding key", [](Library& l) { l.app_hotkeys["stop"].key = "F8"; }, true},
        {"binding enabled", [](Library& l) { l.app_hotkeys["stop"].enabled = false; }, true},
        {"entry outside APP_ACTIONS",
         [](Library& l) {
             l.app_hotkeys["other"] = {"F3", false};
         },
         true},
    };
    for (const auto& c : cases) {
        // Each case changes a fresh copy of base.
        Library changed = base;
        c.change(changed);
        EXPECT_EQ(hotkeys_changed(base, changed), c.changed) << c.what;
    }
}

// Blank hotkeys are skipped on both sides, but ids and exact text, trailing blank included, must
// match.
TEST(SoundHotkeysEqual, BlankHotkeysAreIgnoredButIdsCount) {
    EXPECT_TRUE(sound_hotkeys_equal({sound("a", "\t"), sound("b", "B")}, {sound("b", "B")}));
    EXPECT_FALSE(sound_hotkeys_equal({sound("a", "B")}, {sound("b", "B")}));
    EXPECT_FALSE(sound_hotkeys_equal({sound("a", "B")}, {sound("a", "B"), sound("c", "C")}));
    EXPECT_FALSE(sound_hotkeys_equal({sound("a", "B")}, {sound("a", "B ")}));
}

}  // namespace
}  // namespace plumora
