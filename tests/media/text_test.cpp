/*
 * Checks how split_file_name divides a path's last component into a stem and an optional
 * extension, and how import_extension turns that extension into the key used to pick an import.
 */
#include "media/text.hpp"

#include <gtest/gtest.h>

namespace plumora {
namespace {

TEST(FileNames, StemAndExtension) {
    struct Case {
        const char* path;
        const char* stem;
        const char* extension;  // null: none
        const char* import;
    };
    // A leading dot starts no extension, and a trailing dot gives an empty extension rather than
    // none. Only ASCII letters are lowered, and an extension that is not valid UTF-8 yields an
    // empty key.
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
