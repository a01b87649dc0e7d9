#pragma once

// The program's own virtual cable. Voice-chat programs take their input from a
// microphone; on Windows a virtual audio cable ("CABLE Input", heard as the
// microphone "CABLE Output") carries a soundboard's mix there. A Linux desktop
// has none, so while the program runs it keeps one on the sound server:
//
// - when the server has no sink described "CABLE Input", a null sink with that
//   description and a source described "CABLE Output" that remaps its monitor
//   (listed by voice-chat programs as a microphone);
// - both carry the program's mark, a property that names the keeper that made
//   them; the keeper's own connection to the server carries the same name, so
//   the server tells which cables have a running keeper;
// - a "CABLE Input" that is not the program's own (the user's lasting cable),
//   or that another running copy keeps, is used as it is and never touched;
// - a cable of the program's own whose keeper is gone (the program crashed, or
//   the server could not be reached as it quit) is removed at the next start,
//   and a new one made;
// - after the server restarts, the cable is made again (tried every second);
// - remove() takes away what the keeper made. The program calls it as a step
//   of its quit, whoever else still holds the keeper; dropping the last
//   holder removes it too.

#include <memory>

#include "audio_device/device_layer.hpp"

namespace plumora {

class VirtualCable {
  public:
    virtual ~VirtualCable() = default;
    // Waits until the cable is there or the server has answered that it needs
    // none; at most the layer's server wait from the keeper's start.
    virtual void wait_ready() = 0;
    // Unloads the sink and the source this keeper made, the source first, and
    // makes none again; a cable still being made is finished first, so that
    // nothing of it stays. Waits at most the layer's server wait; a server
    // that is away or does not answer leaves what it has to the next start.
    // Only the first call does anything.
    virtual void remove() = 0;
};

// Starts the keeper; returns at once.
std::shared_ptr<VirtualCable> start_virtual_cable();

// `host` for those who open routes: its device list first waits until the
// cable is ready, so that a saved route to "CABLE Input" opens at start-up
// while nothing else (the window) waits for the server.
AudioHostPtr host_after_cable(AudioHostPtr host, std::shared_ptr<VirtualCable> cable);

// False when PLUMORA_VIRTUAL_CABLE is "0", "off", "no" or "false".
bool virtual_cable_wanted();

// The property that marks a sink or source as the program's own cable, whose
// value names its keeper (for the device layer and the tests).
inline constexpr const char* kCableMarkProperty = "plumora.cable";

}  // namespace plumora
