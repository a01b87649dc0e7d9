#pragma once

// Another program may cut a sound file short while a voice reads its mapping;
// reading a page past the new end raises SIGBUS. The guard keeps a table of
// the mapped WAV files and a SIGBUS handler that, for an address inside one,
// puts a page of zeros over the lost page (the voice hears silence) and marks
// the file cut short, which the mixer sees and ends its voices. A fault at any
// other address goes on to the handler there was before, or kills as it would
// have. The table is fixed in size and lock-free: the handler and the audio
// callback only read it; registering and releasing happen where files are
// opened and dropped.

#include <atomic>
#include <cstdint>

namespace plumora {

// Guards the mapping [view, view + length); `cut_short` is set when a page of
// it was found gone. Installs the handler on first use. Gives false when the
// table is full (the file then plays unguarded).
bool guard_wav_mapping(const std::uint8_t* view, std::uint64_t length,
                       std::atomic<bool>* cut_short);

// Ends the guard of the mapping at `view`, before it is unmapped.
void release_wav_mapping(const std::uint8_t* view);

}  // namespace plumora
