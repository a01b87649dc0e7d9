/*
 * Checks that parse_hotkey turns hotkey text into a chord, no binding or an error. Checks that
 * format_chord writes each chord as text that parses back to the same chord. Checks that the key
 * table behind both is consistent. Most tests are tables of input and expected output checked in
 * one loop.
 */
#include "shortcut/chord.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "shortcut/key_table.hpp"

namespace plumora {

// gtest finds this through argument-dependent lookup, so it must stay in namespace plumora beside
// ParsedHotkey; a chord prints as its modifier bits and key code.
void PrintTo(const ParsedHotkey& p, std::ostream* os) {
    switch (p.kind) {
        case ParsedHotkey::Kind::NoBinding:
            *os << "no binding";
            break;
        case ParsedHotkey::Kind::Chord:
            *os << "(" << p.chord.modifiers << ", " << p.chord.key_code << ")";
            break;
        case ParsedHotkey::Kind::Error:
            *os << "\"" << p.message << "\"";
            break;
    }
}

namespace {

// Short names keep each error row of the table below on one line.
constexpr auto MOD = UNKNOWN_MODIFIER_MESSAGE;
constexpr auto KEY = UNKNOWN_KEY_MESSAGE;

struct ParseCase {
    std::string_view text;
    ParsedHotkey expected;
};

// Builds the expected result for text that parses to the given modifier bits and key code.
ParsedHotkey chord(std::uint32_t modifiers, std::uint32_t code) {
    return ParsedHotkey::of(Chord{modifiers, code});
}

// A lone F is the letter key 0x46, not a function key. F07 and numpad09 accept a leading zero,
// while F0, F25 and NUMPAD10 fall out of range. Raw VK- codes are hex and must lie in 1 to 254, so
// VK-0 and VK-FF fail. Modifier value 15 is all four bits, matching the Ctrl+Alt+Shift+Win row of
// the format table.
TEST(ParseHotkey, Table) {
    const ParseCase cases[] = {
        // Nothing bound.
        {"", ParsedHotkey::none()},
        {"   ", ParsedHotkey::none()},
        {"\t\n \xC2\xA0\xE3\x80\x80", ParsedHotkey::none()},
        // The plus sign is never a key.
        {"+", ParsedHotkey::error(MOD)},
        {"Ctrl+", ParsedHotkey::error(KEY)},
        {"+A", ParsedHotkey::error(MOD)},
        {"Ctrl++A", ParsedHotkey::error(MOD)},
        {"Ctrl++", ParsedHotkey::error(MOD)},
        // Modifiers are examined before the key.
        {"Foo+Bar", ParsedHotkey::error(MOD)},
        {"Ctrl+Foo", ParsedHotkey::error(KEY)},
        {"Control+A", ParsedHotkey::error(MOD)},
        {"Shift+Ctrl", ParsedHotkey::error(KEY)},
        {"Alt", ParsedHotkey::error(KEY)},
        {"Win", ParsedHotkey::error(KEY)},
        // Single characters.
        {";", ParsedHotkey::error(KEY)},
        {"/", ParsedHotkey::error(KEY)},
        {"'", ParsedHotkey::error(KEY)},
        {"\xC3\xA9", ParsedHotkey::error(KEY)},
        {"Semicolon", chord(0, 0xBA)},
        {",", chord(0, 0xBC)},
        {"-", chord(0, 0xBD)},
        {".", chord(0, 0xBE)},
        {"=", chord(0, 0xBB)},
        {"`", chord(0, 0xC0)},
        {"0", chord(0, 0x30)},
        {"9", chord(0, 0x39)},
        {"a", chord(0, 0x41)},
        {"z", chord(0, 0x5A)},
        // Function keys.
        {"F", chord(0, 0x46)},
        {"F0", ParsedHotkey::error(KEY)},
        {"F25", ParsedHotkey::error(KEY)},
        {"f24", chord(0, 0x87)},
        {"F1", chord(0, 0x70)},
        {"F07", chord(0, 0x76)},
        {"F+1", ParsedHotkey::error(MOD)},
        {"F-1", ParsedHotkey::error(KEY)},
        {"F 1", ParsedHotkey::error(KEY)},
        {"F4294967297", ParsedHotkey::error(KEY)},  // would wrap to 1 in 32 bits
        // Keypad digits.
        {"Numpad", ParsedHotkey::error(KEY)},
        {"NUMPAD10", ParsedHotkey::error(KEY)},
        {"numpad09", chord(0, 0x69)},
        {"Numpad0", chord(0, 0x60)},
        {"NumpadAdd", chord(0, 0x6B)},
        // Raw codes.
        {"VK-0", ParsedHotkey::error(KEY)},
        {"VK-FF", ParsedHotkey::error(KEY)},
        {"VK-", ParsedHotkey::error(KEY)},
        {"vk-fe", chord(0, 0xFE)},
        {"VK-0041", chord(0, 0x41)},
        {"VK-E2", chord(0, 0xE2)},
        {"VK-10", chord(0, 0x10)},
        {"VK-+1", ParsedHotkey::error(MOD)},
        {"VK-100000001", ParsedHotkey::error(KEY)},
        // Names in any case, modifiers in any order and repeated.
        {"pageup", chord(0, 0x21)},
        {"PAGEUP", chord(0, 0x21)},
        {"PageUp", chord(0, 0x21)},
        {"Backquote", chord(0, 0xC0)},
        {"backquote", chord(0, 0xC0)},
        {"Win+L", chord(MOD_WIN, 0x4C)},
        {"LeftWin", chord(0, 0x5B)},
        {"shift+ctrl+1", chord(MOD_CTRL | MOD_SHIFT, 0x31)},
        {"Ctrl+Shift+1", chord(MOD_CTRL | MOD_SHIFT, 0x31)},
        {"ctrl+shift+ctrl+1", chord(MOD_CTRL | MOD_SHIFT, 0x31)},
        {"  Ctrl + Alt\t+ Shift +Win+ F12  ", chord(15, 0x7B)},
        {"\xC2\xA0"
         "Ctrl\xE2\x80\x83+\xE2\x80\xA8"
         "K\xE3\x80\x80",
         chord(MOD_CTRL, 0x4B)},
        {"Ctrl+LeftShift", chord(MOD_CTRL, 0xA0)},
    };
    // EXPECT_EQ keeps going after a mismatch, and the streamed text names the input that failed.
    for (const auto& c : cases) EXPECT_EQ(parse_hotkey(c.text), c.expected) << "text: " << c.text;
}

// Modifiers are written in the order Ctrl, Alt, Shift, Win, whatever their bits. A code without a
// name is written as VK- and two uppercase hex digits, so 0x0A gives VK-0A.
TEST(FormatChord, Table) {
    const std::pair<Chord, std::string_view> cases[] = {
        {{15, 0x7B}, "Ctrl+Alt+Shift+Win+F12"},
        {{MOD_CTRL, 0xA0}, "Ctrl+LeftShift"},
        {{0, 0x65}, "Numpad5"},
        {{0, 0x41}, "A"},
        {{0, 0x30}, "0"},
        {{0, 0x0A}, "VK-0A"},
        {{0, 0xE2}, "VK-E2"},
        {{0, 0x10}, "VK-10"},
        {{MOD_ALT, 0x0A}, "Alt+VK-0A"},
        {{0, 0x5B}, "LeftWin"},
        {{0, 0xC0}, "Backquote"},
        {{0, 0x70}, "F1"},
        {{0, 0x87}, "F24"},
        {{MOD_SHIFT | MOD_ALT, 0xFE}, "Alt+Shift+VK-FE"},
    };
    for (const auto& [c, text] : cases) EXPECT_EQ(format_chord(c), text);
}

// Round trip over all 16 modifier combinations and codes 1 to 254, 4064 chords in all; ASSERT
// stops at the first mismatch instead of flooding the output.
TEST(FormatChord, ReadsBackEveryChord) {
    for (std::uint32_t modifiers = 0; modifiers < 16; ++modifiers) {
        for (std::uint32_t code = 1; code <= 254; ++code) {
            Chord c{modifiers, code};
            std::string text = format_chord(c);
            ASSERT_EQ(parse_hotkey(text), ParsedHotkey::of(c)) << text;
        }
    }
}

// Codes must be unique and within 1 to 254, and every key needs a keysym name. Keysyms, counting
// the extra ones in also, must be unique across the whole table.
TEST(KeyTable, NamesCodesAndKeysymsAreUnique) {
    std::set<std::uint32_t> codes;
    std::set<std::string, std::less<>> names;
    std::set<std::uint32_t> keysyms;
    for (const Key& key : KEYS) {
        EXPECT_TRUE(codes.insert(key.code).second) << key.code;
        EXPECT_GE(key.code, 1u);
        EXPECT_LE(key.code, 254u);
        EXPECT_FALSE(key.keysym_name.empty()) << key.code;
        EXPECT_TRUE(keysyms.insert(key.keysym).second) << key.keysym_name;
        for (std::uint32_t also : key.also) {
            // A zero ends the also list, so the slots after it are not checked.
            if (also == 0) break;
            EXPECT_TRUE(keysyms.insert(also).second) << key.keysym_name;
        }
        if (key.name.empty()) {
            // A key without a name is written by its code and read back so.
            EXPECT_EQ(format_chord(Chord{0, key.code}).substr(0, 3), "VK-");
            continue;
        }
        // Names are compared in lower case because parsing ignores case, so names differing only
        // in case would collide.
        std::string lower(key.name);
        // The cast to unsigned char keeps tolower defined for bytes above 127.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(names.insert(lower).second) << key.name;
        // Every name reads back to its own code, and is how the code is written.
        EXPECT_EQ(parse_hotkey(key.name), ParsedHotkey::of(Chord{0, key.code}));
        EXPECT_EQ(format_chord(Chord{0, key.code}), key.name);
    }
    // In the order of the codes.
    EXPECT_TRUE(std::ranges::is_sorted(KEYS, {}, &Key::code));
}

}  // namespace
}  // namespace plumora
