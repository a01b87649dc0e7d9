#pragma once

#include <memory>

#include "audio/engine_channels.hpp"
#include "main/ports.hpp"

namespace plumora {

// The mixer behind its command channel, with the WAV work of the audio
// module (voices, play-queue tracks, waveform peaks).
std::shared_ptr<AudioEngineLink> make_engine_link(EngineCommandSender sender);

}  // namespace plumora
