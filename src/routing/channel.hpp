#pragma once

// The routing thread waits on its requests through the same unbounded
// many-senders, one-receiver channel as the hotkey thread (not for audio
// threads: sending takes a lock). Each end learns when the other is gone.

#include "shortcut/channel.hpp"

namespace plumora {

template <class T>
using ChannelSender = Sender<T>;
template <class T>
using ChannelReceiver = Receiver<T>;

}  // namespace plumora
