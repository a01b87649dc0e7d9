#include "shortcut/chord.hpp"

#include <limits>
#include <optional>
#include <utility>

#include "base/text.hpp"
#include "shortcut/key_table.hpp"

namespace plumora {

namespace {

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

// The modifier words of a hotkey text, in the order format_chord writes them.
constexpr std::pair<std::uint32_t, std::string_view> MODIFIER_WORDS[] = {
    {MOD_CTRL, "Ctrl"},
    {MOD_ALT, "Alt"},
    {MOD_SHIFT, "Shift"},
    {MOD_WIN, "Win"},
};

// Characters that stand for a named key.
constexpr std::pair<char, std::string_view> KEY_CHARACTERS[] = {
    {',', "Comma"}, {'-', "Minus"}, {'.', "Period"}, {'=', "Equal"}, {'`', "Backquote"},
};

std::optional<std::uint32_t> parse_modifier(std::string_view piece) {
    for (const auto& [bit, word] : MODIFIER_WORDS)
        if (equals_ignoring_ascii_case(piece, word)) return bit;
    return std::nullopt;
}

// A key named by a prefix and a decimal number, read with leading zeros as
// well: "F07" is F7, "numpad09" Numpad9.
const Key* numbered_key(std::string_view piece, std::string_view prefix) {
    if (piece.size() <= prefix.size() ||
        !equals_ignoring_ascii_case(piece.substr(0, prefix.size()), prefix))
        return nullptr;
    auto n = parse_number(piece.substr(prefix.size()), 10);
    return n ? key_named(std::string(prefix) + std::to_string(*n)) : nullptr;
}

std::optional<std::uint32_t> parse_key(std::string_view piece) {
    if (piece.size() == 1)
        for (const auto& [c, name] : KEY_CHARACTERS)
            if (piece[0] == c) piece = name;
    const Key* key = key_named(piece);
    if (!key) key = numbered_key(piece, "Numpad");
    if (!key) key = numbered_key(piece, "F");
    if (key) return key->code;
    if (piece.size() > 3 && equals_ignoring_ascii_case(piece.substr(0, 3), "VK-")) {
        auto n = parse_number(piece.substr(3), 16);
        if (n && *n >= 1 && *n <= 254) return *n;
    }
    return std::nullopt;
}

}  // namespace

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
    for (const auto& [bit, word] : MODIFIER_WORDS) {
        if (!(chord.modifiers & bit)) continue;
        out += word;
        out += '+';
    }
    if (const Key* key = key_of_code(chord.key_code); key && !key->name.empty()) {
        out += key->name;
    } else {
        static constexpr char HEX[] = "0123456789ABCDEF";
        out += "VK-";
        out += HEX[(chord.key_code >> 4) & 0xF];
        out += HEX[chord.key_code & 0xF];
    }
    return out;
}

}  // namespace plumora
