#pragma once

// The audio device layer on PulseAudio (libpulse).
//
// - Devices are the server's sinks (outputs) and sources (inputs), in the
//   server's index order, sinks first; a device's name is its description,
//   the text users see ("CABLE Input"), none when the server has none. The
//   sources of the program's own cable (pulse_cable.hpp) and the monitors of
//   its sink hear the program's own output.
// - A stream is named by its role (StreamConfig::name): the desktop's mixer
//   lists it so, beside the program's name.
// - The default output device is the server's default sink.
// - Default configurations take the device's own rate and channel count and
//   always the format F32, whatever the device's own sample format (s16le,
//   s24le, s32le, u8, alaw, ...): the server converts a stream's samples to
//   the device's format. Streams built with I16 or U16 callbacks still work.
// - Every stream has a connection and a threaded main loop of its own, whose
//   thread runs its callbacks; output callbacks write straight into the
//   stream's buffer. Output streams target about 20 ms of device latency,
//   16 ms with the short buffer (input streams always take the default).
// - Streams never move to another device: when theirs goes away the error
//   callback is told "The device "<name>" was removed." and the stream stays
//   silent (an output's callback keeps running on the layer's own clock).
//   Every second it looks for a device of that name (unplugged and plugged
//   in again, a USB or Bluetooth headset keeps its name) and opens again on
//   it once there, telling its error callback "The device "<name>" is back:
//   ...". A device's own name is preferred to another of the same
//   description.
// - When the server goes away, every stream object stays alive for its owner:
//   outputs keep calling their callbacks on the layer's own clock, and each
//   stream tries every second to reconnect and reopen itself on its device.
//   The first stream of a host to notice tells its error callback that the
//   server went away, the first to play again that it is back.
// - No call waits for the server longer than kServerWaitSeconds
//   (pulse_texts.hpp); every failure text names the server or the device.
// - The server is the one the usual client settings name (PULSE_SERVER,
//   client.conf): PulseAudio, or PipeWire through pipewire-pulse.

#include <cstdint>
#include <optional>
#include <string>

#include "audio_device/device_layer.hpp"

namespace plumora {

AudioHostPtr make_pulse_host();

}  // namespace plumora
