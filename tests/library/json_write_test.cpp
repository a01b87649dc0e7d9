/*
 * Tests the JSON writer in four ways. First, the number forms for f64 and f32: the shortest digits
 * that read back to the same value, a plain decimal with ".0" inside a range, an exponent form
 * outside it, and null for non-finite values. Second, string escaping and the exact member order
 * of a default library and of a Sound. Third, that full_library survives a round trip through
 * read_library, and a sound through sound_from_value. Fourth, that writing to a file descriptor
 * gives the same bytes as the buffer text, and that OS write errors come back as "<text> (os error
 * N)".
 */
#include "library/json_write.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>

#include "base/json_text.hpp"
#include "library/json_read.hpp"
#include "library/json_value.hpp"
#include "library/json_write_internal.hpp"
#include "library/records.hpp"
#include "support/file_bytes.hpp"
#include "support/status_text.hpp"
#include "support/temp_dir.hpp"

namespace plumora {
namespace {

TEST(JsonWrite, NumberForms) {
    struct Case {
        double value;
        const char* f64;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // For f64 the cases show a plain decimal from 0.00001 up to 1e15, and the exponent form, with
    // an explicit '+', from 1e16 and from 0.000001 down. 0.1 + 0.2 keeps all 17 digits because
    // fewer would not read back to the same double.
    for (const Case& c : {Case{0.0, "0.0"},
                          Case{-0.0, "-0.0"},
                          Case{1, "1.0"},
                          Case{0.25, "0.25"},
                          Case{10, "10.0"},
                          Case{-3, "-3.0"},
                          Case{0.00001, "0.00001"},
                          Case{0.000012, "0.000012"},
                          Case{1e15, "1000000000000000.0"},
                          Case{123456789012345.6, "123456789012345.6"},
                          Case{1e16, "1e+16"},
                          Case{1.5e16, "1.5e+16"},
                          Case{0.000001, "1e-6"},
                          Case{0.000000125, "1.25e-7"},
                          Case{-2.5e-300, "-2.5e-300"},
                          Case{123.456, "123.456"},
                          Case{0.1 + 0.2, "0.30000000000000004"},
                          Case{0.9, "0.9"},
                          Case{1.7976931348623157e308, "1.7976931348623157e+308"},
                          Case{5e-324, "5e-324"},
                          Case{inf, "null"},
                          Case{-inf, "null"},
                          Case{std::nan(""), "null"}}) {
        std::string out;
        append_json_f64(out, c.value);
        EXPECT_EQ(out, c.f64) << c.f64;
    }
    struct FloatCase {
        float value;
        const char* f32;
    };
    // f32 values print the shortest digits for the float itself, so 0.7f gives "0.7", not the
    // longer digits of its double value. The cases place the limits at 1e12 plain versus 1e13
    // exponent, and 0.000001 plain versus 1e-7 exponent.
    for (const FloatCase& c :
         {FloatCase{1.0f, "1.0"}, FloatCase{0.5f, "0.5"}, FloatCase{0.7f, "0.7"},
          FloatCase{-0.0f, "-0.0"}, FloatCase{0.1f, "0.1"}, FloatCase{1e12f, "1000000000000.0"},
          FloatCase{1e13f, "1e+13"}, FloatCase{0.000001f, "0.000001"}, FloatCase{1e-7f, "1e-7"},
          FloatCase{std::numeric_limits<float>::max(), "3.4028235e+38"},
          FloatCase{std::numeric_limits<float>::infinity(), "null"}}) {
        std::string out;
        append_json_f32(out, c.value);
        EXPECT_EQ(out, c.f32) << c.f32;
    }
}

TEST(JsonWrite, StringEscapes) {
    struct Case {
        std::string text;
        std::string json;
    };
    for (const Case& c : {Case{"plain", R"("plain")"}, Case{"a\nb\tc\"d", R"("a\nb\tc\"d")"},
                          Case{"\\ / \x7f", "\"\\\\ / \x7f\""}, Case{"\b\f\r", R"("\b\f\r")"},
                          Case{"\x1b", R"("\u001b")"},
                          Case{std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
                          Case{"Tiếng Việt", "\"Tiếng Việt\""}, Case{"", R"("")"}}) {
        std::string out;
        append_json_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

TEST(JsonWrite, DefaultLibraryText) {
    // Members come out in record order, not sorted. category nullopt is written as null, and
    // whole-number doubles such as crossfade keep ".0".
    EXPECT_EQ(
        library_json_text(Library{}),
        R"({"sounds":[],"categories":[],"category_colors":{},"app_hotkeys":{},"dark":false,"language":"en",)"
        R"("category":null,"settings":{"enabled":true,"key":"Backquote","monitor":"","bottom":false,"opacity":0.9},)"
        R"("playlist":{"tracks":[],"crossfade":1.0,"repeat":false,"shuffle":false},"board_crossfade":1.0,)"
        R"("transport_fade":{"play":0.25,"pause":0.25},"routing":{"voice":"","obs":"","mic":"","monitor":""}})");
}

TEST(JsonWrite, SoundWritesAllThirteenMembers) {
    std::string out;
    // Members left out of the designated initializer keep their defaults. The result shows
    // category null, the doubles as 0.0 and the f32 gain as 0.5.
    sound_json_to_buffer(Sound{.id = "i", .name = "n", .color = "#000000", .gain = 0.5f}, out);
    EXPECT_EQ(
        out,
        R"({"id":"i","name":"n","category":null,"color":"#000000","duration":0.0,"start":0.0,"end":0.0,)"
        R"("fade_in":0.0,"fade_out":0.0,"gain":0.5,"looping":false,"hotkey":"","hotkey_enabled":false})");
}

// Builds a library in which each sound varies with i. Every other sound gets a category and a
// hotkey (i % 2), looping follows i % 3 and hotkey_enabled follows i % 4. Names hold a quote and a
// newline, categories include a tab, a non-ASCII name and "", fade_out 1e-7 needs the exponent
// form, and the playlist repeats "a".
Library full_library(int sounds) {
    Library lib;
    for (int i = 0; i < sounds; ++i) {
        lib.sounds.push_back(Sound{"0f8fad5b-d9cb-469f-a165-" + std::to_string(100000000000 + i),
                                   "Sound \"" + std::to_string(i) + "\"\n",
                                   i % 2 ? std::optional<std::string>("Mèmes") : std::nullopt,
                                   "#a1b2c3", 12.345 + i, 0.001 * i, 12.0, 0.1, 1e-7, 0.7f,
                                   i % 3 == 0, i % 2 ? "Ctrl+Shift+" + std::to_string(i % 10) : "",
                                   i % 4 == 0});
    }
    lib.categories = {"Mèmes", "Tab\tbed", ""};
    lib.category_colors = {{"Mèmes", "#ff0000"}, {"Tab\tbed", "#00ff00"}};
    lib.app_hotkeys = {{"stop", Binding{"Ctrl+S", true}}, {"next", Binding{"F9", false}}};
    lib.dark = true;
    lib.language = "vi";
    lib.category = "Mèmes";
    lib.settings = Settings{false, "Alt+Q", "DP-1", true, 0.55};
    lib.playlist = PlaylistSettings{{"a", "b", "a"}, 10, true, true};
    lib.board_crossfade = 0.0;
    lib.transport_fade = FadeSettings{2.5, 1e-6};
    lib.routing = Config{"CABLE Input", "OBS", "Mic \"1\"", "Headphones"};
    return lib;
}

TEST(JsonWrite, RoundTripOfEveryMember) {
    // lib.sounds[1] has i = 1, so it carries both the category and a hotkey for the second check.
    const Library lib = full_library(3);
    const std::string text = library_json_text(lib);
    auto back = read_library(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, lib);
    // Writing the read-back library must give the same bytes again, so writer output is stable
    // across a round trip.
    EXPECT_EQ(library_json_text(*back), text);

    // The member records also read back through the command-argument road.
    std::string sound;
    sound_json_to_buffer(lib.sounds[1], sound);
    auto value = parse_json_value(sound);
    ASSERT_TRUE(value.ok());
    auto read = sound_from_value(*value);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, lib.sounds[1]);
}

TEST(JsonWrite, FileTextEqualsBufferText) {
    const Library lib = full_library(300);  // far beyond the writer's buffer
    const testing::TempDir dir("plumora-json");
    const auto path = dir / "library.json";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The descriptor is closed before reading the file back, so every byte the writer wrote is on
    // disk for the comparison.
    EXPECT_EQ(error_of(library_json_to_writer(lib, fd)), std::nullopt);
    ::close(fd);
    EXPECT_EQ(testing::read_bytes(path), library_json_text(lib));
}

TEST(JsonWrite, WriteErrorsSurface) {
    // Every write to /dev/full fails with ENOSPC, which is errno 28 on Linux.
    int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0) << "/dev/full is needed for this test";
    EXPECT_EQ(error_of(library_json_to_writer(Library{}, fd)),
              "No space left on device (os error 28)");
    // The error also surfaces for the 300-sound library, whose text is far larger than the empty
    // one's.
    EXPECT_EQ(error_of(library_json_to_writer(full_library(300), fd)),
              "No space left on device (os error 28)");
    ::close(fd);

    // The write end is closed first, so passing its number gives EBADF (9).
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[1]);
    EXPECT_EQ(error_of(binding_json_to_writer(Binding{}, pipe_fds[1])),
              "Bad file descriptor (os error 9)");
    ::close(pipe_fds[0]);
}

}  // namespace
}  // namespace plumora
