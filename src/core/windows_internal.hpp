#pragma once

// What the windows' handling keeps to itself and its tests.

#include "core/windows.hpp"

namespace plumora {

// Where the overlay of `size` goes on a monitor: centred across the work
// area, 24 logical pixels from its top (or bottom) edge, closer when the work
// area is too short for the margin.
PhysicalPosition overlay_position(const WorkArea& area, double scale_factor, PhysicalSize size,
                                  bool bottom);

}  // namespace plumora
