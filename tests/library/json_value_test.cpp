/*
 * Tests that parse_json_value builds JsonValue trees and that the readers built on it give the
 * expected results and error messages. The checks cover object key order and duplicate keys, how
 * number kinds are chosen, syntax errors with line and column, and the "found" texts used in type
 * errors. They also cover the record and single-value decoders and compact writing back. Every
 * test goes through the parse helper, which turns a parse failure into a test failure but still
 * returns a value so the remaining checks run.
 */
#include "library/json_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "library/json_value_internal.hpp"
#include "library/records.hpp"

namespace plumora {
namespace {

// Uses EXPECT rather than ASSERT so it can still return; on failure it hands back a default
// JsonValue, which the decoders treat as null (see string_from_value(JsonValue()) below).
JsonValue parse(const std::string& text) {
    auto result = parse_json_value(text);
    EXPECT_TRUE(result.ok()) << text << ": " << result.error();
    return result.ok() ? *result : JsonValue();
}

TEST(JsonValue, ObjectsHoldEachNameOnceInAscendingByteOrder) {
    JsonValue v = parse(R"({"b":1,"a":2,"B":3,"\u00e9":4,"a":5})");
    std::vector<std::string> keys;
    for (const auto& [key, item] : *v.if_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xC3\xA9"}));
    ASSERT_NE(v.find("a"), nullptr);
    // The second "a":5 replaced the first "a":2, and it is stored as an unsigned integer.
    EXPECT_EQ(*v.find("a")->if_u64(), 5u);  // the later value
    // Lookup is exact, so "A" does not match "a".
    EXPECT_EQ(v.find("A"), nullptr);
    // find on a value that is not an object returns nullptr instead of failing.
    EXPECT_EQ(parse("[1]").find("a"), nullptr);
}

TEST(JsonValue, NumbersKeepTheirKind) {
    struct Case {
        const char* text;
        JsonValue::Type type;
        double value;
    };
    // Non-negative integers that fit in 64 bits are unsigned, and negative ones that fit in int64
    // are signed. "-0" becomes floating because an integer cannot keep the sign of zero. One past
    // UINT64_MAX, or one below INT64_MIN, also falls back to floating.
    for (const Case& c :
         {Case{"0", JsonValue::Type::unsigned_integer, 0},
          Case{"18446744073709551615", JsonValue::Type::unsigned_integer, 18446744073709551615.0},
          Case{"-1", JsonValue::Type::signed_integer, -1},
          Case{"-9223372036854775808", JsonValue::Type::signed_integer, -9223372036854775808.0},
          Case{"-0", JsonValue::Type::floating, -0.0}, Case{"1.5", JsonValue::Type::floating, 1.5},
          Case{"18446744073709551616", JsonValue::Type::floating, 18446744073709551616.0},
          Case{"-9223372036854775809", JsonValue::Type::floating, -9223372036854775809.0}}) {
        JsonValue v = parse(c.text);
        EXPECT_EQ(v.type(), c.type) << c.text;
        // as_f64 converts whichever kind is stored. The two out-of-range cases are compared after
        // rounding to the nearest double.
        EXPECT_EQ(v.as_f64(), c.value) << c.text;
    }
}

TEST(JsonValue, SyntaxErrorsCarryTheirPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Nesting 127 deep parses, but 128 fails at column 128, which is the 128th '['.
    const std::string deep_ok = std::string(127, '[') + std::string(127, ']');
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse_json_value(deep_ok).ok());
    for (const Case& c : {Case{"", "EOF while parsing a value at line 1 column 0"},
                          Case{too_deep, "recursion limit exceeded at line 1 column 128"},
                          Case{R"({"a":1} x)", "trailing characters at line 1 column 9"},
                          Case{R"({"a":1,})", "trailing comma at line 1 column 8"},
                          Case{"[1,]", "trailing comma at line 1 column 4"},
                          Case{"[1 2]", "expected `,` or `]` at line 1 column 4"},
                          Case{"{\n\"a\" 1}", "expected `:` at line 2 column 5"},
                          Case{"{1:1}", "key must be a string at line 1 column 2"},
                          Case{"nul", "EOF while parsing a value at line 1 column 3"},
                          Case{"[", "EOF while parsing a list at line 1 column 1"},
                          Case{"{", "EOF while parsing an object at line 1 column 1"}}) {
        auto result = parse_json_value(c.text);
        ASSERT_FALSE(result.ok()) << c.text;
        EXPECT_EQ(result.error(), c.message) << c.text;
    }
}

TEST(JsonValue, FoundTextsNameEveryKind) {
    struct Case {
        const char* text;
        const char* found;
    };
    for (const Case& c :
         {Case{"null", "null"}, Case{"true", "boolean `true`"}, Case{"false", "boolean `false`"},
          Case{"1", "integer `1`"}, Case{"-7", "integer `-7`"}, Case{"1.5", "floating point `1.5`"},
          Case{"2.0", "floating point `2.0`"}, Case{"1e20", "floating point `1e+20`"},
          Case{R"("x\"y\\z\n\u001b")", R"(string "x\"y\\z\n\u{1b}")"}, Case{"[]", "sequence"},
          Case{"{}", "map"}}) {
        EXPECT_EQ(json_found_text(parse(c.text)), c.found) << c.text;
    }
    // invalid_type_message joins "invalid type: ", the found text, ", expected " and the text
    // behind the expectation constant.
    EXPECT_EQ(invalid_type_message(JsonValue("x"), kExpectBool),
              "invalid type: string \"x\", expected a boolean");
}

// A record argument and the message it gives (empty: it reads).
struct RecordCase {
    // Picks the reader in read_record. Any name that read_record does not test, "Binding"
    // included, goes to binding_from_value.
    const char* record;
    std::string json;
    std::string message;
};

// Parses the case's JSON, calls the reader chosen by name and turns success into an empty string,
// so a single string comparison checks both outcomes.
std::string read_record(const RecordCase& c) {
    JsonValue v = parse(c.json);
    std::string r = c.record;
    auto message = [](const auto& result) { return result.ok() ? std::string() : result.error(); };
    if (r == "Sound") return message(sound_from_value(v));
    if (r == "Settings") return message(overlay_settings_from_value(v));
    if (r == "PlaylistSettings") return message(playlist_settings_from_value(v));
    if (r == "FadeSettings") return message(fade_settings_from_value(v));
    if (r == "Config") return message(routing_config_from_value(v));
    return message(binding_from_value(v));
}

// Holds the ten Sound members without braces, so cases can wrap them and append hotkey or
// hotkey_enabled. category is left out, and the first case shows the record still reads without
// it.
const std::string kSound =
    R"("id":"a","name":"n","color":"#112233","duration":3,"start":0,"end":3,"fade_in":0,"fade_out":0,"gain":1,"looping":false)";

class RecordFromValue : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordFromValue, GivesTheReaderMessage) {
    EXPECT_EQ(read_record(GetParam()), GetParam().message);
}

// Each record reads from an object by member name or from an array by position. An array that is
// too short reports the struct's full element count, and one that is too long reports "expected
// fewer elements in array". The cases also show which members may be left out: Sound reads from 11
// of its 13 elements, Settings from 2 of 5 and Config from 3 of 4. A wrong type in a member that
// is present is reported even when other members are missing, as in {"looping":1}. Sound's
// category accepts null but hotkey does not, and Binding ignores the unknown member "other".
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordFromValue,
    testing::Values(
        RecordCase{"Sound", "{" + kSound + "}", ""},
        RecordCase{"Sound", R"(["a","n",null,"c",3,0,3,0,0,1,true])", ""},
        // Ascending name order: `color` comes before `name`.
        RecordCase{"Sound", R"({"id":"a","name":5,"color":null})",
                   "invalid type: null, expected a string"},
        RecordCase{"Sound", R"({"id":"a","name":5,"color":"c"})",
                   "invalid type: integer `5`, expected a string"},
        RecordCase{"Sound", R"({"id":"a"})", "missing field `name`"},
        RecordCase{"Sound", "{" + kSound + R"(,"hotkey":null})",
                   "invalid type: null, expected a string"},
        RecordCase{"Sound", "{" + kSound + R"(,"hotkey_enabled":0})",
                   "invalid type: integer `0`, expected a boolean"},
        RecordCase{"Sound", R"({"looping":1})", "invalid type: integer `1`, expected a boolean"},
        RecordCase{"Sound", R"(["a","n",null,"c",3,0,3,0,0,1])",
                   "invalid length 10, expected struct Sound with 13 elements"},
        RecordCase{"Sound", R"(["a","n"])",
                   "invalid length 2, expected struct Sound with 13 elements"},
        RecordCase{"Sound", R"(["a","n",null,"c",3,0,3,0,0,1,true,"",false,1])",
                   "invalid length 14, expected fewer elements in array"},
        RecordCase{"Sound", "null", "invalid type: null, expected struct Sound"},
        RecordCase{"Sound", R"("s")", "invalid type: string \"s\", expected struct Sound"},
        RecordCase{"Settings", R"([true,"k"])", ""},
        RecordCase{"Settings", R"({"enabled":true})", "missing field `key`"},
        RecordCase{"Settings", R"({"enabled":true,"key":"k","opacity":"1"})",
                   "invalid type: string \"1\", expected f64"},
        RecordCase{"Settings", "[true]",
                   "invalid length 1, expected struct Settings with 5 elements"},
        RecordCase{"PlaylistSettings",
                   R"({"tracks":["a"],"crossfade":1,"repeat":false,"shuffle":true})", ""},
        RecordCase{"PlaylistSettings",
                   R"({"tracks":["a",2],"crossfade":1,"repeat":false,"shuffle":true})",
                   "invalid type: integer `2`, expected a string"},
        RecordCase{"PlaylistSettings",
                   R"({"tracks":"a","crossfade":1,"repeat":false,"shuffle":true})",
                   "invalid type: string \"a\", expected a sequence"},
        RecordCase{"PlaylistSettings", R"([[],1,false])",
                   "invalid length 3, expected struct PlaylistSettings with 4 elements"},
        RecordCase{"FadeSettings", "[1,2]", ""},
        RecordCase{"FadeSettings", "[1,2,3]", "invalid length 3, expected fewer elements in array"},
        RecordCase{"FadeSettings", "[1]",
                   "invalid length 1, expected struct FadeSettings with 2 elements"},
        RecordCase{"FadeSettings", "[]",
                   "invalid length 0, expected struct FadeSettings with 2 elements"},
        RecordCase{"FadeSettings", "[1,[]]", "invalid type: sequence, expected f64"},
        RecordCase{"FadeSettings", R"({"play":1,"pause":{}})", "invalid type: map, expected f64"},
        RecordCase{"FadeSettings", "true",
                   "invalid type: boolean `true`, expected struct FadeSettings"},
        RecordCase{"FadeSettings", "2.5",
                   "invalid type: floating point `2.5`, expected struct FadeSettings"},
        RecordCase{"Config", R"(["v","o","m"])", ""},
        RecordCase{"Config", R"(["v","o"])",
                   "invalid length 2, expected struct Config with 4 elements"},
        RecordCase{"Config", R"({"voice":"v","obs":"o","mic":null})",
                   "invalid type: null, expected a string"},
        RecordCase{"Config", R"({"voice":"v","obs":"o","Mic":"m"})", "missing field `mic`"},
        RecordCase{"Binding", R"({"key":"K","enabled":false,"other":[1,2,3]})", ""},
        RecordCase{"Binding", R"({"key":"K"})", "missing field `enabled`"},
        RecordCase{"Binding", R"(["K",true,false])",
                   "invalid length 3, expected fewer elements in array"},
        RecordCase{"Binding", "-3", "invalid type: integer `-3`, expected struct Binding"}));

