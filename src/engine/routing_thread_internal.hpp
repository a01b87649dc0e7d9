#pragma once

// What the routing thread keeps to itself and its tests: how it picks the
// engine rate and walks a device list by name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/routing_thread.hpp"

namespace plumora {

// The engine rate: the default output's default rate, 48000 without one.
std::uint32_t routing_engine_rate(AudioHost& host);

// The next readable name of the filtered list from `cursor` on (which moves
// past it); none at the end. Inputs that hear the program's own output are
// passed over: they are never offered as a microphone.
std::optional<std::string> next_device_name(const std::vector<AudioDevicePtr>& devices,
                                            DeviceFilter filter, std::size_t& cursor);

}  // namespace plumora
