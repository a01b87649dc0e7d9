#pragma once

// What the WAV reader keeps to itself and its tests.

#include <vector>

#include "voice/wav.hpp"

namespace plumora {

// At most 160 peaks in time order, for the sound editor's waveform.
std::vector<float> compute_waveform_peaks(const WavFile& wav);

}  // namespace plumora
