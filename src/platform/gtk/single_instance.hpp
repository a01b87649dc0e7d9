#pragma once

// One copy of the program per data folder. The first copy holds a lock on the
// folder for its life and listens on a local socket named after the folder;
// a second start finds the lock taken, asks the running copy to show its main
// window over that socket and ends, having touched nothing.

#include <filesystem>
#include <functional>

#include "base/result.hpp"

namespace plumora::gtk {

// Takes the data folder's lock (the folder is created when missing). True:
// this process holds it until it ends; false: another process holds it.
Result<bool> claim_data_dir(const std::filesystem::path& data_dir);

// Answers later starts on the same folder: `show` runs for each request, on
// a thread of the listener's (it posts to the GTK loop). Call once the main
// window exists.
Status listen_for_later_starts(const std::filesystem::path& data_dir, std::function<void()> show);

// Asks the copy holding the folder to show its main window, waiting a few
// seconds for it to listen (it may still be starting). The failure says why.
Status ask_running_copy_to_show(const std::filesystem::path& data_dir);

}  // namespace plumora::gtk
