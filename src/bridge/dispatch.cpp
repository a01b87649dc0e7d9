/*
 * Maps each command name to an entry in a fixed table and runs its body with an ArgDecoder bound
 * to the request. dispatch_command scans the table by name. A task entry is spawned on the async
 * runtime, and any other entry runs at once on the calling thread; either way, run passes the
 * body's reply to request.reply. Bodies read their arguments through the decoder in a set order.
 * PLUMORA_DECODED lets the command run only when every read succeeded; otherwise the first failure
 * is the reply.
 */
#include "bridge/dispatch.hpp"

#include <array>
#include <utility>

#include "audio_device/device_layer.hpp"
#include "base/json_text.hpp"
#include "core/import_commands.hpp"
#include "core/windows.hpp"
#include "engine/routing_thread.hpp"
#include "library/records.hpp"

namespace plumora {
namespace {

// Decodes the named arguments of one request in the order they are asked for;
// the first failure sticks and every later read is skipped.
class ArgDecoder {
  public:
    ArgDecoder(const CommandRequest& request) : request_(request) {}

    // True until a read fails. failure() dereferences the stored error, so it may be called only
    // once this is false.
    explicit operator bool() const { return !error_; }
    CommandReply failure() const { return CommandReply::message(*error_); }

    std::string string(std::string_view key) {
        return required<std::string>(key, [](const JsonValue& v) { return string_from_value(v); });
    }
    bool boolean(std::string_view key) {
        return required<bool>(key, [](const JsonValue& v) { return bool_from_value(v); });
    }
    double number(std::string_view key) {
        return required<double>(key, [](const JsonValue& v) { return f64_from_value(v); });
    }
    std::vector<std::string> string_list(std::string_view key) {
        return required<std::vector<std::string>>(
            key, [](const JsonValue& v) { return string_list_from_value(v); });
    }
    // Reads a whole record with the given reader, which must return a result offering value() and
    // error() like the fixed-type readers.
    template <class Record, class Reader>
    Record record(std::string_view key, Reader reader) {
        return required<Record>(key, reader);
    }

    // The optional reads pass the member pointer itself, null when the key is absent, so the
    // reader decides what a missing key means.
    std::optional<std::string> optional_string(std::string_view key) {
        return optional<std::optional<std::string>>(
            key, [](const JsonValue* v) { return optional_string_from_value(v); });
    }
    std::optional<bool> optional_bool(std::string_view key) {
        return optional<std::optional<bool>>(
            key, [](const JsonValue* v) { return optional_bool_from_value(v); });
    }
    std::optional<float> optional_f32(std::string_view key) {
        return optional<std::optional<float>>(
            key, [](const JsonValue* v) { return optional_f32_from_value(v); });
    }

  private:
    // The member `key`, or none; fails the decoding for a bytes payload.
    bool lookup(std::string_view key, const JsonValue*& found) {
        // Cleared first so that a caller never keeps a stale pointer when this returns false.
        found = nullptr;
        // Once a read has failed, later lookups stop here and leave error_ as it is, which keeps
        // the first failure's message.
        if (error_) return false;
        // args is empty only for a bytes payload. Every read then fails, even a read of a key the
        // command treats as optional.
        if (!request_.args) {
            fail(key, "command " + request_.name + " expected a value for key " + std::string(key) +
                          " but the IPC call used a bytes payload");
            return false;
        }
        // A missing member is no error at this point: found stays null, and required or optional
        // decides.
        found = request_.args->find(key);
        return true;
    }

    template <class T, class Read>
    T required(std::string_view key, Read read) {
        const JsonValue* found;
        if (!lookup(key, found)) return T{};
        if (!found) {
            fail(key, "command " + request_.name + " missing required key " + std::string(key));
            return T{};
        }
        auto result = read(*found);
        if (!result) {
            fail(key, result.error());
            return T{};
        }
        return std::move(result).value();
    }

    template <class T, class Read>
    T optional(std::string_view key, Read read) {
        const JsonValue* found;
        if (!lookup(key, found)) return T{};
        auto result = read(found);
        if (!result) {
            fail(key, result.error());
            return T{};
        }
        return std::move(result).value();
    }

    void fail(std::string_view key, const std::string& detail) {
        // For a missing id in play, the text reads: invalid args `id` for command `play`: command
        // play missing required key id.
        error_ = "invalid args `" + std::string(key) + "` for command `" + request_.name +
                 "`: " + detail;
    }

