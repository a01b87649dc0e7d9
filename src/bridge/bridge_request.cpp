/*
 * Reads one request text, answers an argument error at once, and otherwise hands a CommandRequest
 * to the dispatcher. The request carries a reply callback that wraps each reply in an object
 * echoing the request's id.
 */
#include "bridge/bridge_request.hpp"

#include <utility>

#include "base/json_text.hpp"
#include "bridge/bridge_request_internal.hpp"
#include "bridge/request_read.hpp"

namespace plumora {

std::string reply_object(const JsonValue& id, const CommandReply& reply) {
    std::string out = "{\"id\":";
    append_json_value(out, id);
    if (reply.ok()) {
        out += ",\"ok\":";
        // The ok text is already JSON and goes in unquoted, so a null reply to id 7 gives
        // {"id":7,"ok":null}.
        out += reply.text();
    } else {
        out += ",\"err\":";
        append_json_string(out, reply.text());
    }
    out += '}';
    return out;
}

bool handle_request(std::string_view text, const std::string& window,
                    const CommandHandler& dispatch, const ReplySender& send) {
    auto read = read_request_object(text);
    if (!read) return false;
    const JsonValue& message = read.value().message;
    const JsonValue* id = message.find("id");
    const JsonValue* command = message.find("command");
    if (!id || !command || !command->if_string()) return false;

    // The id is captured by copy because a task may reply after read, and the message it holds,
    // are gone.
    auto answer = [id = *id, send](const CommandReply& reply) { send(reply_object(id, reply)); };
    // Arguments the reader refuses are answered like any argument error.
    if (read.value().args_error) {
        answer(CommandReply::message(*read.value().args_error));
        return true;
    }
    CommandRequest request;
    request.name = *command->if_string();
    if (const JsonValue* args = message.find("args")) request.args = *args;
    request.window = window;
    request.reply = answer;
    // The name is taken here because request is moved into dispatch on the next line.
    const std::string name = request.name;
    if (!dispatch || !dispatch(std::move(request)))
        answer(CommandReply::message(command_not_found_text(name)));
    return true;
}

}  // namespace plumora
