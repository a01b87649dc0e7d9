#include "audio/os_error.hpp"

#include <cstring>

namespace plumora {

std::string os_error_message(int errnum) {
    char buf[256];
    // GNU strerror_r: returns the text, which may or may not live in buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    std::string out = text;
    out += " (os error ";
    out += std::to_string(errnum);
    out += ')';
    return out;
}

}  // namespace plumora
