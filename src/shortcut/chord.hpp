#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plumora {

// Modifier bits of a chord; no other bit is ever set.
inline constexpr std::uint32_t MOD_ALT = 1;
inline constexpr std::uint32_t MOD_CTRL = 2;
inline constexpr std::uint32_t MOD_SHIFT = 4;
inline constexpr std::uint32_t MOD_WIN = 8;

// One key combination: the held modifiers and the Windows virtual-key code of
// the key (1 to 254). The key may itself be a modifier key: LeftCtrl pressed
// and released alone is (0, 0xA2).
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

struct KeyName {
    std::uint32_t code;
    std::string_view name;
};

// The named keys, used both for reading and for writing hotkey texts. The
// generic Shift, Ctrl and Alt codes have no row: those words are modifiers.
inline constexpr std::array<KeyName, 54> KEY_NAMES{{
    {0x08, "Backspace"},      {0x09, "Tab"},
    {0x0D, "Enter"},          {0x13, "Pause"},
    {0x14, "CapsLock"},       {0x1B, "Escape"},
    {0x20, "Space"},          {0x21, "PageUp"},
    {0x22, "PageDown"},       {0x23, "End"},
    {0x24, "Home"},           {0x25, "ArrowLeft"},
    {0x26, "ArrowUp"},        {0x27, "ArrowRight"},
    {0x28, "ArrowDown"},      {0x2C, "PrintScreen"},
    {0x2D, "Insert"},         {0x2E, "Delete"},
    {0x5B, "LeftWin"},        {0x5C, "RightWin"},
    {0x5D, "ContextMenu"},    {0x6A, "NumpadMultiply"},
    {0x6B, "NumpadAdd"},      {0x6D, "NumpadSubtract"},
    {0x6E, "NumpadDecimal"},  {0x6F, "NumpadDivide"},
    {0x90, "NumLock"},        {0x91, "ScrollLock"},
    {0xA0, "LeftShift"},      {0xA1, "RightShift"},
    {0xA2, "LeftCtrl"},       {0xA3, "RightCtrl"},
    {0xA4, "LeftAlt"},        {0xA5, "RightAlt"},
    {0xA6, "BrowserBack"},    {0xA7, "BrowserForward"},
    {0xAD, "VolumeMute"},     {0xAE, "VolumeDown"},
    {0xAF, "VolumeUp"},       {0xB0, "MediaNext"},
    {0xB1, "MediaPrevious"},  {0xB2, "MediaStop"},
    {0xB3, "MediaPlayPause"}, {0xBA, "Semicolon"},
    {0xBB, "Equal"},          {0xBC, "Comma"},
    {0xBD, "Minus"},          {0xBE, "Period"},
    {0xBF, "Slash"},          {0xC0, "Backquote"},
    {0xDB, "BracketLeft"},    {0xDC, "Backslash"},
    {0xDD, "BracketRight"},   {0xDE, "Quote"},
}};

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

// The name of a KEY_NAMES code, if it has one.
std::optional<std::string_view> key_name(std::uint32_t code);

}  // namespace plumora
