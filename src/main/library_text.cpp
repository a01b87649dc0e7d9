/*
 * Thin wrappers that send the library's JSON text through the library module's writer and reader,
 * passing a reader failure on with its error text unchanged.
 */
#include "main/library_text.hpp"

#include "library/json_read.hpp"
#include "library/json_write.hpp"

namespace plumora {

std::string library_json(const Library& library) { return library_json_text(library); }

ErrorText write_library_json(const Library& library, int fd) { return library_json_to_writer(library, fd); }

Fallible<Library> parse_library_json(std::string_view bytes) {
    auto result = read_library(bytes);
    if (!result.ok()) return Fallible<Library>::failure(result.error());
    return std::move(result).value();
}

}  // namespace plumora
