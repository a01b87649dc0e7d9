/*
 * Builds small pieces of JSON text and checks colour strings for the command bodies. Strings are
 * quoted with JSON escapes, numbers are laid out from their shortest round-trip digits, and arrays
 * are joined from those pieces. Each function stands alone and keeps no state.
 */
#include "main/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace plumora {


bool is_color_text(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char ch : text) {
        // The cast to unsigned keeps bytes of 0x80 and above from testing as negative, so they
        // pass the < 0x20 test untouched and UTF-8 sequences stay intact.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

namespace {

// Shortest round-trip digits, laid out as plain decimals for exponents in
// [low, high] and in scientific form otherwise.
template <class T>
std::string format_number(T value, int low, int high) {
    // NaN and the infinities have no JSON number form, so they become null.
    if (!std::isfinite(value)) return "null";
    // Zero keeps its sign, so negative zero gives "-0.0".
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back to the same value, so
    // 1234.5 gives "1.2345e+03".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string sign;
    if (sci[0] == '-') {
        sign = "-";
        sci.erase(0, 1);
    }
    const auto e_pos = sci.find('e');
    std::string digits = sci.substr(0, e_pos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(sci.substr(e_pos + 1));
    std::string out = sign;
    if (exponent >= low && exponent <= high) {
        if (exponent < 0) {
            out += "0.";
            // With a negative exponent, 1.5e-3 gives "0.", then two zeros, then "15", which makes
            // 0.0015.
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            // If there are no more digits than the integer part needs, 1.5e+03 pads "15" to
            // "1500.0". Otherwise the point goes inside the digits, so 1.2345e+03 gives "1234.5".
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, int_len);
                out += '.';
                out += digits.substr(int_len);
            }
        }
    } else {
        // Outside the range the scientific form is kept, so 1.5e+20 with a high of 15 gives
        // "1.5e+20".
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    }
    return out;
}

}  // namespace

std::string json_number(double value) { return format_number(value, -5, 15); }
std::string json_number(float value) { return format_number(value, -6, 12); }

std::string json_string_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += json_quote(items[i]);
    }
    return out + "]";
}

std::string json_float_array(const std::vector<float>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += json_number(items[i]);
    }
    return out + "]";
}

// Only a backslash and a double quote are escaped here. Control characters pass through as they
// are, unlike in json_quote.
std::string quoted_path(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace plumora
