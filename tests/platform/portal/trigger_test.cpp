#include "platform/portal/trigger.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "shortcut/chord.hpp"
#include "shortcut/key_table.hpp"

namespace plumora::portal {
namespace {

struct TriggerCase {
    std::string_view hotkey;
    std::optional<std::string> trigger;
};

TEST(ShortcutTrigger, Table) {
    const TriggerCase cases[] = {
        {"Ctrl+Shift+1", "CTRL+SHIFT+1"},
        {"shift+ctrl+1", "CTRL+SHIFT+1"},
        {"F9", "F9"},
        {"F24", "F24"},
        {"Backquote", "grave"},
        {"A", "a"},
        {"Ctrl+Alt+Shift+Win+Z", "CTRL+ALT+SHIFT+LOGO+z"},
        {"Win+L", "LOGO+l"},
        {"Alt+Enter", "ALT+Return"},
        {"Numpad0", "KP_0"},
        {"Ctrl+Numpad9", "CTRL+KP_9"},
        {"NumpadAdd", "KP_Add"},
        {"PageUp", "Prior"},
        {"PageDown", "Next"},
        {"Space", "space"},
        {"Quote", "apostrophe"},
        {"MediaPlayPause", "XF86AudioPlay"},
        {"LeftCtrl", "Control_L"},
        {"Ctrl+LeftShift", "CTRL+Shift_L"},
        {"VK-E2", "less"},
        {"VK-0C", "KP_Begin"},
        // Keys without a keysym name of their own have no trigger to ask for.
        {"VK-10", std::nullopt},
        {"Alt+VK-0A", std::nullopt},
    };
    for (const auto& c : cases) {
        ParsedHotkey parsed = parse_hotkey(c.hotkey);
        ASSERT_EQ(parsed.kind, ParsedHotkey::Kind::Chord) << c.hotkey;
        EXPECT_EQ(shortcut_trigger(parsed.chord), c.trigger) << c.hotkey;
    }
}

// Every code a chord can hold: where it has a trigger, its key part is a
// keysym name that xkbcommon knows, spelled as xkbcommon spells it, and the
// key table's number for that keysym is xkbcommon's.
TEST(ShortcutTrigger, KeysAreXkbNames) {
    std::size_t named = 0;
    for (std::uint32_t code = 1; code <= 254; ++code) {
        std::optional<std::string> trigger = shortcut_trigger(Chord{0, code});
        if (!trigger) continue;
        ++named;
        xkb_keysym_t sym = xkb_keysym_from_name(trigger->c_str(), XKB_KEYSYM_NO_FLAGS);
        ASSERT_NE(sym, XKB_KEY_NoSymbol) << *trigger;
        char name[64];
        ASSERT_GT(xkb_keysym_get_name(sym, name, sizeof name), 0);
        EXPECT_EQ(std::string(name), *trigger) << format_chord(Chord{0, code});
        EXPECT_EQ(sym, key_of_code(code)->keysym) << *trigger;
    }
    // Every row of the key table.
    EXPECT_EQ(named, KEYS.size());
}

}  // namespace
}  // namespace plumora::portal
