// Any bytes as library.json: a library or a message, never a crash. A library
// that reads must write a text that reads back to the same library.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/json_read.hpp"
#include "library/json_write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plumora;
    auto result = read_library(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!result.ok()) {
        if (result.error().find(" at line ") == std::string::npos) std::abort();
        return 0;
    }
    const std::string text = library_json_text(*result);
    auto again = read_library(text);
    if (!again.ok() || library_json_text(*again) != text) std::abort();
    return 0;
}
