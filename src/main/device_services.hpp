#pragma once

// The real threads behind set-up's services: the routing thread and the audio
// engine on a device layer, and the hotkey thread on a keyboard.

#include <functional>
#include <memory>

#include "audio/event_emitter.hpp"
#include "main/setup.hpp"

namespace plumora {

// The engine's and the routing thread's events, sent to every window.
EventEmitterPtr shell_event_emitter(Shell& shell);

// Services on the device layer of `context` (whose events should come from
// shell_event_emitter) and the keyboard of `make_key_source`.
CoreServices device_services(AudioContext context, KeySourceFactory make_key_source,
                             std::function<void(App&)> toggle_overlay);

}  // namespace plumora
