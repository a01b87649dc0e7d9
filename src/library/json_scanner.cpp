/*
 * Implements the byte-level JSON scanner behind the library reader: numbers, strings with their
 * escapes, literals, the skipping of whole values, and the text of every error. Each failure
 * builds its message, appends a line and column computed from a byte index, and throws
 * JsonFailure, so a caller never receives a partial value. fail reports at the current position;
 * peek_fail reports one byte further, counting the byte just peeked as read. Strings come back as
 * views into the input unless they held escapes, in which case they live in the caller's scratch
 * buffer.
 */
#include "library/json_scanner.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/json_text.hpp"
#include "base/text.hpp"

namespace plumora::json_detail {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything but a hex digit, so hex_escape can read all four bytes before it fails.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point as UTF-8; e.g. U+00E9 becomes C3 A9. The callers in this file pass no
// surrogate and nothing above U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decimal exponent of the first significant digit of a scanned number, for
// telling an overflow from an underflow. Saturates far beyond any double.
long leading_exponent(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    long int_digits = 0;
    long leading_zeros_after_point = 0;
    bool seen_nonzero = false;
    // Zeros before the first nonzero digit are not counted, so 0.5 has no integer digits.
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (text[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++int_digits;
    }
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && is_digit(text[i]); ++i) {
            if (!seen_nonzero) {
                if (text[i] != '0')
                    seen_nonzero = true;
                else
                    ++leading_zeros_after_point;
            }
        }
    }
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        for (; i < text.size() && is_digit(text[i]); ++i) {
            // Digits stop accumulating past 10^8, so an absurd exponent cannot overflow long; the
            // result only has to lie far outside double range.
            if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // Worked examples: 123.4e5 has 3 integer digits, giving 2 + 5 = 7; 0.0012e-3 has 2 zeros after
    // the point, giving -3 - 3 = -6, and indeed it equals 1.2e-6.
    return (int_digits > 0 ? int_digits - 1 : -(leading_zeros_after_point + 1)) + exponent;
}

constexpr double kF32RoundsToInfinity = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103

}  // namespace

std::string_view syntax_text(Syntax code) {
    switch (code) {
        case Syntax::eof_list:
            return "EOF while parsing a list";
        case Syntax::eof_object:
            return "EOF while parsing an object";
        case Syntax::eof_string:
            return "EOF while parsing a string";
        case Syntax::eof_value:
            return "EOF while parsing a value";
        case Syntax::expected_colon:
            return "expected `:`";
        case Syntax::expected_list_comma_or_end:
            return "expected `,` or `]`";
        case Syntax::expected_object_comma_or_end:
            return "expected `,` or `}`";
        case Syntax::expected_ident:
            return "expected ident";
        case Syntax::expected_value:
            return "expected value";
        case Syntax::invalid_escape:
            return "invalid escape";
        case Syntax::invalid_number:
            return "invalid number";
        case Syntax::number_out_of_range:
            return "number out of range";
        case Syntax::invalid_unicode:
            return "invalid unicode code point";
        case Syntax::control_character:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case Syntax::key_must_be_string:
            return "key must be a string";
        case Syntax::lone_leading_surrogate:
            return "lone leading surrogate in hex escape";
        case Syntax::trailing_comma:
            return "trailing comma";
        case Syntax::trailing_characters:
            return "trailing characters";
        case Syntax::unexpected_end_of_hex_escape:
            return "unexpected end of hex escape";
        case Syntax::recursion_limit:
            return "recursion limit exceeded";
    }
    return "invalid JSON";
}

// Doubles at or above this magnitude round to infinity when narrowed to single; e.g. 3.5e38 is
// beyond it, 3.4e38 is not.
bool beyond_f32(double v) { return std::fabs(v) >= kF32RoundsToInfinity; }

float narrow_to_f32(double v) {
    // NaN is handled first because every comparison below is false for it.
    if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
    if (beyond_f32(v))
        return v < 0 ? -std::numeric_limits<float>::infinity()
                     : std::numeric_limits<float>::infinity();
    // Between the largest single and the rounding midpoint the nearest value
    // is the largest single itself.
    if (std::fabs(v) > std::numeric_limits<float>::max())
        return v < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
    // What remains lies within single range, so the cast only rounds.
    return static_cast<float>(v);
}

