/*
 * Turns the library's records into compact JSON text through one set of write_value overloads,
 * templated over a sink that offers put and append. FdWriter streams into a descriptor and reports
 * through finish(), while JsonStringSink appends to a string. Records are walked through the
 * member tables of record_rules.hpp, so the writer and the readers share one member order. Nested
 * vectors, maps and records recurse through the same overloads.
 */
#include "library/json_write.hpp"

#include "base/json_text.hpp"
#include "library/fd_writer.hpp"
#include "library/json_write_internal.hpp"
#include "library/record_rules.hpp"

namespace plumora {

namespace {

// The number is formatted into a stack buffer of JSON_NUMBER_MAX bytes, and only the length that
// format_json_f64 returns is appended.
template <class Sink>
void write_f64(Sink& sink, double v) {
    char buf[JSON_NUMBER_MAX];
    sink.append({buf, format_json_f64(buf, v)});
}
// Kept apart from write_f64 so that a float member such as Sound::gain goes through the
// single-precision form.
template <class Sink>
void write_f32(Sink& sink, float v) {
    char buf[JSON_NUMBER_MAX];
    sink.append({buf, format_json_f32(buf, v)});
}

template <class Sink>
void write_value(Sink& sink, const std::string& v) {
    write_json_string(sink, v);
}
// An absent value is written as the literal null.
template <class Sink>
void write_value(Sink& sink, const std::optional<std::string>& v) {
    if (v)
        write_json_string(sink, *v);
    else
        sink.append("null");
}
template <class Sink>
void write_value(Sink& sink, bool v) {
    sink.append(v ? "true" : "false");
}
template <class Sink>
void write_value(Sink& sink, double v) {
    write_f64(sink, v);
}
template <class Sink>
void write_value(Sink& sink, float v) {
    write_f32(sink, v);
}
// Declared ahead so the element and member calls in the templates around them reach these
// overloads by ordinary lookup, since the element types live outside this namespace.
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

// std::map visits its keys in ascending order, so a given map always yields the same text.
template <class Sink, class T>
void write_value(Sink& sink, const std::map<std::string, T>& v) {
    sink.put('{');
    bool first = true;
    for (const auto& [key, item] : v) {
        if (!first) sink.put(',');
        first = false;
        write_json_string(sink, key);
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
        write_json_string(sink, field.name);
        sink.put(':');
        // The visitor receives the member pointer with its exact type, which picks the matching
        // write_value overload.
        std::visit([&](auto member) { write_value(sink, record.*member); }, field.member);
    }
    sink.put('}');
}

template <class R>
Status to_writer(const R& record, int fd) {
    FdWriter writer(fd);
    write_value(writer, record);
    // finish() gives the writer's status, which is the first write error if there was one.
    return writer.finish();
}

template <class R>
void to_buffer(const R& record, std::string& out) {
    JsonStringSink sink(out);
    write_value(sink, record);
}

}  // namespace

Status library_json_to_writer(const Library& v, int fd) { return to_writer(v, fd); }
Status binding_json_to_writer(const Binding& v, int fd) { return to_writer(v, fd); }

void library_json_to_buffer(const Library& v, std::string& out) { to_buffer(v, out); }
void sound_json_to_buffer(const Sound& v, std::string& out) { to_buffer(v, out); }

std::string library_json_text(const Library& library) {
    std::string out;
    library_json_to_buffer(library, out);
    return out;
}

}  // namespace plumora
