#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "library/records.hpp"

namespace plumora {

// The one JSON text of the library: compact (no blank, no line break), every
// member of every record written in declaration order, records always as
// objects. The same text goes to library.json, the `library` reply and the
// `library` event.

// Appends `s` as a JSON string: quotes, backslash and control characters
// escaped (\b \t \n \f \r, others as \u00xx in lower case); every other byte,
// the slash, U+007F and non-ASCII UTF-8 included, is copied unchanged.
void append_json_string(std::string& out, std::string_view s);

// Appends a number: the shortest digits that identify the value, plain
// notation for decimal exponents -5..15 ("1.0", "0.25", "0.00001",
// "1000000000000000.0"), else "1e+16", "1.25e-7" style; "-0.0" for negative
// zero; "null" when not finite.
void append_json_f64(std::string& out, double v);

// As append_json_f64 with single-precision digits and plain notation for
// decimal exponents -6..12 (a float 0.7 gives "0.7").
void append_json_f32(std::string& out, float v);

// Writers into an open file descriptor. The text is produced piece by piece
// through a small buffer, never held whole in memory. They return nullopt on
// success, or the first write error of the file as "<strerror> (os error N)";
// the first error ends the writing. The descriptor is neither synced nor
// closed.
std::optional<std::string> library_json_to_writer(const Library& library, int fd);
std::optional<std::string> sound_json_to_writer(const Sound& sound, int fd);
std::optional<std::string> overlay_settings_json_to_writer(const Settings& settings, int fd);
std::optional<std::string> playlist_settings_json_to_writer(const PlaylistSettings& playlist, int fd);
std::optional<std::string> fade_settings_json_to_writer(const FadeSettings& fades, int fd);
std::optional<std::string> routing_config_json_to_writer(const Config& config, int fd);
std::optional<std::string> binding_json_to_writer(const Binding& binding, int fd);

// Append the same text to `out`; they cannot fail.
void library_json_to_buffer(const Library& library, std::string& out);
void sound_json_to_buffer(const Sound& sound, std::string& out);
void overlay_settings_json_to_buffer(const Settings& settings, std::string& out);
void playlist_settings_json_to_buffer(const PlaylistSettings& playlist, std::string& out);
void fade_settings_json_to_buffer(const FadeSettings& fades, std::string& out);
void routing_config_json_to_buffer(const Config& config, std::string& out);
void binding_json_to_buffer(const Binding& binding, std::string& out);

// Convenience: the library's text as a new string.
std::string library_json_text(const Library& library);

}  // namespace plumora
