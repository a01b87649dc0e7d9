/*
 * Feeds scripted key presses and releases to on_key and checks the chords it queues, then checks
 * which codes set bits in down_keys and which modifier bits current_modifiers reports. Each case
 * starts from a fresh KeyState, so the expected chord list depends only on that case's events, in
 * order.
 */
#include "shortcut/key_state.hpp"

#include <gtest/gtest.h>

#include "shortcut/chord.hpp"
#include "shortcut/key_state_internal.hpp"

namespace plumora {
namespace {

// One input to on_key: a key code and true for a press, false for a release.
struct Event {
    std::uint32_t code;
    bool down;
};

// A named case: the events fed in order and the whole chord queue expected afterwards, each chord
// written as {modifier bits, key code}.
struct Sequence {
    const char* what;
    std::vector<Event> events;
    std::vector<Chord> chords;
};

constexpr std::uint32_t L_SHIFT = 0xA0, R_SHIFT = 0xA1, L_CTRL = 0xA2, L_ALT = 0xA4, R_ALT = 0xA5,
                        L_WIN = 0x5B, KEY_A = 0x41, KEY_K = 0x4B;

// The cases fix the rules: a non-modifier key fires once, on its first press, with the modifiers
// then held. A repeated press adds nothing. A modifier fires on its own release only while it is
// still the pending one, and a later modifier press replaces it. For example, Ctrl down then A
// down queues {MOD_CTRL, KEY_A} at once, and the releases that follow add nothing.
TEST(OnKey, Sequences) {
    const Sequence cases[] = {
        {"a held key fires once",
         {{KEY_A, true}, {KEY_A, true}, {KEY_A, true}, {KEY_A, false}},
         {{0, KEY_A}}},
        {"pressed again after release fires again",
         {{KEY_A, true}, {KEY_A, false}, {KEY_A, true}},
         {{0, KEY_A}, {0, KEY_A}}},
        {"a modifier alone fires on release", {{L_ALT, true}, {L_ALT, false}}, {{0, L_ALT}}},
        {"right alt and left win alone",
         {{R_ALT, true}, {R_ALT, false}, {L_WIN, true}, {L_WIN, false}},
         {{0, R_ALT}, {0, L_WIN}}},
        {"Ctrl, Shift, Shift up gives Ctrl+LeftShift; Ctrl up nothing more",
         {{L_CTRL, true}, {L_SHIFT, true}, {L_SHIFT, false}, {L_CTRL, false}},
         {{MOD_CTRL, L_SHIFT}}},
        {"Ctrl, A gives Ctrl+A at once and nothing on release",
         {{L_CTRL, true}, {KEY_A, true}, {KEY_A, false}, {L_CTRL, false}},
         {{MOD_CTRL, KEY_A}}},
        {"Ctrl, Shift and K together",
         {{L_CTRL, true},
          {L_SHIFT, true},
          {KEY_K, true},
          {KEY_K, false},
          {L_SHIFT, false},
          {L_CTRL, false}},
         {{MOD_CTRL | MOD_SHIFT, KEY_K}}},
        {"a later modifier press takes the pending one's place",
         {{L_CTRL, true}, {L_SHIFT, true}, {L_CTRL, false}, {L_SHIFT, false}},
         {{MOD_CTRL, L_SHIFT}}},
        {"the modifier's own bit is not in its chord; the other side's is",
         {{L_SHIFT, true}, {R_SHIFT, true}, {R_SHIFT, false}},
         {{MOD_SHIFT, R_SHIFT}}},
        {"generic codes count as modifiers", {{0x11, true}, {KEY_A, true}}, {{MOD_CTRL, KEY_A}}},
        {"codes 0 and 255 change nothing",
         {{0, true}, {255, true}, {0, false}, {255, false}, {300, true}},
         {}},
        {"releases of keys that are not down change nothing", {{KEY_A, false}, {L_ALT, false}}, {}},
        {"a modifier auto-repeat keeps it pending",
         {{L_ALT, true}, {L_ALT, true}, {L_ALT, false}},
         {{0, L_ALT}}},
    };
    for (const auto& c : cases) {
        // A new state for each case, so the down keys and the pending modifier of one case cannot
        // carry into the next.
        KeyState state;
        for (const auto& e : c.events) on_key(state, e.code, e.down);
        // Compares the whole queue, count and order included; c.what names the failing case.
        EXPECT_EQ(state.chord_queue, c.chords) << c.what;
    }
}

// Codes 0 and 255 are rejected and 254 is accepted, which marks the edges of the range on_key
// records in down_keys.
TEST(OnKey, CodeZeroAndOutOfRangeLeaveTheBitsAlone) {
    KeyState state;
    on_key(state, 0, true);
    on_key(state, 255, true);
    EXPECT_TRUE(state.down_keys.none());
    on_key(state, 254, true);
    EXPECT_TRUE(state.is_down(254));
}

TEST(CurrentModifiers, EachCodeSetsItsBit) {
    // Each code pressed alone must report exactly one modifier bit, whether it is a generic code
    // or a side-specific one; KEY_A reports none.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0x10, MOD_SHIFT}, {0xA0, MOD_SHIFT}, {0xA1, MOD_SHIFT}, {0x11, MOD_CTRL},
        {0xA2, MOD_CTRL},  {0xA3, MOD_CTRL},  {0x12, MOD_ALT},   {0xA4, MOD_ALT},
        {0xA5, MOD_ALT},   {0x5B, MOD_WIN},   {0x5C, MOD_WIN},   {0x41, 0},
    };
    for (auto [code, bit] : cases) {
        KeyState state;
        on_key(state, code, true);
        EXPECT_EQ(current_modifiers(state), bit) << code;
    }
    KeyState all;
    // One code from each of the four groups is held at once, so the mask must carry all four bits
    // together, which the test expects to total 15.
    for (std::uint32_t code : {0xA1u, 0xA3u, 0xA5u, 0x5Cu}) on_key(all, code, true);
    EXPECT_EQ(current_modifiers(all), 15u);
}

}  // namespace
}  // namespace plumora