double Number::as_f64() const {
    switch (kind) {
        case Kind::unsigned_integer:
            // Integers above 2^53 round to the nearest double here.
            return static_cast<double>(u);
        case Kind::signed_integer:
            return static_cast<double>(i);
        case Kind::floating:
            return f;
    }
    return f;
}

float Number::as_f32() const {
    switch (kind) {
        case Kind::unsigned_integer:
            // Even the largest 64-bit integer lies far inside single range, so the integer kinds
            // need no narrowing check.
            return static_cast<float>(u);
        case Kind::signed_integer:
            return static_cast<float>(i);
        case Kind::floating:
            return narrow_to_f32(f);
    }
    return narrow_to_f32(f);
}

// Renders a number as error messages show it, e.g. integer `42`; 32 bytes hold any 64-bit integer
// with its sign.
void append_found_number(std::string& out, const Number& n) {
    char buf[32];
    switch (n.kind) {
        case Number::Kind::unsigned_integer: {
            auto r = std::to_chars(buf, buf + sizeof buf, n.u);
            out += "integer `";
            out.append(buf, r.ptr);
            break;
        }
        case Number::Kind::signed_integer: {
            auto r = std::to_chars(buf, buf + sizeof buf, n.i);
            out += "integer `";
            out.append(buf, r.ptr);
            break;
        }
        case Number::Kind::floating:
            out += "floating point `";
            append_json_f64(out, n.f);
            break;
    }
    out.push_back('`');
}

void append_found_string(std::string& out, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out += "string \"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        unsigned code = c;
        std::size_t width = 1;
        // C1 controls arrive as two UTF-8 bytes.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            code = static_cast<unsigned char>(s[i + 1]);
            width = 2;
        }
        switch (code) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (code < 0x20 || code == 0x7F || width == 2) {
                    out += "\\u{";
                    if (code >= 0x10) out.push_back(kHex[code >> 4]);
                    out.push_back(kHex[code & 0xF]);
                    out.push_back('}');
                } else {
                    // Other bytes, including the rest of multi-byte UTF-8, are copied unchanged.
                    out.push_back(static_cast<char>(c));
                }
        }
        i += width - 1;
    }
    out.push_back('"');
}

std::string invalid_type(std::string_view found, std::string_view expected) {
    std::string m = "invalid type: ";
    m += found;
    m += ", expected ";
    m += expected;
    return m;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    std::string m = "invalid length ";
    m += std::to_string(length);
    m += ", expected ";
    m += expected;
    return m;
}

std::string Scanner::with_position(std::string message, std::size_t index) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < index; ++k) {
        if (data_[k] == '\n') {
            ++line;
            line_start = k + 1;
        }
    }
    message += " at line ";
    message += std::to_string(line);
    message += " column ";
    message += std::to_string(index - line_start);
    return message;
}

void Scanner::fail(Syntax code) const {
    throw JsonFailure{with_position(std::string(syntax_text(code)), pos_)};
}

void Scanner::peek_fail(Syntax code) const {
    throw JsonFailure{
        with_position(std::string(syntax_text(code)), pos_ < size_ ? pos_ + 1 : size_)};
}

void Scanner::fail_message(std::string message) const {
    throw JsonFailure{with_position(std::move(message), pos_)};
}

// Checks the rest of a literal whose first letter was eaten; e.g. tru at the end of the text fails
// as EOF while parsing a value, trUe as expected ident.
void Scanner::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        int c = next();
        if (c == kEnd) fail(Syntax::eof_value);
        if (c != static_cast<unsigned char>(expected)) fail(Syntax::expected_ident);
    }
}

