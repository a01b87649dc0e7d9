#pragma once

// The program's own virtual cable. Voice-chat programs take their input from a
// microphone; on Windows a virtual audio cable ("CABLE Input", heard as the
// microphone "CABLE Output") carries a soundboard's mix there. A Linux desktop
// has none, so while the program runs it keeps one on the sound server:
//
// - when the server has no sink described "CABLE Input", a null sink with that
//   description and a source described "CABLE Output" that remaps its monitor
//   (listed by voice-chat programs as a microphone);
// - a "CABLE Input" that is not the program's own (the user's lasting cable)
//   is used as it is and never touched;
// - after the server restarts, the cable is made again (tried every second);
// - dropping the keeper removes what it made (waiting at most the layer's
//   server wait). A cable left behind by a program that crashed is taken over
//   and removed at the next quit.

#include <memory>

#include "audio_device/device_layer.hpp"

namespace plumora {

class VirtualCable {
  public:
    virtual ~VirtualCable() = default;
    // Waits until the cable is there or the server has answered that it needs
    // none; at most the layer's server wait from the keeper's start.
    virtual void wait_ready() = 0;
};

// Starts the keeper; returns at once.
std::shared_ptr<VirtualCable> start_virtual_cable();

// `host` for those who open routes: its device list first waits until the
// cable is ready, so that a saved route to "CABLE Input" opens at start-up
// while nothing else (the window) waits for the server.
AudioHostPtr host_after_cable(AudioHostPtr host, std::shared_ptr<VirtualCable> cable);

// False when PLUMORA_VIRTUAL_CABLE is "0", "off", "no" or "false".
bool virtual_cable_wanted();

}  // namespace plumora
