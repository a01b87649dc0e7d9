/*
 * Checks the key table's mapping from X keysyms to key codes without needing a display. Every
 * table row must be reached from its own keysym, several alternative keysyms must land on an
 * existing row, and for a physical key given as its list of keysyms the unshifted one decides. The
 * local helper wraps key_of_keysym so that a keysym with no row reads as 0, which lets every
 * expectation compare plain numbers. The last test only tries to open a key source on a display
 * name with no server behind it.
 */
#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/x11/key_source.hpp"
#include "platform/x11/key_source_internal.hpp"
#include "shortcut/key_table.hpp"

namespace plumora::x11 {
namespace {

// The code the key table gives an X keysym, 0 for none.
std::uint32_t virtual_key_for_keysym(std::uint32_t sym) {
    // A null row means the keysym is not in the table; 0 then stands for "no key" in every
    // expectation below.
    const Key* key = key_of_keysym(sym);
    return key ? key->code : 0;
}

// The key table's keysym numbers against the X headers: every row of the
// table is one of these keys.
TEST(VirtualKeyForKeysym, EveryKeyOfTheTableHasItsKeysym) {
    // Keysym and expected code for each table row that is not a letter, digit, keypad digit or
    // function key; those ranges are checked by the loops that follow.
    const std::pair<std::uint32_t, std::uint32_t> named[] = {
        {XK_BackSpace, 0x08},
        {XK_Tab, 0x09},
        {XK_KP_Begin, 0x0C},
        {XK_Return, 0x0D},
        {XK_Pause, 0x13},
        {XK_Caps_Lock, 0x14},
        {XK_Escape, 0x1B},
        {XK_space, 0x20},
        {XK_Prior, 0x21},
        {XK_Next, 0x22},
        {XK_End, 0x23},
        {XK_Home, 0x24},
        {XK_Left, 0x25},
        {XK_Up, 0x26},
        {XK_Right, 0x27},
        {XK_Down, 0x28},
        {XK_Print, 0x2C},
        {XK_Insert, 0x2D},
        {XK_Delete, 0x2E},
        {XK_Super_L, 0x5B},
        {XK_Super_R, 0x5C},
        {XK_Menu, 0x5D},
        {XK_KP_Multiply, 0x6A},
        {XK_KP_Add, 0x6B},
        {XK_KP_Separator, 0x6C},
        {XK_KP_Subtract, 0x6D},
        {XK_KP_Decimal, 0x6E},
        {XK_KP_Divide, 0x6F},
        {XK_Num_Lock, 0x90},
        {XK_Scroll_Lock, 0x91},
        {XK_Shift_L, 0xA0},
        {XK_Shift_R, 0xA1},
        {XK_Control_L, 0xA2},
        {XK_Control_R, 0xA3},
        {XK_Alt_L, 0xA4},
        {XK_Alt_R, 0xA5},
        {XF86XK_Back, 0xA6},
        {XF86XK_Forward, 0xA7},
        {XF86XK_AudioMute, 0xAD},
        {XF86XK_AudioLowerVolume, 0xAE},
        {XF86XK_AudioRaiseVolume, 0xAF},
        {XF86XK_AudioNext, 0xB0},
        {XF86XK_AudioPrev, 0xB1},
        {XF86XK_AudioStop, 0xB2},
        {XF86XK_AudioPlay, 0xB3},
        {XK_semicolon, 0xBA},
        {XK_equal, 0xBB},
        {XK_comma, 0xBC},
        {XK_minus, 0xBD},
        {XK_period, 0xBE},
        {XK_slash, 0xBF},
        {XK_grave, 0xC0},
        {XK_bracketleft, 0xDB},
        {XK_backslash, 0xDC},
        {XK_bracketright, 0xDD},
        {XK_apostrophe, 0xDE},
        {XK_less, 0xE2},  // the extra key between left Shift and Z of ISO keyboards
    };
    // Each code reached by a check, so the two assertions at the end can compare it with the whole
    // table.
    std::set<std::uint32_t> covered;
    auto check = [&](std::uint32_t sym, std::uint32_t vk) {
        EXPECT_EQ(virtual_key_for_keysym(sym), vk) << std::hex << sym;
        covered.insert(vk);
    };
    for (auto [sym, vk] : named) check(sym, vk);
    // Lower and upper case of a letter give the same code: XK_a + 2 and XK_A + 2 both map to 0x43.
    for (std::uint32_t i = 0; i < 26; ++i) {
        check(XK_a + i, 0x41 + i);
        check(XK_A + i, 0x41 + i);
    }
    for (std::uint32_t i = 0; i < 10; ++i) {
        check(XK_0 + i, 0x30 + i);
        check(XK_KP_0 + i, 0x60 + i);
    }
    // F1 to F24 give 0x70 to 0x87; F25 has no row, as the next test shows.
    for (std::uint32_t i = 0; i < 24; ++i) check(XK_F1 + i, 0x70 + i);
    // Together with the size check below, the codes reached by the checks must match the table's
    // rows one for one, with none missing and none extra.
    for (const Key& key : KEYS) EXPECT_TRUE(covered.count(key.code)) << key.keysym_name;
    EXPECT_EQ(covered.size(), KEYS.size());
}

TEST(VirtualKeyForKeysym, OtherKeysymsOfAKey) {
    EXPECT_EQ(virtual_key_for_keysym(XK_F25), 0u);
    // Alternative keysyms that share a row with a named key: AltGr's keysym gives the right Alt
    // code, Meta the left Alt, keypad Enter the Return code.
    EXPECT_EQ(virtual_key_for_keysym(XK_ISO_Level3_Shift), 0xA5u);  // AltGr
    EXPECT_EQ(virtual_key_for_keysym(XK_Meta_L), 0xA4u);
    EXPECT_EQ(virtual_key_for_keysym(XK_KP_Enter), 0x0Du);
    EXPECT_EQ(virtual_key_for_keysym(XK_ISO_Left_Tab), 0x09u);
    EXPECT_EQ(virtual_key_for_keysym(XK_KP_Prior), 0x21u);
    EXPECT_EQ(virtual_key_for_keysym(XK_KP_Delete), 0x2Eu);
    EXPECT_EQ(virtual_key_for_keysym(XK_Sys_Req), 0x2Cu);
    EXPECT_EQ(virtual_key_for_keysym(XF86XK_AudioPause), 0xB3u);
    // A keysym outside the table, such as a Latin-1 letter, and keysym 0 both give 0.
    EXPECT_EQ(virtual_key_for_keysym(XK_eacute), 0u);
    EXPECT_EQ(virtual_key_for_keysym(0), 0u);
}

TEST(VirtualKeyForKey, UnshiftedSymbolDecides) {
    struct Case {
        std::vector<std::uint32_t> syms;
        std::uint32_t vk;
    };
    // The first keysym is the unshifted one. When it has no row, a later one decides: ampersand
    // has none, so {ampersand, 1} gives the 1 key's 0x31. On keypad keys the keypad symbol wins
    // even where the first keysym has a row of its own: KP_Delete alone gives 0x2E, yet
    // {KP_Delete, KP_Decimal} gives 0x6E. An all-zero or empty list gives 0.
    const Case cases[] = {
        {{XK_1, XK_exclam}, 0x31},  // Shift+1 is still the key 1
        {{XK_k, XK_K}, 0x4B},
        {{XK_comma, XK_less}, 0xBC},
        {{XK_KP_End, XK_KP_1}, 0x61},  // keypad keys whatever Num Lock says
        {{XK_KP_Delete, XK_KP_Decimal}, 0x6E},
        {{XK_KP_Add, XK_KP_Add}, 0x6B},
        {{XK_ampersand, XK_1}, 0x31},  // a French top-row key
        {{XK_eacute, XK_2, XK_asciitilde}, 0x32},
        {{XK_Alt_L, XK_Meta_L}, 0xA4},
        {{0, 0}, 0},
        {{}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(virtual_key_for_key(c.syms), c.vk) << std::hex << c.syms.size();
}

// Opening a display with no server behind it gives no source rather than a broken one.
TEST(OpenKeySource, NoDisplayGivesNoSource) { EXPECT_EQ(open_key_source(":4093"), nullptr); }

}  // namespace
}  // namespace plumora::x11
