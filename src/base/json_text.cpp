/*
 * Builds JSON text on std::string. Strings go through write_json_string with a sink over the
 * output, and numbers go through the shared formatters via a stack buffer. The array helpers join
 * items with commas inside brackets, so an empty vector gives "[]".
 */
#include "base/json_text.hpp"

namespace plumora {

void append_json_string(std::string& out, std::string_view s) {
    JsonStringSink sink(out);
    write_json_string(sink, s);
}

void append_json_f64(std::string& out, double v) {
    // JSON_NUMBER_MAX bounds what the formatter writes, so this buffer is never overrun.
    char buf[JSON_NUMBER_MAX];
    out.append(buf, format_json_f64(buf, v));
}

void append_json_f32(std::string& out, float v) {
    char buf[JSON_NUMBER_MAX];
    out.append(buf, format_json_f32(buf, v));
}

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_json_string(out, text);
    return out;
}

std::string json_string_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, items[i]);
    }
    return out + "]";
}

std::string json_float_array(const std::vector<float>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        append_json_f32(out, items[i]);
    }
    return out + "]";
}

}  // namespace plumora
