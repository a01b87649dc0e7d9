#pragma once

// Every key a hotkey can name, in one table: the code a chord stores, the
// key's name in a hotkey text, and the X keysym the desktop reports for it
// (its number for the X11 key source, its xkbcommon name for the portal's
// shortcut triggers). Keysyms are plain numbers here, so the table needs no
// platform header; the X11 and portal tests hold it to theirs.

#include <array>
#include <cstdint>
#include <string_view>

namespace plumora {

struct Key {
    // The Windows virtual-key code the stored hotkeys use (1 to 254).
    std::uint32_t code;
    // Its name in a hotkey text; empty for a key that is written VK-xx.
    std::string_view name;
    // The keysym's xkbcommon name, and its number.
    std::string_view keysym_name;
    std::uint32_t keysym;
    // Other keysyms the same key reads as: keypad keys with Num Lock off,
    // AltGr, capital letters; 0 ends the list.
    std::array<std::uint32_t, 2> also{};
};

// In the order of the codes, each code once. The generic Shift, Ctrl and Alt
// codes have no row: those words are modifiers.
inline constexpr std::array<Key, 127> KEYS{{
    {0x08, "Backspace", "BackSpace", 0xFF08},
    {0x09, "Tab", "Tab", 0xFF09, {0xFE20}},  // ISO_Left_Tab
    {0x0C, "", "KP_Begin", 0xFF9D},
    {0x0D, "Enter", "Return", 0xFF0D, {0xFF8D}},  // KP_Enter
    {0x13, "Pause", "Pause", 0xFF13, {0xFF6B}},   // Break
    {0x14, "CapsLock", "Caps_Lock", 0xFFE5},
    {0x1B, "Escape", "Escape", 0xFF1B},
    {0x20, "Space", "space", 0x0020, {0xFF80}},        // KP_Space
    {0x21, "PageUp", "Prior", 0xFF55, {0xFF9A}},       // KP_Prior
    {0x22, "PageDown", "Next", 0xFF56, {0xFF9B}},      // KP_Next
    {0x23, "End", "End", 0xFF57, {0xFF9C}},            // KP_End
    {0x24, "Home", "Home", 0xFF50, {0xFF95}},          // KP_Home
    {0x25, "ArrowLeft", "Left", 0xFF51, {0xFF96}},     // KP_Left
    {0x26, "ArrowUp", "Up", 0xFF52, {0xFF97}},         // KP_Up
    {0x27, "ArrowRight", "Right", 0xFF53, {0xFF98}},   // KP_Right
    {0x28, "ArrowDown", "Down", 0xFF54, {0xFF99}},     // KP_Down
    {0x2C, "PrintScreen", "Print", 0xFF61, {0xFF15}},  // Sys_Req
    {0x2D, "Insert", "Insert", 0xFF63, {0xFF9E}},      // KP_Insert
    {0x2E, "Delete", "Delete", 0xFFFF, {0xFF9F}},      // KP_Delete
    {0x30, "0", "0", 0x0030},
    {0x31, "1", "1", 0x0031},
    {0x32, "2", "2", 0x0032},
    {0x33, "3", "3", 0x0033},
    {0x34, "4", "4", 0x0034},
    {0x35, "5", "5", 0x0035},
    {0x36, "6", "6", 0x0036},
    {0x37, "7", "7", 0x0037},
    {0x38, "8", "8", 0x0038},
    {0x39, "9", "9", 0x0039},
    {0x41, "A", "a", 0x0061, {0x0041}},
    {0x42, "B", "b", 0x0062, {0x0042}},
    {0x43, "C", "c", 0x0063, {0x0043}},
    {0x44, "D", "d", 0x0064, {0x0044}},
    {0x45, "E", "e", 0x0065, {0x0045}},
    {0x46, "F", "f", 0x0066, {0x0046}},
    {0x47, "G", "g", 0x0067, {0x0047}},
    {0x48, "H", "h", 0x0068, {0x0048}},
    {0x49, "I", "i", 0x0069, {0x0049}},
    {0x4A, "J", "j", 0x006A, {0x004A}},
    {0x4B, "K", "k", 0x006B, {0x004B}},
    {0x4C, "L", "l", 0x006C, {0x004C}},
    {0x4D, "M", "m", 0x006D, {0x004D}},
    {0x4E, "N", "n", 0x006E, {0x004E}},
    {0x4F, "O", "o", 0x006F, {0x004F}},
    {0x50, "P", "p", 0x0070, {0x0050}},
    {0x51, "Q", "q", 0x0071, {0x0051}},
    {0x52, "R", "r", 0x0072, {0x0052}},
    {0x53, "S", "s", 0x0073, {0x0053}},
    {0x54, "T", "t", 0x0074, {0x0054}},
    {0x55, "U", "u", 0x0075, {0x0055}},
    {0x56, "V", "v", 0x0076, {0x0056}},
    {0x57, "W", "w", 0x0077, {0x0057}},
    {0x58, "X", "x", 0x0078, {0x0058}},
    {0x59, "Y", "y", 0x0079, {0x0059}},
    {0x5A, "Z", "z", 0x007A, {0x005A}},
    {0x5B, "LeftWin", "Super_L", 0xFFEB},
    {0x5C, "RightWin", "Super_R", 0xFFEC},
    {0x5D, "ContextMenu", "Menu", 0xFF67},
    {0x60, "Numpad0", "KP_0", 0xFFB0},
    {0x61, "Numpad1", "KP_1", 0xFFB1},
    {0x62, "Numpad2", "KP_2", 0xFFB2},
    {0x63, "Numpad3", "KP_3", 0xFFB3},
    {0x64, "Numpad4", "KP_4", 0xFFB4},
    {0x65, "Numpad5", "KP_5", 0xFFB5},
    {0x66, "Numpad6", "KP_6", 0xFFB6},
    {0x67, "Numpad7", "KP_7", 0xFFB7},
    {0x68, "Numpad8", "KP_8", 0xFFB8},
    {0x69, "Numpad9", "KP_9", 0xFFB9},
    {0x6A, "NumpadMultiply", "KP_Multiply", 0xFFAA},
    {0x6B, "NumpadAdd", "KP_Add", 0xFFAB},
    {0x6C, "", "KP_Separator", 0xFFAC},
    {0x6D, "NumpadSubtract", "KP_Subtract", 0xFFAD},
    {0x6E, "NumpadDecimal", "KP_Decimal", 0xFFAE},
    {0x6F, "NumpadDivide", "KP_Divide", 0xFFAF},
    {0x70, "F1", "F1", 0xFFBE},
    {0x71, "F2", "F2", 0xFFBF},
    {0x72, "F3", "F3", 0xFFC0},
    {0x73, "F4", "F4", 0xFFC1},
    {0x74, "F5", "F5", 0xFFC2},
    {0x75, "F6", "F6", 0xFFC3},
    {0x76, "F7", "F7", 0xFFC4},
    {0x77, "F8", "F8", 0xFFC5},
    {0x78, "F9", "F9", 0xFFC6},
    {0x79, "F10", "F10", 0xFFC7},
    {0x7A, "F11", "F11", 0xFFC8},
    {0x7B, "F12", "F12", 0xFFC9},
    {0x7C, "F13", "F13", 0xFFCA},
    {0x7D, "F14", "F14", 0xFFCB},
    {0x7E, "F15", "F15", 0xFFCC},
    {0x7F, "F16", "F16", 0xFFCD},
    {0x80, "F17", "F17", 0xFFCE},
    {0x81, "F18", "F18", 0xFFCF},
    {0x82, "F19", "F19", 0xFFD0},
    {0x83, "F20", "F20", 0xFFD1},
    {0x84, "F21", "F21", 0xFFD2},
    {0x85, "F22", "F22", 0xFFD3},
    {0x86, "F23", "F23", 0xFFD4},
    {0x87, "F24", "F24", 0xFFD5},
    {0x90, "NumLock", "Num_Lock", 0xFF7F},
    {0x91, "ScrollLock", "Scroll_Lock", 0xFF14},
    {0xA0, "LeftShift", "Shift_L", 0xFFE1},
    {0xA1, "RightShift", "Shift_R", 0xFFE2},
    {0xA2, "LeftCtrl", "Control_L", 0xFFE3},
    {0xA3, "RightCtrl", "Control_R", 0xFFE4},
    {0xA4, "LeftAlt", "Alt_L", 0xFFE9, {0xFFE7}},           // Meta_L
    {0xA5, "RightAlt", "Alt_R", 0xFFEA, {0xFFE8, 0xFE03}},  // Meta_R, ISO_Level3_Shift
    {0xA6, "BrowserBack", "XF86Back", 0x1008FF26},
    {0xA7, "BrowserForward", "XF86Forward", 0x1008FF27},
    {0xAD, "VolumeMute", "XF86AudioMute", 0x1008FF12},
    {0xAE, "VolumeDown", "XF86AudioLowerVolume", 0x1008FF11},
    {0xAF, "VolumeUp", "XF86AudioRaiseVolume", 0x1008FF13},
    {0xB0, "MediaNext", "XF86AudioNext", 0x1008FF17},
    {0xB1, "MediaPrevious", "XF86AudioPrev", 0x1008FF16},
    {0xB2, "MediaStop", "XF86AudioStop", 0x1008FF15},
    {0xB3, "MediaPlayPause", "XF86AudioPlay", 0x1008FF14, {0x1008FF31}},  // XF86AudioPause
    {0xBA, "Semicolon", "semicolon", 0x003B},
    {0xBB, "Equal", "equal", 0x003D},
    {0xBC, "Comma", "comma", 0x002C},
    {0xBD, "Minus", "minus", 0x002D},
    {0xBE, "Period", "period", 0x002E},
    {0xBF, "Slash", "slash", 0x002F},
    {0xC0, "Backquote", "grave", 0x0060},
    {0xDB, "BracketLeft", "bracketleft", 0x005B},
    {0xDC, "Backslash", "backslash", 0x005C},
    {0xDD, "BracketRight", "bracketright", 0x005D},
    {0xDE, "Quote", "apostrophe", 0x0027},
    {0xE2, "", "less", 0x003C},
}};

// The row of a code, null when the table has none.
const Key* key_of_code(std::uint32_t code);

// The row whose name is `name`, ignoring ASCII case; null when none is.
const Key* key_named(std::string_view name);

// The row of a keysym (its own or one it also reads as), null when none is.
const Key* key_of_keysym(std::uint32_t keysym);

}  // namespace plumora
