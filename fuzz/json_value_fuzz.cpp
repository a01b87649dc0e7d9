// Any bytes as command arguments: a value or a message, never a crash. Every
// record reader must answer for any value, and a value written back must
// parse to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/json_value.hpp"
#include "library/json_value_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace plumora;
    auto parsed = parse_json_value(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok()) return 0;
    const JsonValue& v = *parsed;
    (void)sound_from_value(v);
    (void)overlay_settings_from_value(v);
    (void)playlist_settings_from_value(v);
    (void)fade_settings_from_value(v);
    (void)routing_config_from_value(v);
    (void)binding_from_value(v);
    (void)string_list_from_value(v);
    (void)optional_f32_from_value(&v);
    (void)json_found_text(v);
    if (const auto* object = v.if_object()) {
        for (const auto& [key, member] : *object) (void)sound_from_value(member);
    }
    std::string text;
    append_json_value(text, v);
    auto again = parse_json_value(text);
    if (!again.ok()) std::abort();
    // NaN cannot occur, so values compare exactly; -0 integers parse as -0.0
    // and are written so.
    if (!(*again == v)) std::abort();
    return 0;
}
