/*
 * Parses the text of library.json into a Library by passing a TextSource to read_record, which
 * takes the Scanner's primitives one step at a time: opening records, lists and maps, walking
 * elements and keys, reading strings, booleans and numbers, and skipping unknown members. Every
 * failure is thrown as JsonFailure with a line and column from the scanner, and read_library turns
 * it into a failed Result. After the record, the rest of the text may hold only whitespace.
 */
#include "library/json_read.hpp"

#include <string>

#include "library/json_scanner.hpp"
#include "library/record_rules.hpp"

namespace plumora {

namespace json_detail {
namespace {

// Reads records straight from the text of library.json, members in text
// order, with the position of every failure.
class TextSource {
  public:
    explicit TextSource(std::string_view text) : s_(text) {}

    Scanner& scanner() { return s_; }

    // A record may be written as an array or as an object; the returned Form tells the caller
    // which bracket opened it. Any other value fails with a message that names the value found.
    Form begin_record(std::string_view expected) {
        int c = value_start();
        if (c == '[') {
            enter();
            return Form::array;
        }
        if (c == '{') {
            enter();
            return Form::object;
        }
        s_.fail_invalid_type(expected);
    }
    void begin_list(std::string_view expected) {
        if (value_start() != '[') s_.fail_invalid_type(expected);
        enter();
    }
    void begin_map(std::string_view expected) {
        if (value_start() != '{') s_.fail_invalid_type(expected);
        enter();
    }

    bool next_element(bool& first) { return s_.next_element(first); }
    // When the key held escapes it views scratch_, so it is only valid until the next string is
    // read through this source.
    std::optional<std::string_view> next_key(bool& first) { return s_.next_key(first, scratch_); }
    void colon() { s_.colon(); }
    // For unknown members: the colon is checked here, then the value is skipped at whatever depth
    // it nests.
    void skip_member_value() {
        colon();
        s_.skip_value();
    }

    void end_seq() { end(']', Syntax::eof_list); }
    void end_map() { end('}', Syntax::eof_object); }

    [[noreturn]] void fail(std::string message) { s_.fail_message(std::move(message)); }

    void read_string(std::string& out) {
        if (value_start() != '"') s_.fail_invalid_type("a string");
        // Consumes the opening quote; parse_string starts at the first byte of the content.
        s_.eat();
        out.assign(s_.parse_string(scratch_));
    }
    void read_optional_string(std::optional<std::string>& out) {
        // null is recognized by its first letter; a text such as nope then fails as expected
        // ident, not as an invalid type.
        if (s_.skip_ws() == 'n') {
            s_.eat();
            s_.parse_ident("ull");
            out.reset();
            return;
        }
        out.emplace();
        read_string(*out);
    }
    void read_bool(bool& out) {
        int c = value_start();
        if (c == 't') {
            s_.eat();
            s_.parse_ident("rue");
            out = true;
        } else if (c == 'f') {
            s_.eat();
            s_.parse_ident("alse");
            out = false;
        } else {
            s_.fail_invalid_type("a boolean");
        }
    }
    // Integers are accepted for f64 members too; e.g. 3 reads as 3.0.
    void read_f64(double& out) { out = number("f64").as_f64(); }
    void read_f32(float& out) {
        Number n = number("f32");
        // An oversized gain would be stored as an infinity, written back as
        // null and then refused at the next start: refuse it now, where the
        // user can still see which value it is.
        if (n.kind == Number::Kind::floating && beyond_f32(n.f)) {
            std::string m = "invalid value: ";
            append_found_number(m, n);
            m += ", expected f32";
            s_.fail_message(std::move(m));
        }
        out = n.as_f32();
    }

    void finish() {
        // Only whitespace may follow the top-level value.
        if (s_.skip_ws() != Scanner::kEnd) s_.peek_fail(Syntax::trailing_characters);
    }

  private:
    int value_start() {
        int c = s_.skip_ws();
        // End of text where a value should start fails as EOF while parsing a value.
        if (c == Scanner::kEnd) s_.peek_fail(Syntax::eof_value);
        return c;
    }
    void enter() { s_.enter_nested(); }
    void end(char close, Syntax eof) { s_.leave_nested(close, eof); }
    Number number(std::string_view expected) {
        int c = value_start();
        if (c == '-') {
            s_.eat();
            return s_.parse_number(false);
        }
        if (c >= '0' && c <= '9') return s_.parse_number(true);
        s_.fail_invalid_type(expected);
    }

    Scanner s_;
    std::string scratch_;
};

}  // namespace
}  // namespace json_detail

Result<Library> read_library(std::string_view bytes) {
    using namespace json_detail;
    try {
        TextSource source(bytes);
        Library library;
        library.language.clear();  // an absent language reads as empty, not "en"
        read_record(source, library);
        // Runs only after the record parsed, so trailing text is reported only for an otherwise
        // valid document.
        source.finish();
        return Result<Library>(std::move(library));
    } catch (const JsonFailure& failure) {
        return Result<Library>::failure(failure.message);
    }
}

}  // namespace plumora
