#pragma once

#include <memory>

#include "core/ports.hpp"
#include "shortcut/hotkey_map.hpp"

namespace plumora {

// The hotkey thread behind its handle.
std::shared_ptr<HotkeyLink> make_hotkey_link(HotkeyHandle handle);

}  // namespace plumora
