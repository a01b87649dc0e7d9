#pragma once

#include <string_view>

#include "base/result.hpp"
#include "library/records.hpp"

namespace plumora {

// Reads the bytes of library.json into a Library in one pass. Members are
// taken in text order; a member repeated in one record object fails with
// "duplicate field `x`"; unknown members are skipped at any nesting depth.
// Absent members take the reading defaults (an absent `language` is empty).
// Every failure message ends with " at line L column C", C counting bytes
// from the start of the line (an empty file: line 1 column 0). A `gain`
// beyond single-precision range is refused with
// "invalid value: floating point `<n>`, expected f32".
Result<Library> read_library(std::string_view bytes);

}  // namespace plumora
