/*
 * Holds, for each of the seven records, a table of its members with their JSON names and whether
 * each is required in object form or array form. It also holds one reading algorithm, read_record,
 * which any source offering the pull interface below can drive. Containers and nested records
 * recurse through read_value overloads chosen by the member's type. The writer takes its member
 * order from the same tables, so names and order are kept in one place. The source's read_* calls
 * check types; nothing checks ranges.
 */
#pragma once

// Internal to the library module: the member tables of the seven records and
// the one reading algorithm over them. A source is either the library.json
// text (json_read.cpp) or a parsed value (json_value.cpp); both offer the same
// pull interface:
//
//   Form begin_record(expected)   '[' or '{', else the invalid-type failure
//   void begin_list(expected), begin_map(expected)
//   bool next_element(bool& first)            an element follows
//   std::optional<std::string_view> next_key(bool& first)
//   void colon(), skip_member_value()
//   void end_seq(), end_map()
//   [[noreturn]] void fail(std::string message)
//   void read_string / read_optional_string / read_bool / read_f64 / read_f32

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "library/records.hpp"

namespace plumora::json_detail {

enum class Form { array, object };

// Lists every member type that any record has. A Field holds one alternative, and std::visit
// recovers the typed pointer so that overload resolution picks the matching reader or writer.
template <class R>
using MemberPtr =
    std::variant<std::string R::*, std::optional<std::string> R::*, bool R::*, double R::*,
                 float R::*, std::vector<std::string> R::*, std::map<std::string, std::string> R::*,
                 std::map<std::string, Binding> R::*, std::vector<Sound> R::*, Settings R::*,
                 PlaylistSettings R::*, FadeSettings R::*, Config R::*>;

// The two required flags are separate because a member may be optional by name yet required by
// position, as Sound::category and Library::category are.
template <class R>
struct Field {
    std::string_view name;
    MemberPtr<R> member;
    bool required_in_object;
    bool required_in_array;
};

template <class R>
struct Rules {
    std::string_view expected;     // "struct Sound"
    // The count in short_array must equal the size of the table, because it is quoted when an
    // array ends before a required element.
    std::string_view short_array;  // "struct Sound with 13 elements"
    std::span<const Field<R>> fields;
};

constexpr bool R_ = true;   // required
constexpr bool D_ = false;  // takes its default

// Entries must follow the declaration order of Library, since the array form reads elements in
// table order and the writer emits members in it.
inline constexpr Field<Library> kLibraryFields[] = {
    {"sounds", &Library::sounds, R_, R_},
    {"categories", &Library::categories, R_, R_},
    {"category_colors", &Library::category_colors, D_, D_},
    {"app_hotkeys", &Library::app_hotkeys, D_, D_},
    {"dark", &Library::dark, D_, D_},
    {"language", &Library::language, D_, D_},
    {"category", &Library::category, D_, R_},
    {"settings", &Library::settings, R_, R_},
    {"playlist", &Library::playlist, D_, D_},
    {"board_crossfade", &Library::board_crossfade, D_, D_},
    {"transport_fade", &Library::transport_fade, D_, D_},
    {"routing", &Library::routing, D_, D_},
};

// Only hotkey and hotkey_enabled may be left out of an array. An 11-element array therefore fills
// id through looping and leaves those two members at their defaults.
inline constexpr Field<Sound> kSoundFields[] = {
    {"id", &Sound::id, R_, R_},
    {"name", &Sound::name, R_, R_},
    {"category", &Sound::category, D_, R_},
    {"color", &Sound::color, R_, R_},
    {"duration", &Sound::duration, R_, R_},
    {"start", &Sound::start, R_, R_},
    {"end", &Sound::end, R_, R_},
    {"fade_in", &Sound::fade_in, R_, R_},
    {"fade_out", &Sound::fade_out, R_, R_},
    {"gain", &Sound::gain, R_, R_},
    {"looping", &Sound::looping, R_, R_},
    {"hotkey", &Sound::hotkey, D_, D_},
    {"hotkey_enabled", &Sound::hotkey_enabled, D_, D_},
};

inline constexpr Field<Settings> kSettingsFields[] = {
    {"enabled", &Settings::enabled, R_, R_}, {"key", &Settings::key, R_, R_},
    {"monitor", &Settings::monitor, D_, D_}, {"bottom", &Settings::bottom, D_, D_},
    {"opacity", &Settings::opacity, D_, D_},
};

inline constexpr Field<PlaylistSettings> kPlaylistFields[] = {
    {"tracks", &PlaylistSettings::tracks, R_, R_},
    {"crossfade", &PlaylistSettings::crossfade, R_, R_},
    {"repeat", &PlaylistSettings::repeat, R_, R_},
    {"shuffle", &PlaylistSettings::shuffle, R_, R_},
};

inline constexpr Field<FadeSettings> kFadeFields[] = {
    {"play", &FadeSettings::play, R_, R_},
    {"pause", &FadeSettings::pause, R_, R_},
};

inline constexpr Field<Config> kConfigFields[] = {
    {"voice", &Config::voice, R_, R_},
    {"obs", &Config::obs, R_, R_},
    {"mic", &Config::mic, R_, R_},
    {"monitor", &Config::monitor, D_, D_},
};

inline constexpr Field<Binding> kBindingFields[] = {
    {"key", &Binding::key, R_, R_},
    {"enabled", &Binding::enabled, R_, R_},
};

// Each specialization returns a constexpr static, so the table is fixed at compile time and the
// returned reference stays valid for the whole program.
template <class R>
const Rules<R>& rules_of();
template <>
inline const Rules<Library>& rules_of<Library>() {
    static constexpr Rules<Library> r{"struct Library", "struct Library with 12 elements",
                                      kLibraryFields};
    return r;
}
template <>
inline const Rules<Sound>& rules_of<Sound>() {
    static constexpr Rules<Sound> r{"struct Sound", "struct Sound with 13 elements", kSoundFields};
    return r;
}
template <>
inline const Rules<Settings>& rules_of<Settings>() {
    static constexpr Rules<Settings> r{"struct Settings", "struct Settings with 5 elements",
                                       kSettingsFields};
    return r;
}
template <>
inline const Rules<PlaylistSettings>& rules_of<PlaylistSettings>() {
    static constexpr Rules<PlaylistSettings> r{
        "struct PlaylistSettings", "struct PlaylistSettings with 4 elements", kPlaylistFields};
    return r;
}
template <>
inline const Rules<FadeSettings>& rules_of<FadeSettings>() {
    static constexpr Rules<FadeSettings> r{"struct FadeSettings",
                                           "struct FadeSettings with 2 elements", kFadeFields};
    return r;
}
template <>
inline const Rules<Config>& rules_of<Config>() {
    static constexpr Rules<Config> r{"struct Config", "struct Config with 4 elements",
                                     kConfigFields};
    return r;
}
template <>
inline const Rules<Binding>& rules_of<Binding>() {
    static constexpr Rules<Binding> r{"struct Binding", "struct Binding with 2 elements",
                                      kBindingFields};
    return r;
}

std::string invalid_length(std::size_t length, std::string_view expected);

// Restricts the record overloads of read_value and write_value to these seven types, so that a
// vector or a map never matches the record template.
template <class T>
inline constexpr bool is_record_v =
    std::is_same_v<T, Library> || std::is_same_v<T, Sound> || std::is_same_v<T, Settings> ||
    std::is_same_v<T, PlaylistSettings> || std::is_same_v<T, FadeSettings> ||
    std::is_same_v<T, Config> || std::is_same_v<T, Binding>;

// ---- Reading --------------------------------------------------------------

template <class Src>
void read_value(Src& src, std::string& out) {
    src.read_string(out);
}
template <class Src>
void read_value(Src& src, std::optional<std::string>& out) {
    src.read_optional_string(out);
}
template <class Src>
void read_value(Src& src, bool& out) {
    src.read_bool(out);
}
template <class Src>
void read_value(Src& src, double& out) {
    src.read_f64(out);
}
template <class Src>
void read_value(Src& src, float& out) {
    src.read_f32(out);
}
// Declared ahead because read_record and the element loops call these before their definitions.
// The element types are not in this namespace, so argument-dependent lookup alone would not reach
// these overloads.
template <class Src, class T>
void read_value(Src& src, std::vector<T>& out);
template <class Src, class T>
void read_value(Src& src, std::map<std::string, T>& out);
template <class Src, class R>
requires is_record_v<R>
void read_value(Src& src, R& out);

// Members that are absent from the source are left untouched, so the caller's record must already
// hold its defaults.
template <class Src, class R>
void read_record(Src& src, R& record) {
    const Rules<R>& rules = rules_of<R>();
    auto read_field = [&](const Field<R>& field) {
        std::visit([&](auto member) { read_value(src, record.*member); }, field.member);
    };
    // In array form, element p fills field p. Once the source reports no further element, it is
    // not asked again, and each later field that is required in arrays fails with its index. For
    // FadeSettings read from [0.5], p=0 reads play, then p=1 finds the end and gives "invalid
    // length 1, expected struct FadeSettings with 2 elements".
    if (src.begin_record(rules.expected) == Form::array) {
        bool first = true;
        bool ended = false;
        for (std::size_t p = 0; p < rules.fields.size(); ++p) {
            if (!ended && src.next_element(first)) {
                read_field(rules.fields[p]);
                continue;
            }
            ended = true;
            if (rules.fields[p].required_in_array) src.fail(invalid_length(p, rules.short_array));
        }
        // Any elements beyond the last field are left for end_seq to handle.
        src.end_seq();
        return;
    }
    std::uint32_t seen = 0;
    bool first = true;
    std::size_t expected_next = 0;  // members mostly come in declaration order
    while (auto key = src.next_key(first)) {
        // The field after the last match is tried first, so members that arrive in declaration
        // order cost one comparison each; any other name falls back to a scan from the start. For
        // a Binding with key and then enabled, index 0 and then index 1 match at once.
        std::size_t index = expected_next;
        if (index >= rules.fields.size() || rules.fields[index].name != *key) {
            index = 0;
            while (index < rules.fields.size() && rules.fields[index].name != *key) ++index;
        }
        // An unknown name is skipped together with its value. colon() is called only for known
        // names, so for an unknown one skip_member_value is left with the rest of the member.
        if (index == rules.fields.size()) {
            src.skip_member_value();
            continue;
        }
        expected_next = index + 1;
        // One bit per table index is used, and the largest table has 13 entries, well inside 32
        // bits. A name that appears twice fails instead of keeping either value.
        const std::uint32_t bit = std::uint32_t{1} << index;
        if (seen & bit) src.fail("duplicate field `" + std::string(rules.fields[index].name) + "`");
        seen |= bit;
        src.colon();
        read_field(rules.fields[index]);
    }
    // Required members are checked only after the whole object has been read, in table order, so
    // the one reported is the first missing member in declaration order.
    for (std::size_t p = 0; p < rules.fields.size(); ++p) {
        if (rules.fields[p].required_in_object && !(seen & (std::uint32_t{1} << p)))
            src.fail("missing field `" + std::string(rules.fields[p].name) + "`");
    }
    src.end_map();
}

template <class Src, class R>
requires is_record_v<R>
void read_value(Src& src, R& out) { read_record(src, out); }

template <class Src, class T>
void read_value(Src& src, std::vector<T>& out) {
    // Elements are appended, so anything already in out stays in front of them.
    src.begin_list("a sequence");
    bool first = true;
    while (src.next_element(first)) {
        // Each element starts value-initialized, so a record element begins with its declared
        // defaults, which its non-required members keep when they are absent.
        T item{};
        read_value(src, item);
        out.push_back(std::move(item));
    }
    src.end_seq();
}

template <class Src, class T>
void read_value(Src& src, std::map<std::string, T>& out) {
    src.begin_map("a map");
    bool first = true;
    while (auto key = src.next_key(first)) {
        // The key is copied into a string before reading on, so nothing depends on the source's
        // view remaining valid.
        std::string name(*key);
        src.colon();
        T item{};
        read_value(src, item);
        out.insert_or_assign(std::move(name),
                             std::move(item));  // a repeated key keeps the later value
    }
    src.end_map();
}

}  // namespace plumora::json_detail