    const CommandRequest& request_;
    std::optional<std::string> error_;
};

// Used when set-up wired in no service for a body that needs one.
CommandReply unavailable(std::string_view name) {
    return CommandReply::message("Command " + std::string(name) + " is unavailable.");
}

// A stored failure becomes its message as a JSON string value, so the page receives it as an ok
// reply, not as an err.
CommandReply startup_error_reply(const StartupError& message) {
    if (message.ok()) return CommandReply::null();
    std::string text;
    append_json_string(text, message.error());
    return CommandReply::json(std::move(text));
}

using Body = CommandReply (*)(CommandContext&, const CommandRequest&, ArgDecoder&);

// body is a captureless lambda converted to a plain function pointer, which lets the table be
// constexpr. task chooses between spawning on the runtime and running inline.
struct CommandEntry {
    std::string_view name;
    bool task;
    Body body;
};

// Arguments are read in the bridge's documented order; a body runs only when
// every read succeeded.
#define PLUMORA_DECODED(expr) (d ? (expr) : d.failure())

// The declared size must equal the entry count, so adding a command means raising it. Entries are
// scanned in order, and the first exact name match wins.
constexpr std::array<CommandEntry, 28> kCommands{{
    {"play", true,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         // The reads sit in separate statements before the macro so that they run in the listed
         // order; within one call's argument list, their order would be unspecified.
         auto id = d.string("id");
         auto layer = d.optional_bool("layer");
         return PLUMORA_DECODED(play_command(c.app, id, layer));
     }},
    {"seek", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto id = d.string("id");
         auto seconds = d.number("seconds");
         return PLUMORA_DECODED(seek_command(c.app.state, id, seconds));
     }},
    {"library", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder&) {
         return library_command(c.app.state);
     }},
    {"overlay", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto show = d.optional_bool("show");
         return PLUMORA_DECODED(overlay_command(c.app, show));
     }},
    {"waveform", true,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto id = d.string("id");
         return PLUMORA_DECODED(waveform_command(c.app, id));
     }},
    {"transport", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto action = d.string("action");
         auto id = d.optional_string("id");
         auto gain = d.optional_f32("gain");
         auto enabled = d.optional_bool("enabled");
         return PLUMORA_DECODED(transport_command(c.app.state, action, id, gain, enabled));
     }},
    {"close_main", false,
     [](CommandContext& c, const CommandRequest& r, ArgDecoder& d) {
         auto quit = d.boolean("quit");
         // The calling window's label comes from the request, not from the arguments.
         return PLUMORA_DECODED(close_main_command(c.app, r.window, quit));
     }},
    {"save_sound", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         // A record is read in one piece by its own reader, and that reader's message follows the
         // key in the decoder's error text.
         auto sound = d.record<Sound>("sound", sound_from_value);
         return PLUMORA_DECODED(save_sound_command(c.app, sound));
     }},
    {"move_sound", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto id = d.string("id");
         auto target = d.string("target");
         auto after = d.boolean("after");
         return PLUMORA_DECODED(move_sound_command(c.app, id, target, after));
     }},
    {"appearance", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto dark = d.optional_bool("dark");
         auto language = d.optional_string("language");
         return PLUMORA_DECODED(appearance_command(c.app, dark, language));
     }},
    {"app_hotkey", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto action = d.string("action");
         auto binding = d.record<Binding>("binding", binding_from_value);
         return PLUMORA_DECODED(app_hotkey_command(c.app, action, binding));
     }},
    {"bulk_sounds", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto ids = d.string_list("ids");
         auto action = d.string("action");
         auto value = d.optional_string("value");
         return PLUMORA_DECODED(bulk_sounds_command(c.app, ids, action, value));
     }},
    {"set_routing", true,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto config = d.record<Config>("config", routing_config_from_value);
         return PLUMORA_DECODED(set_routing_command(c.app, config));
     }},
    {"choose_files", true,
     [](CommandContext& c, const CommandRequest&, ArgDecoder&) {
         return choose_files_command(c.app);
     }},
    {"remove_sound", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto id = d.string("id");
         return PLUMORA_DECODED(remove_sound_command(c.app, id));
     }},
    {"set_shortcut", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto settings = d.record<Settings>("settings", overlay_settings_from_value);
         return PLUMORA_DECODED(set_shortcut_command(c.app, settings));
     }},
    {"startup_error", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder&) {
         return startup_error_reply(c.startup_error);
     }},
    {"edit_category", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto previous = d.optional_string("previous");
         auto name = d.optional_string("name");
         auto color = d.optional_string("color");
         return PLUMORA_DECODED(edit_category_command(c.app, previous, name, color));
     }},
    {"move_category", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto name = d.string("name");
         auto target = d.string("target");
         auto after = d.boolean("after");
         return PLUMORA_DECODED(move_category_command(c.app, name, target, after));
     }},
    {"save_playlist", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto playlist = d.record<PlaylistSettings>("playlist", playlist_settings_from_value);
         return PLUMORA_DECODED(save_playlist_command(c.app, playlist));
     }},
    // A task: the sound server may be slow or hang, and the window must not.
    {"audio_devices", true,
     [](CommandContext& c, const CommandRequest&, ArgDecoder&) {
         // The service is empty when set-up wired in no device layer, and the page then gets
         // "Command audio_devices is unavailable."
         if (!c.services.audio_devices) return unavailable("audio_devices");
         return c.services.audio_devices();
     }},
    {"start_playlist", true,
     [](CommandContext& c, const CommandRequest&, ArgDecoder&) {
         return start_playlist_command(c.app);
     }},
    {"capture_hotkey", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto enabled = d.boolean("enabled");
         // The check is made by hand because this body's work is a store, not a single call the
         // macro could wrap.
         if (!d) return d.failure();
         // hotkey_handle is set once by set-up, so it is read here without a lock.
         c.app.state.hotkey_handle->capture().store(enabled);
         return CommandReply::null();
     }},
    {"hotkey_editing", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto enabled = d.boolean("enabled");
         if (!d) return d.failure();
         c.app.state.hotkey_handle->editing().store(enabled);
         return CommandReply::null();
     }},
    {"select_category", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto name = d.optional_string("name");
         return PLUMORA_DECODED(select_category_command(c.app, name));
     }},
    {"board_crossfade", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto seconds = d.number("seconds");
         return PLUMORA_DECODED(board_crossfade_command(c.app, seconds));
     }},
    {"overlay_monitors", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder&) {
         return overlay_monitors_command(c.app);
     }},
    {"set_transport_fade", false,
     [](CommandContext& c, const CommandRequest&, ArgDecoder& d) {
         auto settings = d.record<FadeSettings>("settings", fade_settings_from_value);
         return PLUMORA_DECODED(set_transport_fade_command(c.app, settings));
     }},
}};

