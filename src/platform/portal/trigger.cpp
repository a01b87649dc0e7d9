/*
 * Turns a chord into portal trigger text. The key table supplies the key's keysym name, and before
 * it each modifier bit set in the chord adds its name and a "+", in the table's fixed order.
 */
#include "platform/portal/trigger.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "shortcut/key_table.hpp"

namespace plumora::portal {

namespace {

// The modifier bits in the order the trigger names them.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 4> MODIFIER_NAMES{{
    {MOD_CTRL, "CTRL"},
    {MOD_ALT, "ALT"},
    {MOD_SHIFT, "SHIFT"},
    {MOD_WIN, "LOGO"},
}};

}  // namespace

std::optional<std::string> shortcut_trigger(const Chord& chord) {
    const Key* key = key_of_code(chord.key_code);
    if (!key) return std::nullopt;
    std::string text;
    for (const auto& [bit, name] : MODIFIER_NAMES) {
        if (!(chord.modifiers & bit)) continue;
        text += name;
        text += '+';
    }
    return text.append(key->keysym_name);
}

}  // namespace plumora::portal
