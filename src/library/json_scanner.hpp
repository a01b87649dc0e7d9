#pragma once

// Internal to the library module: the byte-level JSON reader shared by
// read_library and parse_json_value. Errors are thrown as JsonFailure and
// caught at the public entry points.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plumora::json_detail {

struct JsonFailure {
    std::string message;
};

enum class Syntax {
    eof_list,
    eof_object,
    eof_string,
    eof_value,
    expected_colon,
    expected_list_comma_or_end,
    expected_object_comma_or_end,
    expected_ident,
    expected_value,
    invalid_escape,
    invalid_number,
    number_out_of_range,
    invalid_unicode,
    control_character,
    key_must_be_string,
    lone_leading_surrogate,
    trailing_comma,
    trailing_characters,
    unexpected_end_of_hex_escape,
    recursion_limit,
};

std::string_view syntax_text(Syntax code);

struct Number {
    enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;

    double as_f64() const;
    float as_f32() const;  // nearest single; beyond its range an infinity
};

// The "found" texts of invalid-type messages.
void append_found_number(std::string& out, const Number& n);
void append_found_string(std::string& out, std::string_view s);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

// Nearest single-precision value; beyond its range an infinity of the same
// sign, without the undefined behaviour of a plain cast.
float narrow_to_f32(double v);
bool beyond_f32(double v);

class Scanner {
  public:
    static constexpr int kEnd = -1;

    explicit Scanner(std::string_view text) : data_(text.data()), size_(text.size()) {}

    int peek() const { return pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : kEnd; }
    void eat() { ++pos_; }
    int next() { return pos_ < size_ ? static_cast<unsigned char>(data_[pos_++]) : kEnd; }
    // Skips blank, tab, line feed and carriage return; returns peek().
    int skip_ws() {
        while (pos_ < size_) {
            char c = data_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
            ++pos_;
        }
        return peek();
    }

    // Before each element of an array: false at its closing bracket (left
    // for leave_nested); otherwise the separating comma is eaten and a value
    // follows.
    bool next_element(bool& first);
    // Before each member of an object: nothing at its closing brace (left
    // for leave_nested); otherwise the member's name, as parse_string gives
    // it. The colon after it is for colon().
    std::optional<std::string_view> next_key(bool& first, std::string& scratch);
    void colon();

    // Into an array or object whose opening bracket is peeked. 127 levels
    // read (the outermost array or object is level 1); level 128 is refused
    // with "recursion limit exceeded", as the reader's stack allows.
    void enter_nested() {
        if (++depth_ >= kDepthLimit) peek_fail(Syntax::recursion_limit);
        eat();
    }
    // Out of it at its closing bracket `close`: a comma before it is a
    // trailing comma, anything else trailing characters, the end of the
    // text `eof`.
    void leave_nested(char close, Syntax eof) {
        --depth_;
        int c = skip_ws();
        if (c == close) {
            eat();
            return;
        }
        if (c == ',') {
            eat();
            peek_fail(skip_ws() == close ? Syntax::trailing_comma : Syntax::trailing_characters);
        }
        peek_fail(c == kEnd ? eof : Syntax::trailing_characters);
    }

    // Errors at the current point (after what was consumed) and at the byte
    // just peeked.
    [[noreturn]] void fail(Syntax code) const;
    [[noreturn]] void peek_fail(Syntax code) const;
    [[noreturn]] void fail_message(std::string message) const;

    // The rest of a literal whose first letter was eaten ("ull" of null).
    void parse_ident(std::string_view rest);
    // A number whose first byte is next ('-' already eaten when negative).
    Number parse_number(bool positive);
    // The rest of a string whose opening quote was eaten; returns a view of
    // the input or of `scratch`, valid until the next call. Checks UTF-8 and
    // surrogate pairs.
    std::string_view parse_string(std::string& scratch);
    // Skips one well-formed value of any depth, without recursion.
    void skip_value();
    // What to report when the value at the current point has another type
    // than `expected`: the value's own syntax error, or the invalid-type
    // message naming it.
    [[noreturn]] void fail_invalid_type(std::string_view expected);

  private:
    void skip_number();
    void skip_string();
    // Moves over a string's plain bytes to the next quote, backslash or
    // control character and gives it, not eaten; the input's end fails.
    char string_stop();
    std::uint16_t hex_escape();
    void parse_unicode_escape(std::string& scratch);
    void escape(std::string& scratch);
    std::string with_position(std::string message, std::size_t index) const;

    static constexpr int kDepthLimit = 128;

    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace plumora::json_detail
