#include "platform/pulse/pulse_texts.hpp"

namespace plumora {
namespace {

const std::string SERVER = "the sound server (PulseAudio or PipeWire)";

std::string quoted(std::string_view device) { return "\"" + std::string(device) + "\""; }

}  // namespace

std::string server_unreachable_text(std::string_view server_text) {
    return "Cannot connect to " + SERVER + ": " + std::string(server_text) + ".";
}

std::string server_timeout_text() {
    return "The sound server (PulseAudio or PipeWire) did not answer within " +
           std::to_string(kServerWaitSeconds) +
           " seconds. Restart it (or the computer) if sound does not come back.";
}

std::string server_lost_text(std::string_view server_text) {
    return "Lost the connection to " + SERVER + ": " + std::string(server_text) +
           ". Try again once it runs.";
}

std::string server_gone_text() {
    return "The sound server (PulseAudio or PipeWire) went away. Sound comes back by itself "
           "when it runs again.";
}

std::string server_back_text() { return "The sound server is back: sound plays again."; }

std::string device_removed_text(std::string_view device) {
    return "The device " + quoted(device) + " was removed.";
}

std::string device_back_text(std::string_view device, bool output) {
    return "The device " + quoted(device) +
           (output ? " is back: sound plays there again." : " is back: it records again.");
}

std::string device_missing_text(std::string_view device) {
    return "The device " + quoted(device) +
           " is not there any more. Connect it again or choose another device in Settings.";
}

std::string device_refused_text(std::string_view device, std::string_view server_text) {
    return "The sound server refused the device " + quoted(device) + ": " +
           std::string(server_text) + ".";
}

std::string device_side_text(std::string_view device, bool output) {
    return "The device " + quoted(device) +
           (output ? " cannot play sound." : " cannot record sound.");
}

}  // namespace plumora
