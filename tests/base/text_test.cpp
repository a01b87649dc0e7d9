#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace plumora {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\x9F\x8E\xB5 ok", "\xF0\x9F\x8E\xB5 ok"},
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xC0\xAF", R + R},  // overlong: two bytes, two replacements
        {"\xE2\x82", R},      // a truncated sequence is one subpart
        {"\xE2\x82z", R + "z"},
        {"\xED\xA0\x80", R + R + R},          // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
        {"\xF0\x9F\x8E", R},
        {"\x80\x80", R + R},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(utf8_lossy(in), out) << in;
        EXPECT_EQ(is_valid_utf8(in), in == out) << in;
    }
}

TEST(TrimWhiteSpace, StripsUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {" \t\n\v\f\rK\r\n", "K"},
        {"\xC2\xA0"
         "Ctrl + K"
         "\xE3\x80\x80",
         "Ctrl + K"},  // no-break and ideographic spaces
        {"\xE2\x80\xA8\xC2\x85"
         "a"
         "\xE2\x81\x9F",
         "a"},                                 // line separator, NEL, math space
        {"a \xC2\xA0 b", "a \xC2\xA0 b"},      // inside stays
        {"\xE2\x80\x8B x", "\xE2\x80\x8B x"},  // a zero-width space is no White_Space
        {" \xC2\xA0\t", ""},
        {"\xC2", "\xC2"},  // half a no-break space is kept
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

}  // namespace
}  // namespace plumora
