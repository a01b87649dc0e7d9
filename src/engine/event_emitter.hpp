#pragma once

// How the audio engine and the routing thread reach the pages: events with a
// JSON payload to all windows. The window shell implements EventEmitter; the
// tests record the events.

#include <memory>
#include <string_view>

#include "audio_device/device_layer.hpp"
#include "base/result.hpp"

namespace plumora {

class EventEmitter {
  public:
    virtual ~EventEmitter() = default;
    // Sends `event` with the JSON text `payload` to every window, or says why
    // it could not (callers ignore that).
    virtual Status emit(std::string_view event, std::string_view payload) = 0;
};
using EventEmitterPtr = std::shared_ptr<EventEmitter>;

// The application handle of the audio code: where events go and which device
// layer to use. Copied freely: every stream's error callback keeps its own.
struct AudioContext {
    EventEmitterPtr events;
    AudioHostPtr host;
};

}  // namespace plumora
