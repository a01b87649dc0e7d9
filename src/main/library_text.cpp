#include "main/library_text.hpp"

#include <cerrno>
#include <unistd.h>

#include "main/text.hpp"

namespace plumora {

namespace {

void put_bool(std::string& out, bool v) { out += v ? "true" : "false"; }
void put_opt(std::string& out, const std::optional<std::string>& v) {
    out += v ? json_quote(*v) : "null";
}

void put_sound(std::string& o, const Sound& s) {
    o += "{\"id\":" + json_quote(s.id) + ",\"name\":" + json_quote(s.name) + ",\"category\":";
    put_opt(o, s.category);
    o += ",\"color\":" + json_quote(s.color) + ",\"duration\":" + json_number(s.duration) +
         ",\"start\":" + json_number(s.start) + ",\"end\":" + json_number(s.end) +
         ",\"fade_in\":" + json_number(s.fade_in) + ",\"fade_out\":" + json_number(s.fade_out) +
         ",\"gain\":" + json_number(s.gain) + ",\"looping\":";
    put_bool(o, s.looping);
    o += ",\"hotkey\":" + json_quote(s.hotkey) + ",\"hotkey_enabled\":";
    put_bool(o, s.hotkey_enabled);
    o += '}';
}

}  // namespace

std::string library_json(const Library& l) {
    std::string o = "{\"sounds\":[";
    for (std::size_t i = 0; i < l.sounds.size(); ++i) {
        if (i) o += ',';
        put_sound(o, l.sounds[i]);
    }
    o += "],\"categories\":" + json_string_array(l.categories) + ",\"category_colors\":{";
    bool first = true;
    for (const auto& [k, v] : l.category_colors) {
        if (!first) o += ',';
        first = false;
        o += json_quote(k) + ":" + json_quote(v);
    }
    o += "},\"app_hotkeys\":{";
    first = true;
    for (const auto& [k, b] : l.app_hotkeys) {
        if (!first) o += ',';
        first = false;
        o += json_quote(k) + ":{\"key\":" + json_quote(b.key) + ",\"enabled\":";
        put_bool(o, b.enabled);
        o += '}';
    }
    o += "},\"dark\":";
    put_bool(o, l.dark);
    o += ",\"language\":" + json_quote(l.language) + ",\"category\":";
    put_opt(o, l.category);
    o += ",\"settings\":{\"enabled\":";
    put_bool(o, l.settings.enabled);
    o += ",\"key\":" + json_quote(l.settings.key) + ",\"monitor\":" + json_quote(l.settings.monitor) +
         ",\"bottom\":";
    put_bool(o, l.settings.bottom);
    o += ",\"opacity\":" + json_number(l.settings.opacity) + "},\"playlist\":{\"tracks\":" +
         json_string_array(l.playlist.tracks) + ",\"crossfade\":" + json_number(l.playlist.crossfade) +
         ",\"repeat\":";
    put_bool(o, l.playlist.repeat);
    o += ",\"shuffle\":";
    put_bool(o, l.playlist.shuffle);
    o += "},\"board_crossfade\":" + json_number(l.board_crossfade) +
         ",\"transport_fade\":{\"play\":" + json_number(l.transport_fade.play) +
         ",\"pause\":" + json_number(l.transport_fade.pause) + "},\"routing\":{\"voice\":" +
         json_quote(l.routing.voice) + ",\"obs\":" + json_quote(l.routing.obs) +
         ",\"mic\":" + json_quote(l.routing.mic) + ",\"monitor\":" + json_quote(l.routing.monitor) +
         "}}";
    return o;
}

ErrorText write_library_json(const Library& library, int fd) {
    const std::string text = library_json(library);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

Fallible<Library> parse_library_json(std::string_view) {
    return Fallible<Library>::failure("the library reader is not available");
}

}  // namespace plumora
