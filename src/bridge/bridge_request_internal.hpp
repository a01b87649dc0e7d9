#pragma once

// What the request handling keeps to itself and its tests.

#include <string>

#include "bridge/bridge_request.hpp"

namespace plumora {

// The reply object's text for `reply` to the request numbered `id`.
std::string reply_object(const JsonValue& id, const CommandReply& reply);

}  // namespace plumora
