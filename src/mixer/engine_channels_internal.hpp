#pragma once

// What the engine channels keep to themselves and their tests: the text a
// send to a stopped engine answers with.

#include <string>

#include "mixer/engine_channels.hpp"

namespace plumora {

// "Audio output is unavailable. Restart the app after connecting an output device."
std::string audio_output_unavailable_error();

}  // namespace plumora
