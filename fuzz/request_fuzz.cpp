// Any bytes as one whole request of a page or a driver line: the id and the
// command are read or the request is refused with a message, never a crash,
// and a request whose arguments alone are unreadable still carries its id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/request_read.hpp"
#include "bridge/request_read_internal.hpp"
#include "library/json_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plumora;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto span = find_args_text(text)) {
        if (span->first > text.size() || span->second > text.size() - span->first ||
            span->second == 0)
            std::abort();
    }
    auto read = read_request_object(text);
    if (!read.ok()) {
        if (read.error().empty()) std::abort();
        return 0;
    }
    const JsonValue& message = read.value().message;
    if (!message.if_object()) std::abort();
    const JsonValue* args = message.find("args");
    if (read.value().args_error) {
        if (read.value().args_error->empty() || !args || !args->if_object() ||
            !args->if_object()->empty())
            std::abort();
        if (parse_json_value(text).ok()) std::abort();
        return 0;
    }
    if (args) {
        (void)sound_from_value(*args);
        if (const auto* object = args->if_object()) {
            for (const auto& [key, member] : *object) {
                (void)sound_from_value(member);
                (void)playlist_settings_from_value(member);
                (void)routing_config_from_value(member);
                (void)string_list_from_value(member);
            }
        }
    }
    return 0;
}
