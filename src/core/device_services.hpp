#pragma once

// The real threads behind set-up's services: the routing thread and the audio
// engine on a device layer, and the hotkey thread on a keyboard.

#include <functional>
#include <memory>

#include "core/setup.hpp"
#include "engine/event_emitter.hpp"
#include "media/decoder.hpp"
#include "shortcut/hotkey_thread.hpp"

namespace plumora {

// The engine's and the routing thread's events, sent to every window.
EventEmitterPtr shell_event_emitter(Shell& shell);

// The services the program runs the core with, and the test driver too: the
// device layer of `context` (whose events should come from
// shell_event_emitter), the keyboard of `make_key_source` (its overlay key
// toggles the overlay as the overlay command without a value does) and the
// importer's decoder.
CoreServices device_services(AudioContext context, KeySourceFactory make_key_source,
                             OpenDecoder open_decoder);

}  // namespace plumora
