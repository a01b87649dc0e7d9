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

namespace plumora {

class VirtualCable {
  public:
    virtual ~VirtualCable() = default;
};

// Starts the keeper and waits (at most the layer's server wait) until the cable
// is there or the server has answered that it needs none.
std::unique_ptr<VirtualCable> start_virtual_cable();

// False when PLUMORA_VIRTUAL_CABLE is "0", "off", "no" or "false".
bool virtual_cable_wanted();

}  // namespace plumora