Number Scanner::parse_number(bool positive) {
    // start includes the minus sign the caller already ate, so from_chars below sees the whole
    // number.
    const std::size_t start = positive ? pos_ : pos_ - 1;
    int c = next();
    if (c == kEnd) fail(Syntax::eof_value);
    std::uint64_t significand = 0;
    bool overflow = false;
    if (c == '0') {
        // A leading zero may not be followed by another digit, as in 012.
        if (is_digit(peek())) peek_fail(Syntax::invalid_number);
    } else if (c >= '1' && c <= '9') {
        significand = static_cast<std::uint64_t>(c - '0');
        while (is_digit(peek())) {
            auto digit = static_cast<std::uint64_t>(next() - '0');
            // A significand that no longer fits 64 bits sets overflow instead of wrapping, and the
            // text is then read as a double; e.g. 18446744073709551615 fits, while
            // 18446744073709551616 overflows.
            if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                overflow = true;
            else
                significand = significand * 10 + digit;
        }
    } else {
        fail(Syntax::invalid_number);
    }
    bool fraction = false;
    if (peek() == '.') {
        eat();
        fraction = true;
        if (!is_digit(peek()))
            peek_fail(peek() == kEnd ? Syntax::eof_value : Syntax::invalid_number);
        while (is_digit(peek())) eat();
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        // An exponent sends the number down the floating path even without a point, so 1e2 reads
        // as 100.0.
        fraction = true;
        if (peek() == '+' || peek() == '-') eat();
        int d = next();
        if (d == kEnd) fail(Syntax::eof_value);
        if (!is_digit(d)) fail(Syntax::invalid_number);
        while (is_digit(peek())) eat();
    }

    Number n;
    // Plain integers keep their exact value: non-negative ones as unsigned, negative ones as
    // signed down to -2^63.
    if (!fraction && !overflow) {
        if (positive) {
            n.kind = Number::Kind::unsigned_integer;
            n.u = significand;
        } else if (significand == 0) {
            n.kind = Number::Kind::floating;
            // -0 is kept as a double so that its sign survives.
            n.f = -0.0;
        } else if (significand <= (std::uint64_t{1} << 63)) {
            n.kind = Number::Kind::signed_integer;
            // -2^63 is assigned directly, because negating 2^63 as int64 would overflow.
            n.i = significand == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                          : -static_cast<std::int64_t>(significand);
        } else {
            n.kind = Number::Kind::floating;
            // Negatives below -2^63 fall back to a double.
            n.f = -static_cast<double>(significand);
        }
        return n;
    }
    n.kind = Number::Kind::floating;
    // from_chars reads the whole text again, minus sign included; the loops above only checked the
    // grammar and counted the significand.
    const char* first = data_ + start;
    const char* last = data_ + pos_;
    auto r = std::from_chars(first, last, n.f);
    // Out of range covers both overflow and underflow, and the leading exponent tells them apart:
    // 1e400 has exponent 400 and fails, while 1e-400 has -400 and reads as a zero with the text's
    // sign.
    if (r.ec == std::errc::result_out_of_range) {
        if (leading_exponent({first, static_cast<std::size_t>(last - first)}) > 0)
            fail(Syntax::number_out_of_range);
        n.f = positive ? 0.0 : -0.0;
    } else if (r.ec != std::errc{} || r.ptr != last || !std::isfinite(n.f)) {
        // Any other error, any text left unread or a non-finite result also fails as out of range.
        fail(Syntax::number_out_of_range);
    }
    return n;
}

// Checks the same grammar as parse_number but keeps no value, so a skipped member never fails for
// being out of range; the caller has already eaten any minus sign.
void Scanner::skip_number() {
    int c = next();
    if (c == '0') {
        if (is_digit(peek())) peek_fail(Syntax::invalid_number);
    } else if (c >= '1' && c <= '9') {
        while (is_digit(peek())) eat();
    } else {
        fail(Syntax::invalid_number);
    }
    if (peek() == '.') {
        eat();
        if (!is_digit(peek())) peek_fail(Syntax::invalid_number);
        while (is_digit(peek())) eat();
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        if (peek() == '+' || peek() == '-') eat();
        if (!is_digit(next())) fail(Syntax::invalid_number);
        while (is_digit(peek())) eat();
    }
}

std::uint16_t Scanner::hex_escape() {
    // With fewer than four bytes left, the position moves to the end so that the failure is
    // reported there, as EOF while parsing a string.
    if (size_ - pos_ < 4) {
        pos_ = size_;
        fail(Syntax::eof_string);
    }
    int value = 0;
    bool ok = true;
    // All four bytes are consumed before an invalid digit is reported, so the error position lies
    // after the escape.
    for (int k = 0; k < 4; ++k) {
        int h = hex_value(data_[pos_ + k]);
        if (h < 0) ok = false;
        value = value * 16 + (h < 0 ? 0 : h);
    }
    pos_ += 4;
    if (!ok) fail(Syntax::invalid_escape);
    return static_cast<std::uint16_t>(value);
}

