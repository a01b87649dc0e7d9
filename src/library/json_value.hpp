#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "library/records.hpp"

namespace plumora {

// A parsed JSON value, as command arguments arrive. Numbers keep the kind the
// text had (an integer that fits 64 bits, or any other number as a double),
// because the type messages name it. An object holds each name once (a
// repeated name keeps the later value) and is visited in ascending byte order
// of its names.
class JsonValue {
  public:
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue, std::less<>>;
    enum class Type {
        null,
        boolean,
        unsigned_integer,
        signed_integer,
        floating,
        string,
        array,
        object
    };

    JsonValue() = default;  // null
    JsonValue(std::nullptr_t) {}
    explicit JsonValue(bool b) : v_(b) {}
    explicit JsonValue(std::string s) : v_(std::move(s)) {}
    explicit JsonValue(const char* s) : v_(std::string(s)) {}
    explicit JsonValue(Array a) : v_(std::move(a)) {}
    explicit JsonValue(Object o) : v_(std::move(o)) {}
    static JsonValue from_u64(std::uint64_t n) { return JsonValue(Tag{}, n); }
    // Negative integers; a non-negative one is stored as unsigned.
    static JsonValue from_i64(std::int64_t n);
    static JsonValue from_f64(double n) { return JsonValue(Tag{}, n); }

    Type type() const { return static_cast<Type>(v_.index()); }
    bool is_null() const { return type() == Type::null; }

    // Pointer to the content when the value has that type, else nullptr.
    const bool* if_bool() const { return std::get_if<bool>(&v_); }
    const std::string* if_string() const { return std::get_if<std::string>(&v_); }
    const Array* if_array() const { return std::get_if<Array>(&v_); }
    const Object* if_object() const { return std::get_if<Object>(&v_); }
    const std::uint64_t* if_u64() const { return std::get_if<std::uint64_t>(&v_); }
    const std::int64_t* if_i64() const { return std::get_if<std::int64_t>(&v_); }
    const double* if_f64() const { return std::get_if<double>(&v_); }
    Array* if_array() { return std::get_if<Array>(&v_); }
    Object* if_object() { return std::get_if<Object>(&v_); }

    // Any number as the nearest double; nullopt for other types.
    std::optional<double> as_f64() const;

    // The member `key` of an object, byte for byte; nullptr when this is not
    // an object or has no such member.
    const JsonValue* find(std::string_view key) const;

    bool operator==(const JsonValue&) const = default;

  private:
    struct Tag {};
    JsonValue(Tag, std::uint64_t n) : v_(n) {}
    JsonValue(Tag, std::int64_t n) : v_(n) {}
    JsonValue(Tag, double n) : v_(n) {}

    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        v_;
};

// Parses one JSON text (white space around it allowed, nothing else after
// it). Failures carry the reader's syntax message and " at line L column C".
// Nesting deeper than 127 arrays/objects gives "recursion limit exceeded".
Result<JsonValue> parse_json_value(std::string_view text);

// Appends the value as compact JSON text (numbers by the library's number
// form; integers as decimal integers).
void append_json_value(std::string& out, const JsonValue& value);

// ---- Argument decoders ---------------------------------------------------
//
// One per argument kind of the command bridge. The dispatcher looks the key
// up with JsonValue::find; for a required kind a missing key is its own
// "missing required key" error, and a present value (null included) goes to
// the decoder, whose failure message is the detail of the argument error.
// The optional kinds take the pointer from find() directly: a missing key or
// null is none.
Result<std::string> string_from_value(const JsonValue& value);
Result<bool> bool_from_value(const JsonValue& value);
Result<double> f64_from_value(const JsonValue& value);  // any number
Result<std::vector<std::string>> string_list_from_value(const JsonValue& value);
Result<std::optional<std::string>> optional_string_from_value(const JsonValue* value);
Result<std::optional<bool>> optional_bool_from_value(const JsonValue* value);
// Narrowed to single precision; a number beyond its range becomes an infinity
// (the commands refuse it).
Result<std::optional<float>> optional_f32_from_value(const JsonValue* value);

// ---- Records from a value ------------------------------------------------
//
// An object reads in object form (members in ascending name order, unknown
// names skipped, then "missing field `x`" for the first required member
// absent, in member order); an array in array form ("invalid length 1,
// expected struct FadeSettings with 2 elements" when too short, "invalid
// length 3, expected fewer elements in array" when too long); any other
// value gives "invalid type: <found>, expected struct Sound" and so on.
// Types are checked, ranges are not.
Result<Sound> sound_from_value(const JsonValue& value);
Result<Settings> overlay_settings_from_value(const JsonValue& value);
Result<PlaylistSettings> playlist_settings_from_value(const JsonValue& value);
Result<FadeSettings> fade_settings_from_value(const JsonValue& value);
Result<Config> routing_config_from_value(const JsonValue& value);
Result<Binding> binding_from_value(const JsonValue& value);

}  // namespace plumora
