#include "library/json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "library/fd_writer.hpp"
#include "library/record_rules.hpp"

namespace plumora {

namespace {

class StringSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    void put(char c) { out_.push_back(c); }
    void append(std::string_view s) { out_.append(s); }

private:
    std::string& out_;
};

template <class Sink>
void write_string(Sink& sink, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    sink.put('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        sink.append(s.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': sink.append("\\\""); break;
            case '\\': sink.append("\\\\"); break;
            case '\b': sink.append("\\b"); break;
            case '\t': sink.append("\\t"); break;
            case '\n': sink.append("\\n"); break;
            case '\f': sink.append("\\f"); break;
            case '\r': sink.append("\\r"); break;
            default: {
                const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                sink.append({esc, sizeof esc});
            }
        }
    }
    sink.append(s.substr(run));
    sink.put('"');
}

// Formats a finite, non-zero number from its shortest scientific digits
// (std::to_chars), in plain notation when its decimal exponent lies in
// [low, high].
template <class F>
std::size_t format_number(char* out, F v, int low, int high) {
    char* p = out;
    if (!std::isfinite(v)) {
        std::memcpy(p, "null", 4);
        return 4;
    }
    if (v == 0) {
        if (std::signbit(v)) *p++ = '-';
        std::memcpy(p, "0.0", 3);
        return static_cast<std::size_t>(p + 3 - out);
    }
    char sci[64];
    auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const char* q = sci;
    if (*q == '-') {
        *p++ = '-';
        ++q;
    }
    char digits[32];
    int n = 0;
    for (; q < r.ptr && *q != 'e'; ++q) {
        if (*q != '.') digits[n++] = *q;
    }
    int exponent = 0;
    std::from_chars(q + (q[1] == '+' ? 2 : 1), r.ptr, exponent);
    if (exponent >= low && exponent <= high) {
        if (exponent >= 0) {
            for (int k = 0; k <= exponent; ++k) *p++ = k < n ? digits[k] : '0';
            *p++ = '.';
            if (n > exponent + 1) {
                for (int k = exponent + 1; k < n; ++k) *p++ = digits[k];
            } else {
                *p++ = '0';
            }
        } else {
            *p++ = '0';
            *p++ = '.';
            for (int k = 0; k < -exponent - 1; ++k) *p++ = '0';
            for (int k = 0; k < n; ++k) *p++ = digits[k];
        }
    } else {
        *p++ = digits[0];
        if (n > 1) {
            *p++ = '.';
            for (int k = 1; k < n; ++k) *p++ = digits[k];
        }
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        auto e = std::to_chars(p, p + 8, exponent < 0 ? -exponent : exponent);
        p = e.ptr;
    }
    return static_cast<std::size_t>(p - out);
}

template <class Sink>
void write_f64(Sink& sink, double v) {
    char buf[64];
    sink.append({buf, format_number(buf, v, -5, 15)});
}
template <class Sink>
void write_f32(Sink& sink, float v) {
    char buf[64];
    sink.append({buf, format_number(buf, v, -6, 12)});
}

template <class Sink>
void write_value(Sink& sink, const std::string& v) { write_string(sink, v); }
template <class Sink>
void write_value(Sink& sink, const std::optional<std::string>& v) {
    if (v) write_string(sink, *v);
    else sink.append("null");
}
template <class Sink>
void write_value(Sink& sink, bool v) { sink.append(v ? "true" : "false"); }
template <class Sink>
void write_value(Sink& sink, double v) { write_f64(sink, v); }
template <class Sink>
void write_value(Sink& sink, float v) { write_f32(sink, v); }
template <class Sink, class T>
void write_value(Sink& sink, const std::vector<T>& v);
template <class Sink, class T>
void write_value(Sink& sink, const std::map<std::string, T>& v);
template <class Sink, class R>
    requires json_detail::is_record_v<R>
void write_value(Sink& sink, const R& record);

template <class Sink, class T>
void write_value(Sink& sink, const std::vector<T>& v) {
    sink.put('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) sink.put(',');
        write_value(sink, v[i]);
    }
    sink.put(']');
}

template <class Sink, class T>
void write_value(Sink& sink, const std::map<std::string, T>& v) {
    sink.put('{');
    bool first = true;
    for (const auto& [key, item] : v) {
        if (!first) sink.put(',');
        first = false;
        write_string(sink, key);
        sink.put(':');
        write_value(sink, item);
    }
    sink.put('}');
}

// Records always in object form, every member in declaration order, from the
// same member tables the readers use.
template <class Sink, class R>
    requires json_detail::is_record_v<R>
void write_value(Sink& sink, const R& record) {
    sink.put('{');
    bool first = true;
    for (const auto& field : json_detail::rules_of<R>().fields) {
        if (!first) sink.put(',');
        first = false;
        write_string(sink, field.name);
        sink.put(':');
        std::visit([&](auto member) { write_value(sink, record.*member); }, field.member);
    }
    sink.put('}');
}

template <class R>
std::optional<std::string> to_writer(const R& record, int fd) {
    FdWriter writer(fd);
    write_value(writer, record);
    return writer.finish();
}

template <class R>
void to_buffer(const R& record, std::string& out) {
    StringSink sink(out);
    write_value(sink, record);
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    StringSink sink(out);
    write_string(sink, s);
}

void append_json_f64(std::string& out, double v) {
    StringSink sink(out);
    write_f64(sink, v);
}

void append_json_f32(std::string& out, float v) {
    StringSink sink(out);
    write_f32(sink, v);
}

std::optional<std::string> library_json_to_writer(const Library& v, int fd) { return to_writer(v, fd); }
std::optional<std::string> sound_json_to_writer(const Sound& v, int fd) { return to_writer(v, fd); }
std::optional<std::string> overlay_settings_json_to_writer(const Settings& v, int fd) { return to_writer(v, fd); }
std::optional<std::string> playlist_settings_json_to_writer(const PlaylistSettings& v, int fd) {
    return to_writer(v, fd);
}
std::optional<std::string> fade_settings_json_to_writer(const FadeSettings& v, int fd) { return to_writer(v, fd); }
std::optional<std::string> routing_config_json_to_writer(const Config& v, int fd) { return to_writer(v, fd); }
std::optional<std::string> binding_json_to_writer(const Binding& v, int fd) { return to_writer(v, fd); }

void library_json_to_buffer(const Library& v, std::string& out) { to_buffer(v, out); }
void sound_json_to_buffer(const Sound& v, std::string& out) { to_buffer(v, out); }
void overlay_settings_json_to_buffer(const Settings& v, std::string& out) { to_buffer(v, out); }
void playlist_settings_json_to_buffer(const PlaylistSettings& v, std::string& out) { to_buffer(v, out); }
void fade_settings_json_to_buffer(const FadeSettings& v, std::string& out) { to_buffer(v, out); }
void routing_config_json_to_buffer(const Config& v, std::string& out) { to_buffer(v, out); }
void binding_json_to_buffer(const Binding& v, std::string& out) { to_buffer(v, out); }

std::string library_json_text(const Library& library) {
    std::string out;
    library_json_to_buffer(library, out);
    return out;
}

}  // namespace plumora
