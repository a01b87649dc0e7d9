/*
 * Tests read_library, which turns library.json text into a Library record or an error string,
 * against both failing and succeeding inputs. A parameterized suite builds bad texts from
 * lib_with, sound_with and kSoundBody and compares the whole error text, including the line and
 * column it reports. The other tests check what a successful read holds: defaults for absent
 * members, nested records in object or array form, unescaped strings, rounded numbers, repeated
 * map keys and unknown members skipped at depth. library_json_text is used only to print a result
 * that unexpectedly read.
 */
#include "library/json_read.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "library/json_write.hpp"
#include "library/records.hpp"

namespace plumora {
namespace {

// The smallest library.json that reads, as an object, with room for more
// members in front of it.
std::string lib_with(const std::string& extra) {
    // The extra text goes straight after the opening brace, so a non-empty extra must end with a
    // comma. The three required members follow it, with settings in object form. A member in extra
    // starts at column 2. For example, lib_with("\"dark\":-2.5e-7,") puts the last digit of the
    // number at column 15, and that is the column the dark float case expects.
    return R"({)" + extra + R"("sounds":[],"categories":[],"settings":{"enabled":true,"key":"A"}})";
}

// A complete sound object with one member replaced or dropped.
std::string sound_with(const std::string& members) {
    // The given text becomes the whole content of the sounds array. The rest is an otherwise
    // minimal library whose settings use the two-element array form. The prefix {"sounds":[ is 11
    // bytes, so a sound object's opening brace is at column 12, and its closing brace is at column
    // 33 for the 22-byte {"id":"a","color":"c"}.
    return R"({"sounds":[)" + members + R"(],"categories":[],"settings":[true,"k"]})";
}

// Holds every member a sound object needs, with looping last and gain just before it. Cutting at
// "gain" therefore drops both, so a test can supply its own gain and looping after the cut.
// Appending after the full body places a wrong value after all required members.
const std::string kSoundBody =
    R"("id":"a","name":"n","color":"#112233","duration":3,"start":0,"end":3,"fade_in":0,"fade_out":0,"gain":1,"looping":false)";

// label becomes the test name, text is passed to read_library, and message must equal the error
// exactly.
struct FailureCase {
    const char* label;
    std::string text;
    std::string message;
};

class ReadLibraryFails : public testing::TestWithParam<FailureCase> {};

// Each case must fail, and the error must match character for character, position included.
TEST_P(ReadLibraryFails, WithMessageAndPosition) {
    auto result = read_library(GetParam().text);
    // gtest evaluates the streamed text only when the assertion fails, that is when the read
    // succeeded, so value() is only reached on a successful result.
    ASSERT_FALSE(result.ok()) << library_json_text(result.value());
    EXPECT_EQ(result.error(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLibraryFails,
    testing::Values(
        // The whole text.
        FailureCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        FailureCase{"blank", " \n\t ", "EOF while parsing a value at line 2 column 2"},
        FailureCase{"bom", "\xEF\xBB\xBF" + lib_with(""), "expected value at line 1 column 1"},
        FailureCase{"integer", "5",
                    "invalid type: integer `5`, expected struct Library at line 1 column 1"},
        FailureCase{"string", R"( "x")",
                    "invalid type: string \"x\", expected struct Library at line 1 column 4"},
        FailureCase{"null", "null",
                    "invalid type: null, expected struct Library at line 1 column 4"},
        FailureCase{"second value", lib_with("") + "\n {}",
                    "trailing characters at line 2 column 2"},
        // Array form of the library: p is the first required position missing.
        FailureCase{
            "7 elements", R"([[],[],{},{},false,"en",null])",
            "invalid length 7, expected struct Library with 12 elements at line 1 column 28"},
        FailureCase{
            "3 elements", R"([[],[],{}])",
            "invalid length 6, expected struct Library with 12 elements at line 1 column 9"},
        FailureCase{
            "2 elements", R"([[],[]])",
            "invalid length 6, expected struct Library with 12 elements at line 1 column 6"},
        FailureCase{
            "13 elements",
            R"([[],[],{},{},false,"en",null,[true,"K"],[[],1,false,false],1,[0,0],["","","",""],1])",
            "trailing characters at line 1 column 82"},
        FailureCase{"trailing comma", R"([[],[],{},{},false,"en",null,[true,"K"],])",
                    "trailing comma at line 1 column 41"},
        // Required members and their order.
        FailureCase{"no settings", R"({"sounds":[],"categories":[]})",
                    "missing field `settings` at line 1 column 28"},
        FailureCase{"no sounds", R"({"categories":[],"settings":[true,"k"]})",
                    "missing field `sounds` at line 1 column 38"},
        FailureCase{
            "sound without looping",
            sound_with(
                R"({"id":"a","name":"n","color":"c","duration":3,"start":0,"end":3,"fade_in":0,"fade_out":0,"gain":1})"),
            "missing field `looping` at line 1 column 108"},
        FailureCase{"sound without name and gain", sound_with(R"({"id":"a","color":"c"})"),
                    "missing field `name` at line 1 column 32"},
        FailureCase{
            "camel case fade in",
            sound_with(
                R"({"id":"a","name":"n","color":"c","duration":3,"start":0,"end":3,"fadeIn":0,"fade_out":0,"gain":1,"looping":true})"),
            "missing field `fade_in` at line 1 column 122"},
        FailureCase{"duplicate name", sound_with(R"({"id":"a","name":"n","name":"m"})"),
                    "duplicate field `name` at line 1 column 38"},
        FailureCase{"duplicate library member", R"({"dark":true,"dark":1})",
                    "duplicate field `dark` at line 1 column 19"},
        // Type messages, in text order: the first wrong value counts.
        FailureCase{"name number before color null",
                    sound_with(R"({"id":"a","name":5,"color":null})"),
                    "invalid type: integer `5`, expected a string at line 1 column 29"},
        FailureCase{"color null before name number",
                    sound_with(R"({"id":"a","color":null,"name":5})"),
                    "invalid type: null, expected a string at line 1 column 33"},
        FailureCase{"hotkey null", sound_with("{" + kSoundBody + R"(,"hotkey":null})"),
                    "invalid type: null, expected a string at line 1 column 144"},
        FailureCase{"looping integer", sound_with(R"({"id":"a","looping":1})"),
                    "invalid type: integer `1`, expected a boolean at line 1 column 32"},
        FailureCase{
            "dark float", lib_with(R"("dark":-2.5e-7,)"),
            "invalid type: floating point `-2.5e-7`, expected a boolean at line 1 column 15"},
        FailureCase{"dark negative integer", lib_with(R"("dark":-12,)"),
                    "invalid type: integer `-12`, expected a boolean at line 1 column 11"},
        FailureCase{
            "dark string with escapes", lib_with(R"("dark":"a\"\\\n\u0001",)"),
            R"(invalid type: string "a\"\\\n\u{1}", expected a boolean at line 1 column 23)"},
        FailureCase{"dark list", lib_with(R"("dark":[],)"),
                    "invalid type: sequence, expected a boolean at line 1 column 8"},
        FailureCase{"dark map", lib_with(R"("dark":{},)"),
                    "invalid type: map, expected a boolean at line 1 column 8"},
        FailureCase{"duration bool", sound_with(R"({"duration":true})"),
                    "invalid type: boolean `true`, expected f64 at line 1 column 27"},
        FailureCase{"gain string", sound_with(R"({"gain":"1"})"),
                    "invalid type: string \"1\", expected f32 at line 1 column 22"},
        FailureCase{"categories map", lib_with(R"("categories":{},)"),
                    "invalid type: map, expected a sequence at line 1 column 14"},
        FailureCase{"colors list", lib_with(R"("category_colors":[],)"),
                    "invalid type: sequence, expected a map at line 1 column 19"},
        FailureCase{"color value number", lib_with(R"("category_colors":{"a":"#fff","b":1},)"),
                    "invalid type: integer `1`, expected a string at line 1 column 36"},
        FailureCase{"settings text", R"({"settings":"x"})",
                    "invalid type: string \"x\", expected struct Settings at line 1 column 15"},
        FailureCase{
            "binding too short", lib_with(R"("app_hotkeys":{"stop":["S"]},)"),
            "invalid length 1, expected struct Binding with 2 elements at line 1 column 27"},
        FailureCase{"fade array too long", lib_with(R"("transport_fade":[1,2,3],)"),
                    "trailing characters at line 1 column 24"},
        FailureCase{
            "sound array short", sound_with(R"(["a","n",null,"c",1,0,1,0,0,1])"),
            "invalid length 10, expected struct Sound with 13 elements at line 1 column 40"},
        FailureCase{
            "oversized gain",
            sound_with("{" + kSoundBody.substr(0, kSoundBody.find("\"gain\"")) + R"("gain":1e39})"),
            "invalid value: floating point `1e+39`, expected f32 at line 1 column 117"},
        FailureCase{"oversized gain integer",
                    sound_with(R"({"gain":-400000000000000000000000000000000000000})"),
                    "invalid value: floating point `-4e+38`, expected f32 at line 1 column 59"},
        // Syntax.
        FailureCase{"eof in list", R"({"sounds":[)",
                    "EOF while parsing a list at line 1 column 11"},
        FailureCase{"eof in object", R"({"sounds")",
                    "EOF while parsing an object at line 1 column 9"},
        FailureCase{"eof in string", R"({"language":"ab)",
                    "EOF while parsing a string at line 1 column 15"},
        FailureCase{"eof after colon", R"({"dark":)",
                    "EOF while parsing a value at line 1 column 8"},
        FailureCase{"colon", R"({"sounds" [])", "expected `:` at line 1 column 11"},
        FailureCase{"list comma", lib_with(R"("categories":["a" "b"],)"),
                    "expected `,` or `]` at line 1 column 20"},
        FailureCase{"object comma", R"({"sounds":[] "x":1})",
                    "expected `,` or `}` at line 1 column 14"},
        FailureCase{"ident", lib_with(R"("dark":tru,)"), "expected ident at line 1 column 12"},
        FailureCase{"value", lib_with(R"("x":+1,)"), "expected value at line 1 column 6"},
        FailureCase{"escape", lib_with(R"("language":"\q",)"),
                    "invalid escape at line 1 column 15"},
        FailureCase{"escape in skipped value", lib_with(R"("x":["\x"],)"),
                    "invalid escape at line 1 column 9"},
        FailureCase{"leading zero", lib_with(R"("board_crossfade":01,)"),
                    "invalid number at line 1 column 21"},
        FailureCase{"bare point", lib_with(R"("board_crossfade":1.,)"),
                    "invalid number at line 1 column 22"},
        FailureCase{"bare minus", lib_with(R"("board_crossfade":-x,)"),
                    "invalid number at line 1 column 21"},
        FailureCase{"bare exponent", lib_with(R"("x":1e,)"), "invalid number at line 1 column 8"},
        FailureCase{"out of range", lib_with(R"("board_crossfade":1e400,)"),
                    "number out of range at line 1 column 24"},
        FailureCase{"out of range digits",
                    lib_with(R"("board_crossfade":-1)" + std::string(400, '0') + ","),
                    "number out of range at line 1 column 421"},
        FailureCase{"bad utf-8", lib_with("\"language\":\"\xC3\x28\","),
                    "invalid unicode code point at line 1 column 16"},
        FailureCase{
            "control character", lib_with("\"language\":\"a\tb\","),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
        FailureCase{"key", R"({"sounds":[],1:2})", "key must be a string at line 1 column 14"},
        FailureCase{"key in skipped object", lib_with(R"("x":{"a":1,2:3},)"),
                    "key must be a string at line 1 column 13"},
        FailureCase{"trailing surrogate", lib_with(R"("language":"\udc00",)"),
                    "lone leading surrogate in hex escape at line 1 column 19"},
        FailureCase{"unpaired surrogate", lib_with(R"("language":"\ud800\u0041",)"),
                    "lone leading surrogate in hex escape at line 1 column 25"},
        FailureCase{"surrogate then text", lib_with(R"("language":"\ud800x",)"),
                    "unexpected end of hex escape at line 1 column 20"},
        FailureCase{"short hex", R"({"language":"\u12)",
                    "EOF while parsing a string at line 1 column 17"},
        FailureCase{"object trailing comma", R"({"sounds":[],})",
                    "trailing comma at line 1 column 14"},
        FailureCase{"list trailing comma", lib_with(R"("categories":["a",],)"),
                    "trailing comma at line 1 column 20"},
        FailureCase{"unclosed skipped value", R"({"x":[[{"a":[)",
                    "EOF while parsing a list at line 1 column 13"},
        // Columns count bytes from the start of the line: "ă" is two bytes.
        FailureCase{"position on a later line",
                    "{\r\n  \"sounds\": [],\n  \"categories\": [\"ă\", 7]\n}",
                    "invalid type: integer `7`, expected a string at line 3 column 24"}),
    [](const testing::TestParamInfo<FailureCase>& param_info) {
        // gtest accepts only letters, digits and underscores in parameter names, so each other
        // character of the label becomes '_': "bad utf-8" gives bad_utf_8. gtest also rejects
        // duplicate names, so labels must stay distinct.
        std::string name;
        // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
        for (char c : std::string(param_info.param.label))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Only sounds, categories and settings are given. The result must equal a default Library except
// where the text or the reading rules differ. expected leaves settings.enabled alone, so this
// relies on a new Library already having enabled set to true, as the text does.
TEST(ReadLibrary, ObjectWithOnlyRequiredMembersTakesTheReadingDefaults) {
    auto result = read_library(lib_with(""));
    ASSERT_TRUE(result.ok()) << result.error();
    Library expected;
    expected.language = "";  // absent, not the "en" of a new library
    expected.settings.key = "A";
    EXPECT_EQ(*result, expected);
}

// Eight leading elements are enough; the failure cases show that fewer fail and a 13th is
// rejected. Omitted trailing elements take their defaults. The two-element settings array leaves
// opacity at 0.9, and playlist and transport_fade stay default.
TEST(ReadLibrary, ArrayFormNeedsEightElements) {
    auto result = read_library(R"([[],[],{},{},false,"vi",null,[true,"K"]])");
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->language, "vi");
    EXPECT_EQ(result->settings.key, "K");
    EXPECT_EQ(result->settings.opacity, 0.9);
    EXPECT_EQ(result->playlist, PlaylistSettings{});
    EXPECT_EQ(result->transport_fade, FadeSettings{});
}

// The first sound uses the 11-element array form, and category null becomes nullopt. The second
// lists its members in a different order than the struct, so member order does not matter in
// object form. Elements and members left out, such as hotkey and hotkey_enabled in the array, take
// defaults.
TEST(ReadLibrary, NestedRecordsReadInEitherForm) {
    auto result = read_library(
        R"({"sounds":[["i","n",null,"#000000",3,0.5,2.5,0.1,0.2,0.5,true],)"
        R"({"hotkey_enabled":true,"looping":false,"gain":0.25,"fade_out":0,"fade_in":0,"end":1,"start":0,)"
        R"("duration":1,"color":"#ffffff","category":"Memes","name":"m","id":"j","hotkey":"Ctrl+K"}],)"
        R"("categories":["Memes"],"settings":[false,"F1","HDMI",true,0.75],"playlist":[["i"],2,true,false],)"
        R"("transport_fade":{"pause":1,"play":2},"routing":["v","o","m"],"app_hotkeys":{"stop":["S",true]}})");
    // ASSERT stops the test here, so the dereferences below never touch an error result.
    ASSERT_TRUE(result.ok()) << result.error();
    const Library& lib = *result;
    // Checking the size first keeps the indexing of sounds[0] and sounds[1] in range.
    ASSERT_EQ(lib.sounds.size(), 2u);
    EXPECT_EQ(lib.sounds[0], (Sound{"i", "n", std::nullopt, "#000000", 3, 0.5, 2.5, 0.1, 0.2, 0.5f,
                                    true, "", false}));
    EXPECT_EQ(lib.sounds[1],
              (Sound{"j", "m", "Memes", "#ffffff", 1, 0, 1, 0, 0, 0.25f, false, "Ctrl+K", true}));
    EXPECT_EQ(lib.settings, (Settings{false, "F1", "HDMI", true, 0.75}));
    EXPECT_EQ(lib.playlist, (PlaylistSettings{{"i"}, 2, true, false}));
    // The text gives pause 1 and play 2, and the expected FadeSettings lists them as {2, 1}, so
    // play comes before pause in that struct.
    EXPECT_EQ(lib.transport_fade, (FadeSettings{2, 1}));
    // routing had three elements, so the fourth Config field keeps its empty default.
    EXPECT_EQ(lib.routing, (Config{"v", "o", "m", ""}));
    EXPECT_EQ(lib.app_hotkeys.at("stop"), (Binding{"S", true}));
}

// None of these values makes sense together, yet all are accepted: an empty name, color "nope",
// start 9 after end -1, fade_in 99 longer than duration 3, and gain 7. Only their JSON types are
// checked.
TEST(ReadLibrary, ValuesAreTypeCheckedOnly) {
    auto result = read_library(sound_with(
        R"({"id":"a","name":"","color":"nope","duration":3,"start":9,"end":-1,"fade_in":99,"fade_out":0,"gain":7,"looping":false})"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->sounds[0].gain, 7.0f);
    EXPECT_EQ(result->sounds[0].duration, 3.0);  // an integer reads as a double
    // category, hotkey and hotkey_enabled were absent and read as nullopt, "" and false.
    EXPECT_FALSE(result->sounds[0].category.has_value());
    EXPECT_EQ(result->sounds[0].hotkey, "");
    EXPECT_FALSE(result->sounds[0].hotkey_enabled);
}

// A repeated key inside a map member is not an error; the later value replaces the earlier one. A
// repeated member of a record fails instead, as in the duplicate name case.
TEST(ReadLibrary, RepeatedMapKeyKeepsTheLaterValue) {
    auto result = read_library(lib_with(R"("category_colors":{"a":"#111111","a":"#222222"},)"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->category_colors, (std::map<std::string, std::string>{{"a", "#222222"}}));
}

TEST(ReadLibrary, UnknownMembersAreSkippedAtAnyDepth) {
    // 200 arrays nest around an object that holds every kind of JSON value, including an escaped
    // quote and an empty object.
    const std::string deep =
        std::string(200, '[') + R"({"k":[1,-2.5e3,"s\"",true,null,{}]})" + std::string(200, ']');
    auto result = read_library(lib_with(R"("future":)" + deep + ","));
    ASSERT_TRUE(result.ok()) << result.error();
    // Also inside a nested record, and far beyond any recursion limit.
    std::string nested = "";
    // Each step adds the 5-byte {"a": prefix. With the 50000 closing braces added below, the
    // skipped member is about 300000 bytes deep in nesting.
    for (int i = 0; i < 50000; ++i) nested += R"({"a":)";
    nested += "1";
    nested += std::string(50000, '}');
    // kSoundBody supplies every required member, so the unknown extra member is the only thing
    // that could make this read fail.
    result = read_library(sound_with("{" + kSoundBody + R"(,"extra":)" + nested + "}"));
    ASSERT_TRUE(result.ok()) << result.error();
    // Exactly one sound confirms that skipping the deep value neither lost the sound nor read
    // anything extra into sounds.
    EXPECT_EQ(result->sounds.size(), 1u);
}

TEST(ReadLibrary, StringsAreUnescaped) {
    auto result = read_library(lib_with(R"("language":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00ă",)"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->language, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\xC4\x83");
}

TEST(ReadLibrary, NumbersConvertToTheNearestValue) {
    struct Case {
        std::string text;
        double f64;
    };
    // The cases cover an integer, negative zero, inexact decimals, an upper-case exponent and
    // integers just past the 64-bit ranges. They also cover 1e-400, which underflows to zero
    // instead of failing the way 1e400 does, and the smallest and largest doubles.
    for (const Case& c :
         {Case{"3", 3.0}, Case{"-0", -0.0}, Case{"0.1", 0.1}, Case{"1E2", 100.0},
          Case{"2.5e-3", 0.0025}, Case{"18446744073709551616", 18446744073709551616.0},
          Case{"-9223372036854775808", -9223372036854775808.0}, Case{"1e-400", 0.0},
          Case{"4.9e-324", 4.9e-324}, Case{"1.7976931348623157e308", 1.7976931348623157e308}}) {
        // Each number is read into board_crossfade, a double member.
        auto result = read_library(lib_with(R"("board_crossfade":)" + c.text + ","));
        ASSERT_TRUE(result.ok()) << c.text << ": " << result.error();
        EXPECT_EQ(result->board_crossfade, c.f64) << c.text;
        // -0.0 == 0.0 compares true, so only the sign bit shows that "-0" kept its sign.
        EXPECT_EQ(std::signbit(result->board_crossfade), std::signbit(c.f64)) << c.text;
    }
    // A gain just above the largest single still rounds to it.
    auto result = read_library(sound_with("{" + kSoundBody.substr(0, kSoundBody.find("\"gain\"")) +
                                          R"("gain":3.40282356e38,"looping":true})"));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->sounds[0].gain, std::numeric_limits<float>::max());
}

}  // namespace
}  // namespace plumora
