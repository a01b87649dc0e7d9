#include "shortcut/chord.hpp"

#include <limits>

#include "base/text.hpp"

namespace plumora {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// A number of at least one digit and nothing else that fits in 32 bits
// unsigned; leading zeros are allowed.
std::optional<std::uint32_t> parse_number(std::string_view s, unsigned base) {
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> parse_modifier(std::string_view piece) {
    std::string lower(piece);
    for (char& c : lower) c = ascii_lower(c);
    if (lower == "alt") return MOD_ALT;
    if (lower == "ctrl") return MOD_CTRL;
    if (lower == "shift") return MOD_SHIFT;
    if (lower == "win") return MOD_WIN;
    return std::nullopt;
}

std::optional<std::uint32_t> parse_key(std::string_view piece) {
    std::string key(piece);
    for (char& c : key) c = ascii_upper(c);

    if (key.size() == 1) {
        char c = key[0];
        switch (c) {
            case ',':
                return 0xBC;
            case '-':
                return 0xBD;
            case '.':
                return 0xBE;
            case '=':
                return 0xBB;
            case '`':
                return 0xC0;
            default:
                break;
        }
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))
            return static_cast<std::uint32_t>(static_cast<unsigned char>(c));
        return std::nullopt;
    }
    for (const auto& row : KEY_NAMES)
        if (equals_ignoring_ascii_case(key, row.name)) return row.code;

    std::string_view k = key;
    if (k.size() >= 6 && k.starts_with("NUMPAD")) {
        auto n = parse_number(k.substr(6), 10);
        if (n && *n <= 9) return 0x60 + *n;
    }
    if (k.size() >= 2 && k.starts_with("F")) {
        auto n = parse_number(k.substr(1), 10);
        if (n && *n >= 1 && *n <= 24) return 0x6F + *n;
    }
    if (k.size() >= 3 && k.starts_with("VK-")) {
        auto n = parse_number(k.substr(3), 16);
        if (n && *n >= 1 && *n <= 254) return *n;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> key_name(std::uint32_t code) {
    for (const auto& row : KEY_NAMES)
        if (row.code == code) return row.name;
    return std::nullopt;
}

ParsedHotkey parse_hotkey(std::string_view text) {
    if (trim_white_space(text).empty()) return ParsedHotkey::none();

    // Every piece before the last "+" is a modifier, the last one the key; all
    // modifiers are checked before the key is looked at.
    std::size_t last_plus = text.rfind('+');
    std::uint32_t modifiers = 0;
    if (last_plus != std::string_view::npos) {
        std::string_view rest = text.substr(0, last_plus + 1);
        while (!rest.empty()) {
            std::size_t plus = rest.find('+');
            auto bit = parse_modifier(trim_white_space(rest.substr(0, plus)));
            if (!bit) return ParsedHotkey::error(UNKNOWN_MODIFIER_MESSAGE);
            modifiers |= *bit;
            rest.remove_prefix(plus + 1);
        }
    }
    std::string_view key_piece =
        last_plus == std::string_view::npos ? text : text.substr(last_plus + 1);
    auto code = parse_key(trim_white_space(key_piece));
    if (!code) return ParsedHotkey::error(UNKNOWN_KEY_MESSAGE);
    return ParsedHotkey::of(Chord{modifiers, *code});
}

std::string format_chord(const Chord& chord) {
    std::string out;
    if (chord.modifiers & MOD_CTRL) out += "Ctrl+";
    if (chord.modifiers & MOD_ALT) out += "Alt+";
    if (chord.modifiers & MOD_SHIFT) out += "Shift+";
    if (chord.modifiers & MOD_WIN) out += "Win+";

    std::uint32_t code = chord.key_code;
    if ((code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5A)) {
        out += static_cast<char>(code);
    } else if (code >= 0x60 && code <= 0x69) {
        out += "Numpad";
        out += static_cast<char>('0' + (code - 0x60));
    } else if (code >= 0x70 && code <= 0x87) {
        out += 'F';
        out += std::to_string(code - 0x6F);
    } else if (auto name = key_name(code)) {
        out += *name;
    } else {
        static constexpr char HEX[] = "0123456789ABCDEF";
        out += "VK-";
        out += HEX[(code >> 4) & 0xF];
        out += HEX[code & 0xF];
    }
    return out;
}

}  // namespace plumora