#undef PLUMORA_DECODED

void run(CommandContext& context, const CommandEntry& entry, const CommandRequest& request) {
    // The decoder holds a reference to request, which stays alive until run returns.
    ArgDecoder decoder(request);
    CommandReply reply = entry.body(context, request, decoder);
    // This is the request's single reply, whether the body ran or the decoder failed.
    request.reply(reply);
}

}  // namespace

std::function<CommandReply()> audio_devices_service(AudioHost& host) {
    // host is captured by reference. Each call lists the devices anew and answers the device
    // layer's message on failure.
    return [&host] {
        auto names = list_audio_devices(host);
        if (!names) return CommandReply::message(names.error());
        // The two lists go side by side in one JSON array, outputs first.
        return CommandReply::json("[" + json_string_array(names.value().outputs) + "," +
                                  json_string_array(names.value().inputs) + "]");
    };
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

// An unknown name returns false without calling reply, which leaves the answer to the caller.
bool dispatch_command(CommandContext& context, CommandRequest request) {
    for (const CommandEntry& entry : kCommands) {
        if (entry.name != request.name) continue;
        if (entry.task) {
            // A task that throws never reaches its reply: the runtime's text
            // answers in its place.
            auto reply = request.reply;
            // request, and with it its reply callback, moves into the task, so the failure handler
            // uses the copy taken above. context and entry are captured by reference: entry lives
            // in the static table, and context must outlive every task spawned from it.
            context.app.runtime.spawn(
                [&context, &entry, request = std::move(request)] { run(context, entry, request); },
                [reply](const std::string& text) { reply(CommandReply::message(text)); });
        } else {
            // An inline body runs and replies on the calling thread before this returns.
            run(context, entry, request);
        }
        return true;
    }
    return false;
}

}  // namespace plumora
