#pragma once

// The two ways audio files enter the library: the command `choose_files`
// (the native picker) and files dropped on the main window. Both hand the
// paths to the importer, which commits one sound per file.

#include <filesystem>
#include <vector>

#include "base/result.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"

namespace plumora {

// The importer on the application: the data directory, the library lock and
// the commit sequence of `app`, and the core's audio decoder. Blocks the
// calling thread for the whole batch.
Status import_audio_files(App& app, const std::vector<std::filesystem::path>& paths);

// The picker's one filter.
FilePickerOptions audio_file_picker_options();

// Task command: opens the picker, waits for the user, imports what was
// chosen on the same task. Null when cancelled or when every file imported.
CommandReply choose_files_command(App& app);

// Starts import_dropped_files on a thread of its own. `app` must stay alive
// until the thread ends (it lives as long as the process).
void start_dropped_files_import(App app, std::vector<std::filesystem::path> paths);

}  // namespace plumora
