#pragma once

#include <string>

namespace plumora {

// "<strerror text> (os error <errno>)": how an operating-system failure reaches the user.
std::string os_error_message(int errnum);

}  // namespace plumora
