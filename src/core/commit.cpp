#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "core/commands.hpp"
#include "core/text.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"

namespace plumora {

Status send_engine_command(bool sent) {
    if (sent) return Status();
    return Failure{std::string(AUDIO_UNAVAILABLE_MESSAGE)};
}

namespace {

constexpr int kTempNameAttempts = 65536;

// The commit's temporary file, ".tmp" and six random characters in `dir`:
// removed on every road but the successful replace.
Result<StagedFile> create_temp_file(const std::filesystem::path& dir) {
    static constexpr char kChars[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        std::string name = ".tmp";
        for (int i = 0; i < 6; ++i) name.push_back(kChars[pick(random)]);
        const std::filesystem::path path = dir / name;
        Result<StagedFile, int> file = StagedFile::create(path, 0666);
        if (file) return std::move(file).value();
        if (file.error() == EEXIST) continue;
        return Failure{os_error_message(file.error()) + " at path " + quoted_path(path.string())};
    }
    return Failure{"too many temporary files exist at path " + quoted_path(dir.string())};
}

// Puts the file in place of `target` in one step that reaches the disk, with
// the mode the file it replaces had (a user who made library.json private
// keeps it so).
Status replace(StagedFile& temp, const std::filesystem::path& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) (void)::fchmod(temp.fd(), st.st_mode & 07777);
    if (Status placed = temp.place(target); placed.failed())
        return Failure{"failed to persist temporary file: " + placed.error()};
    return Status();
}

// Where library.json really lives: a symlinked library.json is written
// through to the file it names, so the link stays a link.
std::filesystem::path library_target(const std::filesystem::path& data_dir) {
    const std::filesystem::path link = data_dir / "library.json";
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) return link;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(link, ec);
    return ec ? link : resolved;
}

}  // namespace

Status commit_library(App& app, const LibraryChange& change) {
    return commit_library(app, change, {});
}

Status commit_library(App& app, const LibraryChange& change, const std::function<void()>& saved) {
    AppState& state = app.state;
    // Commits follow one another whole; the live library changes only under
    // this lock, so it is read here without the library lock, which readers
    // (a play, a hotkey) then wait for only while the new library is swapped.
    std::lock_guard commit(state.commit_mutex);
    const Library& live = state.current_library;

    Library copy = live;
    if (Status message = change(copy); message.failed()) return message;

    // The temporary file lies beside the file it replaces, so the replace is
    // one rename on one volume.
    const std::filesystem::path target = library_target(state.data_dir);
    Result<StagedFile> temp = create_temp_file(target.parent_path());
    if (!temp) return Failure{temp.error()};
    if (Status message = library_json_to_writer(copy, temp->fd()); message.failed()) return message;
    if (Status message = temp->sync(); message.failed()) return message;

    const bool hotkeys_handed_over = state.hotkey_handle->hotkeys_changed(live, copy);
    if (hotkeys_handed_over) {
        if (Status message = state.hotkey_handle->apply_hotkeys(copy, true); message.failed())
            return message;
    }

    const bool routing_changed = live.routing != copy.routing;
    if (routing_changed) {
        if (Status message = state.routing_requests->request_routing(copy.routing);
            message.failed()) {
            if (hotkeys_handed_over) (void)state.hotkey_handle->apply_hotkeys(live, false);
            return message;
        }
    }

    if (Status message = replace(*temp, target); message.failed()) {
        if (hotkeys_handed_over) (void)state.hotkey_handle->apply_hotkeys(live, false);
        if (routing_changed) (void)state.routing_requests->request_routing(live.routing);
        return message;
    }
    if (saved) saved();

    if (copy.transport_fade != live.transport_fade)
        state.engine_commands->set_transport_fade(copy.transport_fade.play,
                                                  copy.transport_fade.pause);
    std::string event = library_json_text(copy);
    {
        std::lock_guard lock(state.library_mutex);
        std::swap(state.current_library, copy);
    }
    // `copy` now holds the old library, dropped outside the library lock.
    (void)app.shell.emit_all("library", event);
    return Status();
}

Status save_routing_config(App& app, const Config& config) {
    return commit_library(app, [&](Library& copy) -> Status {
        copy.routing = config;
        return Status();
    });
}

Status apply_routing_change(App& app, const Config& config) {
    {
        // The routing in force changes only under the commit lock.
        std::lock_guard lock(app.state.commit_mutex);
        if (app.state.current_library.routing == config)
            return app.state.routing_requests->request_routing(config);
    }
    return save_routing_config(app, config);
}

CommandReply set_routing_command(App& app, const Config& config) {
    auto result =
        app.runtime.run_blocking([&app, &config] { return apply_routing_change(app, config); });
    if (!result.ok()) return CommandReply::message(result.error());
    return CommandReply::from(std::move(result).value());
}

}  // namespace plumora