// In the Settings array, positions map to enabled, key, monitor, bottom and opacity, in that
// order. The Config array leaves monitor at its default "".
TEST(RecordFromValue, ReadsEveryMember) {
    auto sound = sound_from_value(parse(
        R"({"id":"i","name":" n ","category":"C","color":"#abcdef","duration":10,"start":1.5,"end":9,)"
        R"("fade_in":0.5,"fade_out":2,"gain":0.7,"looping":true,"hotkey":"Ctrl+1","hotkey_enabled":true})"));
    ASSERT_TRUE(sound.ok()) << sound.error();
    EXPECT_EQ(*sound,
              (Sound{"i", " n ", "C", "#abcdef", 10, 1.5, 9, 0.5, 2, 0.7f, true, "Ctrl+1", true}));
    auto config = routing_config_from_value(parse(R"(["v","o","m"])"));
    ASSERT_TRUE(config.ok());
    EXPECT_EQ(*config, (Config{"v", "o", "m", ""}));
    auto settings = overlay_settings_from_value(parse(R"([false,"K","M",true,0.6])"));
    ASSERT_TRUE(settings.ok());
    EXPECT_EQ(*settings, (Settings{false, "K", "M", true, 0.6}));
    // From a command argument an oversized gain becomes an infinity, which
    // the command's own check refuses.
    auto big = sound_from_value(parse(R"(["a","n",null,"c",3,0,3,0,0,1e39,true])"));
    ASSERT_TRUE(big.ok());
    EXPECT_TRUE(std::isinf(big->gain));
}

