#pragma once

#include <string>

namespace plumora {

// "<strerror text> (os error <errno>)", the form in which operating-system
// failures reach the user.
std::string os_error_message(int error_number);

}  // namespace plumora
