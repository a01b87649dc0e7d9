/*
 * Looks pages up in the build-generated table and decompresses their stored Brotli bytes.
 */
#include "platform/gtk/page_table.hpp"

#include <brotli/decode.h>

namespace plumora::gtk {

const PageEntry* find_page(std::string_view path) {
    for (std::size_t i = 0; i < PAGE_COUNT; ++i) {
        // Compares the whole path, so "/index.html" matches but "index.html" does not.
        if (path == PAGE_TABLE[i].path) return &PAGE_TABLE[i];
    }
    return nullptr;
}

std::optional<std::string> unpack_page(const PageEntry& entry) {
    // The buffer is sized to the recorded length. A decoder error or a different output length
    // both count as damaged data.
    std::string out(entry.size, '\0');
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(entry.packed_size, entry.packed, &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size) return std::nullopt;
    return out;
}

}  // namespace plumora::gtk
