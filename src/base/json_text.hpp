#pragma once

// The JSON text pieces every writer of JSON shares: one string quoting and one
// number form. The library's writer builds whole documents from them.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace plumora {

// A sink appending to a string.
class JsonStringSink {
  public:
    explicit JsonStringSink(std::string& out) : out_(out) {}
    void put(char c) { out_.push_back(c); }
    void append(std::string_view s) { out_.append(s); }

  private:
    std::string& out_;
};

// Writes `s` as a JSON string into `sink` (put(char), append(string_view)):
// quotes, backslash and control characters escaped (\b \t \n \f \r, others as
// \u00xx in lower case); every other byte, the slash, U+007F and non-ASCII
// UTF-8 included, is copied unchanged.
template <class Sink>
void write_json_string(Sink& sink, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    sink.put('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        sink.append(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                sink.append("\\\"");
                break;
            case '\\':
                sink.append("\\\\");
                break;
            case '\b':
                sink.append("\\b");
                break;
            case '\t':
                sink.append("\\t");
                break;
            case '\n':
                sink.append("\\n");
                break;
            case '\f':
                sink.append("\\f");
                break;
            case '\r':
                sink.append("\\r");
                break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                sink.append({esc, sizeof esc});
            }
        }
    }
    sink.append(s.substr(run));
    sink.put('"');
}

// The shortest digits that identify the value, in plain notation when its
// decimal exponent lies in [low, high], else "1e+16", "1.25e-7" style; "-0.0"
// for negative zero; "null" when not finite. Writes at most JSON_NUMBER_MAX
// characters.
inline constexpr std::size_t JSON_NUMBER_MAX = 64;
template <class F>
std::size_t format_json_number(char* out, F v, int low, int high) {
    char* p = out;
    if (!std::isfinite(v)) {
        std::memcpy(p, "null", 4);
        return 4;
    }
    if (v == 0) {
        if (std::signbit(v)) *p++ = '-';
        std::memcpy(p, "0.0", 3);
        return static_cast<std::size_t>(p + 3 - out);
    }
    char sci[64];
    auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const char* q = sci;
    if (*q == '-') {
        *p++ = '-';
        ++q;
    }
    char digits[32];
    int n = 0;
    for (; q < r.ptr && *q != 'e'; ++q) {
        if (*q != '.') digits[n++] = *q;
    }
    int exponent = 0;
    std::from_chars(q + (q[1] == '+' ? 2 : 1), r.ptr, exponent);
    if (exponent >= low && exponent <= high) {
        if (exponent >= 0) {
            for (int k = 0; k <= exponent; ++k) *p++ = k < n ? digits[k] : '0';
            *p++ = '.';
            if (n > exponent + 1) {
                for (int k = exponent + 1; k < n; ++k) *p++ = digits[k];
            } else {
                *p++ = '0';
            }
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int k = 0; k < -exponent - 1; ++k) *p++ = '0';
            for (int k = 0; k < n; ++k) *p++ = digits[k];
        }
    } else {
        *p++ = digits[0];
        if (n > 1) {
            *p++ = '.';
            for (int k = 1; k < n; ++k) *p++ = digits[k];
        }
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        auto e = std::to_chars(p, p + 8, exponent < 0 ? -exponent : exponent);
        p = e.ptr;
    }
    return static_cast<std::size_t>(p - out);
}

// Doubles in plain notation for exponents -5..15 ("1.0", "0.25", "0.00001",
// "1000000000000000.0"); floats with single-precision digits and plain
// notation for -6..12 (a float 0.7 gives "0.7").
inline std::size_t format_json_f64(char* out, double v) {
    return format_json_number(out, v, -5, 15);
}
inline std::size_t format_json_f32(char* out, float v) {
    return format_json_number(out, v, -6, 12);
}

void append_json_string(std::string& out, std::string_view s);
void append_json_f64(std::string& out, double v);
void append_json_f32(std::string& out, float v);

// The same pieces as new strings.
std::string json_quote(std::string_view text);
std::string json_string_array(const std::vector<std::string>& items);
std::string json_float_array(const std::vector<float>& items);

}  // namespace plumora
