#pragma once

// Reading one request of a page (or of the test driver) as a JSON object.
//
// The pages fill only the "args" member with outside text; a text in it that
// the reader refuses (a lone surrogate, nesting past the limit) must still
// get an answer, so the rest of the request is read on its own.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "library/json_value.hpp"

namespace plumora {

struct RequestRead {
    // The request object. When args_error is set its "args" member reads as
    // an empty object.
    JsonValue message;
    // The reader's message for the text of "args", when only that failed.
    std::optional<std::string> args_error;
};

// Fails with the reader's message when the text is no JSON object even with
// its "args" member left out.
Result<RequestRead> read_request_object(std::string_view text);

}  // namespace plumora
