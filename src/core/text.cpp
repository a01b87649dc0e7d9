/*
 * Checks that a colour is exactly "#" and six ASCII hex digits: "#1a2B3c" passes, "#1a2b3" and
 * "1a2b3c7" fail.
 */
#include "core/text.hpp"

namespace plumora {

bool is_color_text(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

}  // namespace plumora
