#pragma once

// What the PulseAudio device layer tells the user: each text names the sound
// server or the device and says what to do, with the server's own words
// where it gave some.

#include <string>
#include <string_view>

namespace plumora {

// How long any call of the layer waits for the sound server, in seconds.
inline constexpr int kServerWaitSeconds = 3;

// "Cannot connect to the sound server (PulseAudio or PipeWire): <text>."
std::string server_unreachable_text(std::string_view server_text);
// The server took longer than kServerWaitSeconds to answer.
std::string server_timeout_text();
// The connection broke while the layer was talking to the server.
std::string server_lost_text(std::string_view server_text);
// A running stream's server went away; the layer reconnects by itself.
std::string server_gone_text();
// The server is back and the streams play again.
std::string server_back_text();
// "The device "<name>" was removed.": a running stream's device went away.
std::string device_removed_text(std::string_view device);
// "The device "<name>" is back: ...": a running stream's device came back
// and the stream plays (records) on it again.
std::string device_back_text(std::string_view device, bool output);
// A device named at a stream's build is not there (any more).
std::string device_missing_text(std::string_view device);
// The server refused a stream on the device, with its reason.
std::string device_refused_text(std::string_view device, std::string_view server_text);
// "The device "<name>" cannot play sound." / "... cannot record sound."
std::string device_side_text(std::string_view device, bool output);

}  // namespace plumora
