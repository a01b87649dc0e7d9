#pragma once

// The page files stored in the program: each compressed with Brotli at build
// time, served decompressed at the application's own origin.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plumora::gtk {

struct PageEntry {
    const char* path;  // "/index.html"
    const char* mime_type;
    const unsigned char* packed;
    std::size_t packed_size;
    std::size_t size;  // decompressed
};

extern const PageEntry PAGE_TABLE[];
extern const std::size_t PAGE_COUNT;

// Sent with every page served: own origin only, plus the digests of the
// page's scripts in script-src.
extern const char CONTENT_POLICY[];

// The entry for `path`, null when the table has none.
const PageEntry* find_page(std::string_view path);

// The decompressed bytes, none when the stored data is damaged.
std::optional<std::string> unpack_page(const PageEntry& entry);

}  // namespace plumora::gtk
