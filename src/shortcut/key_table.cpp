/*
 * Linear searches of KEYS by code, by case-insensitive name or by keysym, each giving the first
 * matching row or null.
 */
#include "shortcut/key_table.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace plumora {

const Key* key_of_code(std::uint32_t code) {
    auto row = std::ranges::find(KEYS, code, &Key::code);
    return row == KEYS.end() ? nullptr : &*row;
}

const Key* key_named(std::string_view name) {
    // Rows written VK-xx have empty names, which an empty name would otherwise match.
    if (name.empty()) return nullptr;
    auto row = std::ranges::find_if(
        KEYS, [name](const Key& key) { return equals_ignoring_ascii_case(key.name, name); });
    return row == KEYS.end() ? nullptr : &*row;
}

const Key* key_of_keysym(std::uint32_t keysym) {
    // Zero pads the also lists, so it would match many rows.
    if (keysym == 0) return nullptr;
    auto row = std::ranges::find_if(KEYS, [keysym](const Key& key) {
        return key.keysym == keysym || std::ranges::find(key.also, keysym) != key.also.end();
    });
    return row == KEYS.end() ? nullptr : &*row;
}

}  // namespace plumora
