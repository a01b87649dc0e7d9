#pragma once

// What the import commands keep to themselves, their tests and the driver.

#include <filesystem>
#include <vector>

#include "core/import_commands.hpp"

namespace plumora {

// The body of a drop's import thread: imports the paths as dropped and sends
// a failure to every window as `audio-error`.
void import_dropped_files(App& app, const std::vector<std::filesystem::path>& paths);

// Returns once no import started by start_dropped_files_import is running.
void wait_for_dropped_imports(App& app);

}  // namespace plumora
