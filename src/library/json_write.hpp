#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "library/records.hpp"

namespace plumora {

// The one JSON text of the library: compact (no blank, no line break), every
// member of every record written in declaration order, records always as
// objects. The same text goes to library.json, the `library` reply and the
// `library` event.

// The string and number forms (append_json_string, append_json_f64, ...) are
// the base module's.

// Writers into an open file descriptor. The text is produced piece by piece
// through a small buffer, never held whole in memory. They return success,
// or the first write error of the file as "<strerror> (os error N)";
// the first error ends the writing. The descriptor is neither synced nor
// closed.
Status library_json_to_writer(const Library& library, int fd);

// Append the same text to `out`; they cannot fail.
void library_json_to_buffer(const Library& library, std::string& out);

// Convenience: the library's text as a new string.
std::string library_json_text(const Library& library);

}  // namespace plumora
