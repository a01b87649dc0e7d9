#pragma once

#include <memory>

#include "core/ports.hpp"
#include "mixer/engine_channels.hpp"

namespace plumora {

// The mixer behind its command channel, with the WAV work of the audio
// module (voices, play-queue tracks, waveform peaks).
std::shared_ptr<AudioEngineLink> make_engine_link(EngineCommandSender sender);

}  // namespace plumora
