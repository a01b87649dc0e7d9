#include "media/text.hpp"

#include <gtest/gtest.h>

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

TEST(FileNames, StemAndExtension) {
    struct Case {
        const char* path;
        const char* stem;
        const char* extension;  // null: none
        const char* import;
    };
    const Case cases[] = {
        {"/x/Clip.WAV", "Clip", "WAV", "wav"},
        {"/x/Song.Mp3", "Song", "Mp3", "mp3"},
        {"/x/a.tar.mp3", "a.tar", "mp3", "mp3"},
        {"/x/notes.txt", "notes", "txt", "txt"},
        {"/x/noext", "noext", nullptr, ""},
        {"/x/.wav", ".wav", nullptr, ""},
        {"/x/..wav", ".", "wav", "wav"},
        {"/x/end.", "end", "", ""},
        {"/x/\xC3\x89T\xC3\x89.\xC3\x89WAV", "\xC3\x89T\xC3\x89", "\xC3\x89WAV", "\xC3\x89wav"},
        {"/x/bad.w\xFF", "bad", "w\xFF", ""},
        {"/x/..", "", nullptr, ""},
        {"/x/", "", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const FileNameParts parts = split_file_name(c.path);
        EXPECT_EQ(parts.stem, c.stem);
        EXPECT_EQ(parts.extension,
                  c.extension ? std::optional<std::string>(c.extension) : std::nullopt);
        EXPECT_EQ(import_extension(c.path), c.import);
    }
}

}  // namespace
}  // namespace plumora
