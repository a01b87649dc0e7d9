/*
 * Parses JSON text into a JsonValue tree, writes a tree back as compact JSON, builds the "found"
 * phrases of type-mismatch messages, and reads library records and scalars out of a parsed tree.
 * ValueParser drives the shared Scanner by recursive descent, and ValueSource gives
 * record_rules.hpp's readers the same pull calls over a tree instead of text. Both report errors
 * by throwing JsonFailure, which each public entry point turns into a failed Result. ValueSource
 * keeps a stack of frames that each begin_record, begin_list or begin_map pushes and the matching
 * end_seq or end_map pops.
 */
#include "library/json_value.hpp"

#include <charconv>
#include <limits>

#include "base/json_text.hpp"
#include "library/json_scanner.hpp"
#include "library/json_value_internal.hpp"
#include "library/record_rules.hpp"

namespace plumora {

using json_detail::JsonFailure;
using json_detail::Number;
using json_detail::Scanner;
using json_detail::Syntax;

JsonValue JsonValue::from_i64(std::int64_t n) {
    // Non-negative values take the unsigned form, so from_i64(5) and from_u64(5) build equal
    // values; only negatives such as -5 keep the signed tag.
    if (n >= 0) return from_u64(static_cast<std::uint64_t>(n));
    return JsonValue(Tag{}, n);
}

std::optional<double> JsonValue::as_f64() const {
    // Any numeric kind widens to double; an unsigned value above 2^53 rounds to the nearest
    // double, and non-numbers give nullopt.
    if (const auto* u = if_u64()) return static_cast<double>(*u);
    if (const auto* i = if_i64()) return static_cast<double>(*i);
    if (const auto* f = if_f64()) return *f;
    return std::nullopt;
}

const JsonValue* JsonValue::find(std::string_view key) const {
    const Object* object = if_object();
    // Returns nullptr both for a non-object and for an absent key, so callers cannot tell the two
    // apart.
    if (!object) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

// ---- Parsing --------------------------------------------------------------

namespace {

// scratch_ is shared by every string and key the Scanner decodes, and a view into it lasts only
// until the next parse_string call.
class ValueParser {
  public:
    explicit ValueParser(std::string_view text) : s_(text) {}

    JsonValue parse() {
        JsonValue v = value();
        // The text must hold exactly one value; trailing whitespace is allowed, but "1 2" fails at
        // the 2 with trailing characters.
        if (s_.skip_ws() != Scanner::kEnd) s_.peek_fail(Syntax::trailing_characters);
        return v;
    }

  private:
    JsonValue value() {
        // Dispatches on the first non-blank byte. peek_fail never returns, so the end-of-text case
        // cannot fall into the null case.
        int c = s_.skip_ws();
        switch (c) {
            case Scanner::kEnd:
                s_.peek_fail(Syntax::eof_value);
            case 'n':
                s_.eat();
                s_.parse_ident("ull");
                return JsonValue();
            case 't':
                s_.eat();
                s_.parse_ident("rue");
                return JsonValue(true);
            case 'f':
                s_.eat();
                s_.parse_ident("alse");
                return JsonValue(false);
            case '-':
                // The minus sign is eaten here while digits are left for parse_number, as its
                // contract requires.
                s_.eat();
                return number(s_.parse_number(false));
            case '"':
                s_.eat();
                // Copied at once because the view may point into scratch_, which the next string
                // overwrites.
                return JsonValue(std::string(s_.parse_string(scratch_)));
            case '[':
                return array();
            case '{':
                return object();
            default:
                if (c >= '0' && c <= '9') return number(s_.parse_number(true));
                s_.peek_fail(Syntax::expected_value);
        }
    }

    static JsonValue number(const Number& n) {
        switch (n.kind) {
            case Number::Kind::unsigned_integer:
                return JsonValue::from_u64(n.u);
            case Number::Kind::signed_integer:
                return JsonValue::from_i64(n.i);
            case Number::Kind::floating:
                break;
        }
        // Only the floating kind leaves the switch and reaches this line.
        return JsonValue::from_f64(n.f);
    }

    void enter() { s_.enter_nested(); }
    void leave(char close, Syntax eof) { s_.leave_nested(close, eof); }

    JsonValue array() {
        // enter_nested counts depth before eating the bracket, which caps how deep value() and
        // array() can recurse into each other.
        enter();
        JsonValue::Array items;
        // next_element eats each separating comma; the closing bracket is left for leave, which
        // also reports trailing commas and an unexpected end.
        bool first = true;
        while (s_.next_element(first)) items.push_back(value());
        leave(']', Syntax::eof_list);
        return JsonValue(std::move(items));
    }

    JsonValue object() {
        enter();
        JsonValue::Object members;
        bool first = true;
        while (auto name = s_.next_key(first, scratch_)) {
            // The name is copied before colon() and value(), since parsing a string inside the
            // value would overwrite a name held in scratch_.
            std::string key(*name);
            s_.colon();
            members.insert_or_assign(std::move(key),
                                     value());  // a repeated name keeps the later value
        }
        leave('}', Syntax::eof_object);
        return JsonValue(std::move(members));
    }

    Scanner s_;
    std::string scratch_;
};

}  // namespace

Result<JsonValue> parse_json_value(std::string_view text) {
    try {
        // Only JsonFailure is caught; any other exception leaves this function.
        return Result<JsonValue>(ValueParser(text).parse());
    } catch (const JsonFailure& failure) {
        return Result<JsonValue>::failure(failure.message);
    }
}

void append_json_value(std::string& out, const JsonValue& value) {
    // 32 bytes hold the longest integer text: 20 digits for a u64, or a sign and 19 digits for an
    // i64.
    char buf[32];
    switch (value.type()) {
        case JsonValue::Type::null:
            out += "null";
            return;
        case JsonValue::Type::boolean:
            out += *value.if_bool() ? "true" : "false";
            return;
        case JsonValue::Type::unsigned_integer: {
            auto r = std::to_chars(buf, buf + sizeof buf, *value.if_u64());
            out.append(buf, r.ptr);
            return;
        }
        case JsonValue::Type::signed_integer: {
            auto r = std::to_chars(buf, buf + sizeof buf, *value.if_i64());
            out.append(buf, r.ptr);
            return;
        }
        case JsonValue::Type::floating:
            append_json_f64(out, *value.if_f64());
            return;
        case JsonValue::Type::string:
            append_json_string(out, *value.if_string());
            return;
        case JsonValue::Type::array: {
            out.push_back('[');
            bool first = true;
            for (const JsonValue& item : *value.if_array()) {
                if (!first) out.push_back(',');
                first = false;
                append_json_value(out, item);
            }
            out.push_back(']');
            return;
        }
        case JsonValue::Type::object: {
            out.push_back('{');
            bool first = true;
            // Members come out in the Object's own iteration order, with no whitespace between
            // tokens.
            for (const auto& [key, item] : *value.if_object()) {
                if (!first) out.push_back(',');
                first = false;
                append_json_string(out, key);
                out.push_back(':');
                append_json_value(out, item);
            }
            out.push_back('}');
            return;
        }
    }
}

// ---- Type messages ----------------------------------------------------------

std::string json_found_text(const JsonValue& value) {
    // Numbers go through a Number so their text comes from append_found_number; null, booleans,
    // arrays ("sequence") and objects ("map") return fixed phrases.
    std::string out;
    Number n;
    switch (value.type()) {
        case JsonValue::Type::null:
            return "null";
        case JsonValue::Type::boolean:
            return *value.if_bool() ? "boolean `true`" : "boolean `false`";
        case JsonValue::Type::unsigned_integer:
            n.kind = Number::Kind::unsigned_integer;
            n.u = *value.if_u64();
            break;
        case JsonValue::Type::signed_integer:
            n.kind = Number::Kind::signed_integer;
            n.i = *value.if_i64();
            break;
        case JsonValue::Type::floating:
            n.kind = Number::Kind::floating;
            n.f = *value.if_f64();
            break;
        case JsonValue::Type::string:
            json_detail::append_found_string(out, *value.if_string());
            return out;
        case JsonValue::Type::array:
            return "sequence";
        case JsonValue::Type::object:
            return "map";
    }
    json_detail::append_found_number(out, n);
    return out;
}

std::string invalid_type_message(const JsonValue& found, std::string_view expected) {
    return json_detail::invalid_type(json_found_text(found), expected);
}

// ---- Reading records from a value --------------------------------------------

namespace json_detail {
namespace {

// The pull interface of record_rules.hpp over a parsed value: objects are
// visited in their (ascending) key order, and an array with elements left
// over after its record is refused by its whole length.
class ValueSource {
  public:
    // current_ points at the value the next read call consumes; it starts at the root, and
    // next_element and next_key move it onto each child.
    explicit ValueSource(const JsonValue& root) : current_(&root) {}

    // Both arrays and objects are accepted as records; an array frame holds an index, an object
    // frame an iterator range, and the unused fields stay empty.
    Form begin_record(std::string_view expected) {
        if (const auto* a = current_->if_array()) {
            frames_.push_back(Frame{a, 0, {}, {}});
            return Form::array;
        }
        if (const auto* o = current_->if_object()) {
            frames_.push_back(Frame{nullptr, 0, o->begin(), o->end()});
            return Form::object;
        }
        fail(invalid_type_message(*current_, expected));
    }
    void begin_list(std::string_view expected) {
        // An object passes begin_record and pushes a frame, but is still refused here; the throw
        // ends the whole read.
        if (begin_record(expected) != Form::array) fail(invalid_type_message(*current_, expected));
    }
    void begin_map(std::string_view expected) {
        const auto* o = current_->if_object();
        if (!o) fail(invalid_type_message(*current_, expected));
        frames_.push_back(Frame{nullptr, 0, o->begin(), o->end()});
    }

    // The flag is unused because a tree has no separators. f.array is null in object frames, so
    // this is only valid inside an array frame.
    bool next_element(bool&) {
        Frame& f = frames_.back();
        if (f.next == f.array->size()) return false;
        current_ = &(*f.array)[f.next++];
        return true;
    }
    // The key view points into the tree's Object and stays valid as long as the root does.
    std::optional<std::string_view> next_key(bool&) {
        Frame& f = frames_.back();
        if (f.member == f.members_end) return std::nullopt;
        std::string_view key = f.member->first;
        current_ = &f.member->second;
        ++f.member;
        return key;
    }
    // Both are no-ops: a tree has no colon to consume, and next_key jumps straight to the next
    // member, so an unread value needs no skipping.
    void colon() {}
    void skip_member_value() {}
    void end_seq() {
        const Frame& f = frames_.back();
        // An array with elements left unread fails with its whole length: a four-element array
        // where three were read reports a length of 4.
        if (f.next != f.array->size())
            fail(invalid_length(f.array->size(), "fewer elements in array"));
        frames_.pop_back();
    }
    // Unread object members are not checked.
    void end_map() { frames_.pop_back(); }

    [[noreturn]] void fail(std::string message) { throw JsonFailure{std::move(message)}; }

    void read_string(std::string& out) {
        const auto* s = current_->if_string();
        if (!s) fail(invalid_type_message(*current_, "a string"));
        out = *s;
    }
    void read_optional_string(std::optional<std::string>& out) {
        // Null gives an empty optional; any other value must be a string.
        if (current_->is_null()) {
            out.reset();
            return;
        }
        out.emplace();
        read_string(*out);
    }
    void read_bool(bool& out) {
        const bool* b = current_->if_bool();
        if (!b) fail(invalid_type_message(*current_, "a boolean"));
        out = *b;
    }
    void read_f64(double& out) {
        // Any numeric kind is accepted and widened as in as_f64.
        auto d = current_->as_f64();
        if (!d) fail(invalid_type_message(*current_, "f64"));
        out = *d;
    }
    void read_f32(float& out) {
        // Integer-to-float casts are always defined because every u64 and i64 lies within float
        // range; only doubles need narrow_to_f32 to avoid undefined behaviour beyond it.
        if (const auto* u = current_->if_u64())
            out = static_cast<float>(*u);
        else if (const auto* i = current_->if_i64())
            out = static_cast<float>(*i);
        else if (const auto* f = current_->if_f64())
            out = narrow_to_f32(*f);
        else
            fail(invalid_type_message(*current_, "f32"));
    }

  private:
    // array is null for object frames; member and members_end are empty for array frames.
    struct Frame {
        const JsonValue::Array* array;
        std::size_t next;
        JsonValue::Object::const_iterator member;
        JsonValue::Object::const_iterator members_end;
    };
    const JsonValue* current_;
    std::vector<Frame> frames_;
};

template <class R>
Result<R> record_from_value(const JsonValue& value) {
    try {
        ValueSource source(value);
        // The record is value-initialised and then filled by read_record; a failure anywhere
        // inside discards it and keeps only the message.
        R record{};
        read_record(source, record);
        return Result<R>(std::move(record));
    } catch (const JsonFailure& failure) {
        return Result<R>::failure(failure.message);
    }
}

template <class T>
Result<T> scalar_from_value(const JsonValue& value) {
    try {
        ValueSource source(value);
        T out{};
        read_value(source, out);
        return Result<T>(std::move(out));
    } catch (const JsonFailure& failure) {
        return Result<T>::failure(failure.message);
    }
}

template <class T>
Result<std::optional<T>> optional_from_value(const JsonValue* value) {
    // A missing member (nullptr) and an explicit null both give an empty optional; otherwise a
    // failed scalar read passes its message through unchanged.
    if (!value || value->is_null()) return Result<std::optional<T>>(std::nullopt);
    auto r = scalar_from_value<T>(*value);
    if (!r) return Result<std::optional<T>>::failure(r.error());
    return Result<std::optional<T>>(std::move(r).value());
}

}  // namespace
}  // namespace json_detail

// Each wrapper below instantiates one reader template for one type, so every one shares the same
// failure messages and catch.
Result<std::string> string_from_value(const JsonValue& v) {
    return json_detail::scalar_from_value<std::string>(v);
}
Result<bool> bool_from_value(const JsonValue& v) { return json_detail::scalar_from_value<bool>(v); }
Result<double> f64_from_value(const JsonValue& v) {
    return json_detail::scalar_from_value<double>(v);
}
Result<std::vector<std::string>> string_list_from_value(const JsonValue& v) {
    return json_detail::scalar_from_value<std::vector<std::string>>(v);
}
Result<std::optional<std::string>> optional_string_from_value(const JsonValue* v) {
    return json_detail::optional_from_value<std::string>(v);
}
Result<std::optional<bool>> optional_bool_from_value(const JsonValue* v) {
    return json_detail::optional_from_value<bool>(v);
}
Result<std::optional<float>> optional_f32_from_value(const JsonValue* v) {
    return json_detail::optional_from_value<float>(v);
}

// The record readers walk a tree through read_record, with array records subject to the
// leftover-element check in end_seq.
Result<Sound> sound_from_value(const JsonValue& v) {
    return json_detail::record_from_value<Sound>(v);
}
Result<Settings> overlay_settings_from_value(const JsonValue& v) {
    return json_detail::record_from_value<Settings>(v);
}
Result<PlaylistSettings> playlist_settings_from_value(const JsonValue& v) {
    return json_detail::record_from_value<PlaylistSettings>(v);
}
Result<FadeSettings> fade_settings_from_value(const JsonValue& v) {
    return json_detail::record_from_value<FadeSettings>(v);
}
Result<Config> routing_config_from_value(const JsonValue& v) {
    return json_detail::record_from_value<Config>(v);
}
Result<Binding> binding_from_value(const JsonValue& v) {
    return json_detail::record_from_value<Binding>(v);
}

}  // namespace plumora
