#pragma once

namespace plumora {

// One stereo frame of f32 samples, the unit the whole engine works in.
struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;

    bool operator==(const StereoFrame&) const = default;
};

}  // namespace plumora
