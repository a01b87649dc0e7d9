#pragma once

// One page request as the shells carry it, from its text to its answer: the
// window shell's script message handler and the test driver's input lines
// both come through here, so both answer alike.
//
// A request is one JSON object
//     {"id": <the page's request number>, "command": <name>, "args": <object>}
// and its answer one reply object, carrying the id back unchanged:
//     {"id": <id>, "ok": <the command's JSON value>}
//     {"id": <id>, "err": <the message>}

#include <functional>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "library/json_value.hpp"

namespace plumora {

// Hands a request to the dispatcher; false for a name it does not know.
using CommandHandler = std::function<bool(CommandRequest)>;
// Takes one reply object's JSON text; called once per request, on whatever
// thread finished it.
using ReplySender = std::function<void(std::string reply_object)>;

// Reads one request and hands it to `dispatch` on the calling thread, then
// answers through `send`: the command's reply (at once, or later from its
// task), "Command {name} not found" for a name the dispatcher declines, or
// the JSON reader's message for arguments it refuses. The pages always send
// an arguments object; a request without "args" carries none and is treated
// as a body of raw bytes is (the bytes-payload text on the first JSON key).
// False, and nothing sent, for a text that is no request: not a JSON object,
// or no "id", or no string "command"; there is no one to answer.
bool handle_request(std::string_view text, const std::string& window,
                    const CommandHandler& dispatch, const ReplySender& send);

}  // namespace plumora
