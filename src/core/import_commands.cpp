/*
 * Connects the importer to the application by giving it the data directory, a reader of the
 * selected category that takes the library lock, a commit through commit_library, and a decoder.
 * The picker path blocks on a promise until the shell answers. The drop path runs on a detached
 * thread that is counted in imports_running, and wait_for_dropped_imports waits until that count
 * is back to zero.
 */
#include "core/import_commands.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/json_text.hpp"
#include "base/result.hpp"
#include "core/import_commands_internal.hpp"
#include "library/records.hpp"
#include "media/import.hpp"

namespace plumora {

Status import_audio_files(App& app, const std::vector<std::filesystem::path>& paths) {
    ImportContext context;
    context.data_dir = app.state.data_dir;
    context.selected_category = [&app] {
        std::lock_guard lock(app.state.library_mutex);
        return app.state.current_library.category;
    };
    // Each import edit goes through the full commit sequence, so saved runs after the file is
    // replaced and before the live library is swapped. The wrapper always returns success, so an
    // edit cannot turn a commit down.
    context.commit = [&app](const LibraryEdit& edit, const std::function<void()>& saved) {
        return commit_library(
            app,
            [&edit](Library& copy) -> Status {
                edit(copy);
                return Status();
            },
            saved);
    };
    // With no decoder configured, the importer gets no_audio_decoder instead of an empty function.
    context.open_decoder = app.state.open_decoder ? app.state.open_decoder : no_audio_decoder();
    return import_audio_files(context, paths);
}

FilePickerOptions audio_file_picker_options() {
    FilePickerOptions options;
    options.filter_name = "Audio files";
    options.extensions.assign(IMPORT_EXTENSIONS.begin(), IMPORT_EXTENSIONS.end());
    return options;
}

CommandReply choose_files_command(App& app) {
    auto picked = std::make_shared<std::promise<FilePick>>();
    std::future<FilePick> pick = picked->get_future();
    // Only the callback holds the promise: a picker that goes away without
    // answering breaks the wait below instead of leaving it hanging.
    app.shell.pick_files(
        audio_file_picker_options(),
        [picked = std::move(picked)](FilePick answer) { picked->set_value(std::move(answer)); });
    FilePick chosen = pick.get();
    if (!chosen) return CommandReply::message(chosen.error());
    // A successful pick that holds no list means the user cancelled.
    if (!chosen.value()) return CommandReply::null();
    return CommandReply::from(import_audio_files(app, *chosen.value()));
}

void import_dropped_files(App& app, const std::vector<std::filesystem::path>& paths) {
    if (Status failure = import_audio_files(app, paths); failure.failed()) {
        (void)app.shell.emit_all("audio-error", json_quote(failure.error()));
    }
}

void start_dropped_files_import(App app, std::vector<std::filesystem::path> paths) {
    {
        std::lock_guard lock(app.state.imports_mutex);
        // Counted before the thread starts, so a waiter called as soon as this returns already
        // sees the import.
        ++app.state.imports_running;
    }
    std::thread([app, paths = std::move(paths)]() mutable {
        import_dropped_files(app, paths);
        std::lock_guard lock(app.state.imports_mutex);
        --app.state.imports_running;
        // Notified under the lock; every waiter wakes and checks the count for zero again.
        app.state.imports_changed.notify_all();
    }).detach();
}

void wait_for_dropped_imports(App& app) {
    std::unique_lock lock(app.state.imports_mutex);
    app.state.imports_changed.wait(lock, [&] { return app.state.imports_running == 0; });
}

}  // namespace plumora
