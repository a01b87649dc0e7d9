/*
 * Reads a request text as a JSON object. When the whole text fails to parse, it tries again with
 * the top-level "args" value replaced by an empty object. find_args_text locates that value by
 * scanning strings and brackets alone, using past_string and past_value to step over one string or
 * one value. read_request_object then splices "{}" into that place and keeps the first parse's
 * message as args_error.
 */
#include "bridge/request_read.hpp"

#include <utility>

#include "bridge/request_read_internal.hpp"

namespace plumora {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Past the string that opens at `at` (a quote); npos when it never closes.
std::size_t past_string(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // Skips the escaped character, so an escaped quote never closes the string. In "a\"b"
            // the scan steps over the inner quote and returns just past the final one.
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Past the value that starts at `at`, counting brackets without recursion, so
// that no depth of nesting costs stack.
std::size_t past_value(std::string_view text, std::size_t at) {
    std::size_t depth = 0;
    std::size_t i = at;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = past_string(text, i);
            if (i == std::string_view::npos) return i;
            if (depth == 0) return i;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return i;  // the end of the enclosing object: a scalar ended here
            if (--depth == 0) return i + 1;
        } else if (depth == 0 && (c == ',' || is_space(c))) {
            return i;
        }
        ++i;
    }
    // Running out of text ends a top-level scalar at the end, but brackets still open give npos.
    return depth == 0 ? i : std::string_view::npos;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> find_args_text(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    // Commas and whitespace are skipped together, so this scan does not check that members are
    // separated by exactly one comma.
    while (i < text.size()) {
        while (i < text.size() && (is_space(text[i]) || text[i] == ',')) ++i;
        if (i >= text.size() || text[i] != '"') return std::nullopt;
        const std::size_t key_end = past_string(text, i);
        if (key_end == std::string_view::npos) return std::nullopt;
        // The key is the raw text between the quotes with escapes left undecoded, so only a
        // literal "args" matches.
        const std::string_view key = text.substr(i + 1, key_end - i - 2);
        i = key_end;
        while (i < text.size() && is_space(text[i])) ++i;
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        ++i;
        while (i < text.size() && is_space(text[i])) ++i;
        const std::size_t value_end = past_value(text, i);
        if (value_end == std::string_view::npos || value_end == i) return std::nullopt;
        // For {"id":1,"args":{"a":2}} this returns offset 15 and length 7, which is the text
        // {"a":2}.
        if (key == "args") return std::pair{i, value_end - i};
        i = value_end;
    }
    return std::nullopt;
}

Result<RequestRead> read_request_object(std::string_view text) {
    using R = Result<RequestRead>;
    RequestRead read;
    auto whole = parse_json_value(text);
    if (whole.ok()) {
        if (!whole.value().if_object()) return R::failure("a request must be a JSON object");
        read.message = std::move(whole.value());
        return read;
    }
    // Reached only when the whole text is not valid JSON.
    const auto args = find_args_text(text);
    if (!args) return R::failure(whole.error());
    std::string rest(text.substr(0, args->first));
    rest += "{}";
    rest += text.substr(args->first + args->second);
    auto without_args = parse_json_value(rest);
    // When the reparse also fails, the fault lies outside "args", and the first parse's message is
    // the answer.
    if (!without_args.ok() || !without_args.value().if_object()) return R::failure(whole.error());
    read.message = std::move(without_args.value());
    // A second "args" member would otherwise stand in for the one refused.
    (*read.message.if_object())["args"] = JsonValue(JsonValue::Object{});
    read.args_error = whole.error();
    return read;
}

}  // namespace plumora
