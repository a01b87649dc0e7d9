#pragma once

// The library's one JSON text, as the core stores, answers and emits it.

#include <string>
#include <string_view>

#include "library/records.hpp"
#include "main/shell.hpp"

namespace plumora {

std::string library_json(const Library& library);

// Writes the text into the open file `fd` piece by piece; the first failed
// write ends it with the operating system's text.
ErrorText write_library_json(const Library& library, int fd);

// Reads the bytes of library.json by the library reader's rules.
Fallible<Library> parse_library_json(std::string_view bytes);

}  // namespace plumora