void Scanner::parse_unicode_escape(std::string& scratch) {
    std::uint32_t n = hex_escape();
    // A low surrogate with no high surrogate before it fails.
    if (n >= 0xDC00 && n <= 0xDFFF) fail(Syntax::lone_leading_surrogate);
    if (n < 0xD800 || n > 0xDBFF) {
        append_utf8(scratch, n);
        return;
    }
    for (char expected : {'\\', 'u'}) {
        int c = peek();
        if (c == kEnd) fail(Syntax::eof_string);
        eat();
        // The byte is eaten before the check, so the error column includes it.
        if (c != expected) fail(Syntax::unexpected_end_of_hex_escape);
    }
    std::uint32_t low = hex_escape();
    if (low < 0xDC00 || low > 0xDFFF) fail(Syntax::lone_leading_surrogate);
    append_utf8(scratch, (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000);
}

void Scanner::escape(std::string& scratch) {
    int c = next();
    switch (c) {
        case kEnd:
            fail(Syntax::eof_string);
        case '"':
            scratch.push_back('"');
            break;
        case '\\':
            scratch.push_back('\\');
            break;
        case '/':
            scratch.push_back('/');
            break;
        case 'b':
            scratch.push_back('\b');
            break;
        case 'f':
            scratch.push_back('\f');
            break;
        case 'n':
            scratch.push_back('\n');
            break;
        case 'r':
            scratch.push_back('\r');
            break;
        case 't':
            scratch.push_back('\t');
            break;
        case 'u':
            parse_unicode_escape(scratch);
            break;
        default:
            fail(Syntax::invalid_escape);
    }
}

// Advances to the next quote, backslash or control byte and returns it without consuming it;
// running out of input fails as EOF while parsing a string.
char Scanner::string_stop() {
    while (pos_ < size_) {
        auto c = static_cast<unsigned char>(data_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
    }
    if (pos_ == size_) fail(Syntax::eof_string);
    return data_[pos_];
}

// Without escapes the result views the input, and scratch stays empty. From the first escape on,
// every plain run and every decoded character is appended to scratch, and the result views
// scratch, which stays valid until the caller reuses it.
std::string_view Scanner::parse_string(std::string& scratch) {
    std::size_t start = pos_;
    bool copied = false;
    scratch.clear();
    for (;;) {
        const char c = string_stop();
        if (c == '"') {
            std::string_view result;
            if (copied) {
                scratch.append(data_ + start, pos_ - start);
                result = scratch;
            } else {
                result = {data_ + start, pos_ - start};
            }
            ++pos_;
            // UTF-8 is checked on the decoded text, after the closing quote has been passed, so
            // that is where an invalid string is reported.
            if (!is_valid_utf8(result)) fail(Syntax::invalid_unicode);
            return result;
        }
        if (c == '\\') {
            copied = true;
            scratch.append(data_ + start, pos_ - start);
            ++pos_;
            escape(scratch);
            start = pos_;
            continue;
        }
        ++pos_;
        // The control byte is counted before failing, so the column points just past it.
        fail(Syntax::control_character);
    }
}

// Checks escapes only for their form and neither pairs surrogates nor checks UTF-8; it builds no
// text.
void Scanner::skip_string() {
    for (;;) {
        const char c = string_stop();
        if (c == '"') {
            ++pos_;
            return;
        }
        if (c != '\\') fail(Syntax::control_character);
        ++pos_;
        switch (next()) {
            case kEnd:
                fail(Syntax::eof_string);
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                break;
            case 'u':
                hex_escape();
                break;
            default:
                fail(Syntax::invalid_escape);
        }
    }
}

void Scanner::skip_value() {
    // The enclosing containers, innermost last: skipped values may nest to
    // any depth, so this keeps its own stack instead of recursing.
    std::string stack;
    for (;;) {
        int c = skip_ws();
        bool opened = false;
        switch (c) {
            case kEnd:
                peek_fail(Syntax::eof_value);
            case 'n':
                eat();
                parse_ident("ull");
                break;
            case 't':
                eat();
                parse_ident("rue");
                break;
            case 'f':
                eat();
                parse_ident("alse");
                break;
            case '-':
                eat();
                skip_number();
                break;
            case '"':
                eat();
                skip_string();
                break;
            case '[':
            case '{':
                eat();
                stack.push_back(static_cast<char>(c));
                opened = true;
                break;
            default:
                if (is_digit(c))
                    skip_number();
                else
                    peek_fail(Syntax::expected_value);
        }
        // After a value (or an opening bracket): close what ends here, then
        // step to the next member or element.
        bool accept_comma = !opened;
        for (;;) {
            // An empty stack means the outermost value is complete.
            if (stack.empty()) return;
            char frame = stack.back();
            int d = skip_ws();
            if (d == ',' && accept_comma) {
                eat();
                break;
            }
            // Closing a container counts as finishing a value in the enclosing one, so the loop
            // goes on to close or separate there.
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                eat();
                stack.pop_back();
                accept_comma = true;
                continue;
            }
            if (d == kEnd) peek_fail(frame == '[' ? Syntax::eof_list : Syntax::eof_object);
            if (accept_comma)
                peek_fail(frame == '[' ? Syntax::expected_list_comma_or_end
                                       : Syntax::expected_object_comma_or_end);
            break;
        }
        // Inside an object each new member needs a string key and a colon before its value; e.g.
        // {1:2} fails as key must be a string, and [1,] fails as expected value once the loop
        // reads the bracket.
        if (stack.back() == '{') {
            int d = skip_ws();
            if (d == kEnd) peek_fail(Syntax::eof_object);
            if (d != '"') peek_fail(Syntax::key_must_be_string);
            eat();
            skip_string();
            d = skip_ws();
            if (d == kEnd) peek_fail(Syntax::eof_object);
            if (d != ':') peek_fail(Syntax::expected_colon);
            eat();
        }
    }
}

// Parses the value at the current position only to name it, e.g. invalid type: integer `5`,
// expected a string; containers are named without being read, and a malformed value fails with its
// own syntax error instead.
void Scanner::fail_invalid_type(std::string_view expected) {
    std::string found;
    int c = peek();
    switch (c) {
        case 'n':
            eat();
            parse_ident("ull");
            found = "null";
            break;
        case 't':
            eat();
            parse_ident("rue");
            found = "boolean `true`";
            break;
        case 'f':
            eat();
            parse_ident("alse");
            found = "boolean `false`";
            break;
        case '-':
            eat();
            append_found_number(found, parse_number(false));
            break;
        case '"': {
            eat();
            std::string scratch;
            append_found_string(found, parse_string(scratch));
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default:
            if (is_digit(c))
                append_found_number(found, parse_number(true));
            else
                peek_fail(Syntax::expected_value);
    }
    fail_message(invalid_type(found, expected));
}

// first is true before the first element, and after it a comma is required between elements: [1 2]
// fails as expected `,` or `]`, and [1,] fails as trailing comma.
bool Scanner::next_element(bool& first) {
    int c = skip_ws();
    if (c == ']') return false;
    if (c == ',' && !first) {
        eat();
        c = skip_ws();
    } else if (c == kEnd) {
        peek_fail(Syntax::eof_list);
    } else if (first) {
        first = false;
    } else {
        peek_fail(Syntax::expected_list_comma_or_end);
    }
    if (c == ']') peek_fail(Syntax::trailing_comma);
    if (c == kEnd) peek_fail(Syntax::eof_value);
    return true;
}

// Same comma rules as next_element, for keys; a key that held escapes views scratch, so it is only
// valid until scratch is reused.
std::optional<std::string_view> Scanner::next_key(bool& first, std::string& scratch) {
    int c = skip_ws();
    if (c == '}') return std::nullopt;
    if (c == ',' && !first) {
        eat();
        c = skip_ws();
    } else if (c == kEnd) {
        peek_fail(Syntax::eof_object);
    } else if (first) {
        first = false;
    } else {
        peek_fail(Syntax::expected_object_comma_or_end);
    }
    if (c == '"') {
        eat();
        return parse_string(scratch);
    }
    if (c == '}') peek_fail(Syntax::trailing_comma);
    if (c == kEnd) peek_fail(Syntax::eof_value);
    // Anything else where a key belongs, e.g. a number, fails as key must be a string.
    peek_fail(Syntax::key_must_be_string);
}

void Scanner::colon() {
    int c = skip_ws();
    if (c == ':') {
        eat();
        return;
    }
    // A colon missing at the end of input is reported as EOF while parsing an object.
    peek_fail(c == kEnd ? Syntax::eof_object : Syntax::expected_colon);
}

}  // namespace plumora::json_detail
