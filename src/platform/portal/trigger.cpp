#include "platform/portal/trigger.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace plumora::portal {

namespace {

// Key codes that are neither digits, letters, Numpad digits nor F keys, with
// their xkbcommon keysym names.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 55> KEYSYM_NAMES{{
    {0x08, "BackSpace"},
    {0x09, "Tab"},
    {0x0D, "Return"},
    {0x13, "Pause"},
    {0x14, "Caps_Lock"},
    {0x1B, "Escape"},
    {0x20, "space"},
    {0x21, "Prior"},
    {0x22, "Next"},
    {0x23, "End"},
    {0x24, "Home"},
    {0x25, "Left"},
    {0x26, "Up"},
    {0x27, "Right"},
    {0x28, "Down"},
    {0x2C, "Print"},
    {0x2D, "Insert"},
    {0x2E, "Delete"},
    {0x5B, "Super_L"},
    {0x5C, "Super_R"},
    {0x5D, "Menu"},
    {0x6A, "KP_Multiply"},
    {0x6B, "KP_Add"},
    {0x6D, "KP_Subtract"},
    {0x6E, "KP_Decimal"},
    {0x6F, "KP_Divide"},
    {0x90, "Num_Lock"},
    {0x91, "Scroll_Lock"},
    {0xA0, "Shift_L"},
    {0xA1, "Shift_R"},
    {0xA2, "Control_L"},
    {0xA3, "Control_R"},
    {0xA4, "Alt_L"},
    {0xA5, "Alt_R"},
    {0xA6, "XF86Back"},
    {0xA7, "XF86Forward"},
    {0xAD, "XF86AudioMute"},
    {0xAE, "XF86AudioLowerVolume"},
    {0xAF, "XF86AudioRaiseVolume"},
    {0xB0, "XF86AudioNext"},
    {0xB1, "XF86AudioPrev"},
    {0xB2, "XF86AudioStop"},
    {0xB3, "XF86AudioPlay"},
    {0xBA, "semicolon"},
    {0xBB, "equal"},
    {0xBC, "comma"},
    {0xBD, "minus"},
    {0xBE, "period"},
    {0xBF, "slash"},
    {0xC0, "grave"},
    {0xDB, "bracketleft"},
    {0xDC, "backslash"},
    {0xDD, "bracketright"},
    {0xDE, "apostrophe"},
    // The extra key of ISO keyboards, as the X11 key source reads it.
    {0xE2, "less"},
}};

// The modifier bits in the order the trigger names them.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 4> MODIFIER_NAMES{{
    {MOD_CTRL, "CTRL"},
    {MOD_ALT, "ALT"},
    {MOD_SHIFT, "SHIFT"},
    {MOD_WIN, "LOGO"},
}};

std::optional<std::string> key_name(std::uint32_t code) {
    if (code >= 0x30 && code <= 0x39) return std::string(1, static_cast<char>(code));
    // Keysym names of letters are the unshifted ones; Shift is a modifier.
    if (code >= 0x41 && code <= 0x5A) return std::string(1, static_cast<char>(code + 0x20));
    if (code >= 0x60 && code <= 0x69) return "KP_" + std::to_string(code - 0x60);
    if (code >= 0x70 && code <= 0x87) return "F" + std::to_string(code - 0x6F);
    for (const auto& [key, name] : KEYSYM_NAMES)
        if (key == code) return std::string(name);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> shortcut_trigger(const Chord& chord) {
    std::optional<std::string> key = key_name(chord.key_code);
    if (!key) return std::nullopt;
    std::string text;
    for (const auto& [bit, name] : MODIFIER_NAMES) {
        if (!(chord.modifiers & bit)) continue;
        text += name;
        text += '+';
    }
    return text + *key;
}

}  // namespace plumora::portal
