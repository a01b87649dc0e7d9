#pragma once

// A library of many sounds, as a long-time user's grows, for the benchmarks.

#include <cstddef>
#include <cstdio>
#include <string>

#include "library/records.hpp"

namespace plumora::testing {

// `sounds` sounds in three categories, the first ten with hotkeys, the first
// hundred in the play queue.
inline Library library_of_sounds(std::size_t sounds) {
    Library l;
    l.categories = {"Games", "Music", "Voice"};
    for (std::size_t i = 0; i < sounds; ++i) {
        Sound s;
        char id[64];
        std::snprintf(id, sizeof id, "%08zx-1f2d-4e5a-9b6c-7d8e9f0a1b2c", i);
        s.id = id;
        s.name = "Sound number " + std::to_string(i);
        s.category = l.categories[i % 3];
        s.color = "#336699";
        s.duration = 3.25 + static_cast<double>(i) / 1000;
        s.end = s.duration;
        s.fade_in = 0.1;
        s.gain = 0.8f;
        s.hotkey = i < 10 ? "Ctrl+" + std::to_string(i) : "";
        l.sounds.push_back(std::move(s));
        if (i < 100) l.playlist.tracks.push_back(id);
    }
    return l;
}

}  // namespace plumora::testing
