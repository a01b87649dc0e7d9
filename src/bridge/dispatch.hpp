#pragma once

// The command bridge: the only road from the pages to the back end. The shell
// hands every page request here as a name, the JSON arguments object and the
// calling window; the dispatcher decodes the named arguments, runs the body
// (inline, or as a task on the async runtime) and answers exactly once.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "audio_device/device_layer.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "library/json_value.hpp"

namespace plumora {

struct CommandRequest {
    std::string name;
    // The arguments object. None when the page sent raw bytes instead of JSON,
    // which our pages never do.
    std::optional<JsonValue> args;
    std::string window;  // label of the calling window
    // Called exactly once, on whatever thread finished the command.
    std::function<void(const CommandReply&)> reply;
};

// The one body that needs the device layer itself, which set-up wires in.
// Unset, it answers as unavailable.
struct CommandServices {
    // [output device names, input device names] as JSON, or a message.
    std::function<CommandReply()> audio_devices;
};

// The `audio_devices` body on a device layer, which must outlive the service.
std::function<CommandReply()> audio_devices_service(AudioHost& host);

struct CommandContext {
    App& app;
    StartupError startup_error;
    CommandServices services;
};

// True when `request.name` is one of the 28 commands (it was answered, or its
// task will answer); false otherwise, and then nothing was done: the shell
// answers with `command_not_found_text`.
bool dispatch_command(CommandContext& context, CommandRequest request);

std::string command_not_found_text(std::string_view name);

}  // namespace plumora
