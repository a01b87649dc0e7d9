#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plumora {

// Modifier bits of a chord; no other bit is ever set.
inline constexpr std::uint32_t MOD_ALT = 1;
inline constexpr std::uint32_t MOD_CTRL = 2;
inline constexpr std::uint32_t MOD_SHIFT = 4;
inline constexpr std::uint32_t MOD_WIN = 8;

// One key combination: the held modifiers and the Windows virtual-key code of
// the key (1 to 254, as in shortcut/key_table.hpp). The key may itself be a
// modifier key: LeftCtrl pressed and released alone is (0, 0xA2).
struct Chord {
    std::uint32_t modifiers = 0;
    std::uint32_t key_code = 0;

    bool operator==(const Chord&) const = default;
};

struct ChordHash {
    std::size_t operator()(const Chord& c) const noexcept {
        return std::hash<std::uint32_t>{}(c.modifiers << 8 | c.key_code);
    }
};

inline constexpr std::string_view UNKNOWN_MODIFIER_MESSAGE =
    "Unknown modifier. Use Ctrl, Alt, Shift or Win.";
inline constexpr std::string_view UNKNOWN_KEY_MESSAGE =
    "Unknown key. Use the capture button to record it.";

// What a hotkey text stands for: nothing (an empty or blank text), a chord,
// or one of the two messages above.
struct ParsedHotkey {
    enum class Kind { NoBinding, Chord, Error };
    Kind kind = Kind::NoBinding;
    Chord chord;               // when kind is Chord
    std::string_view message;  // when kind is Error: one of the two messages

    static ParsedHotkey none() { return {}; }
    static ParsedHotkey of(Chord c) { return {Kind::Chord, c, {}}; }
    static ParsedHotkey error(std::string_view m) { return {Kind::Error, {}, m}; }
    bool operator==(const ParsedHotkey&) const = default;
};

// Reads a hotkey text such as "Ctrl+Shift+1", "f9" or "`". Case-insensitive,
// blanks around the pieces are ignored; a bad modifier is reported before a
// bad key.
ParsedHotkey parse_hotkey(std::string_view text);

// The one canonical text of a chord: modifiers in the order Ctrl, Alt, Shift,
// Win, then the key, joined by "+". parse_hotkey reads it back to the same chord.
std::string format_chord(const Chord& chord);

}  // namespace plumora