// Each decoder returns its value, or an error built from the found text of what it got and the
// type it expected.
TEST(ArgumentDecoders, GiveTheTypeMessages) {
    EXPECT_EQ(string_from_value(parse(R"("x")")).value(), "x");
    EXPECT_EQ(string_from_value(parse("1")).error(),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(string_from_value(JsonValue()).error(), "invalid type: null, expected a string");
    EXPECT_TRUE(bool_from_value(parse("true")).value());
    EXPECT_EQ(bool_from_value(parse(R"("x")")).error(),
              "invalid type: string \"x\", expected a boolean");
    EXPECT_EQ(f64_from_value(parse("2")).value(), 2.0);
    EXPECT_EQ(f64_from_value(parse(R"("2")")).error(), "invalid type: string \"2\", expected f64");
    EXPECT_EQ(string_list_from_value(parse(R"(["a","b"])")).value(),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(string_list_from_value(parse(R"(["a",null])")).error(),
              "invalid type: null, expected a string");
    EXPECT_EQ(string_list_from_value(parse("{}")).error(),
              "invalid type: map, expected a sequence");

    // The optional decoders take a pointer from find. A nullptr (member absent) and a JSON null
    // both give an empty optional, while any other wrong type is an error that names f32, a string
    // and so on.
    JsonValue args = parse(R"({"name":null,"show":true,"gain":1e39,"id":7,"tenth":0.1})");
    EXPECT_FALSE(optional_string_from_value(args.find("name")).value().has_value());
    EXPECT_FALSE(optional_string_from_value(args.find("absent")).value().has_value());
    EXPECT_EQ(optional_string_from_value(args.find("id")).error(),
              "invalid type: integer `7`, expected a string");
    EXPECT_EQ(optional_bool_from_value(args.find("show")).value(), true);
    // Compares against 0.1f, because the double 0.1 is narrowed to the nearest float.
    EXPECT_EQ(optional_f32_from_value(args.find("tenth")).value(), 0.1f);
    EXPECT_TRUE(std::isinf(*optional_f32_from_value(args.find("gain")).value()));
    EXPECT_EQ(optional_f32_from_value(args.find("show")).error(),
              "invalid type: boolean `true`, expected f32");
}

// All whitespace is dropped, and keys come out in the object's ascending order, so "a" is written
// before "b" even though "b" came first in the input.
TEST(JsonValue, WritesBackCompactly) {
    std::string out;
    append_json_value(out,
                      parse(R"( { "b" : [ 1 , -2 , 2.5 , "\n" , null , true ] , "a" : { } } )"));
    EXPECT_EQ(out, R"({"a":{},"b":[1,-2,2.5,"\n",null,true]})");
}

}  // namespace
}  // namespace plumora
