/*
 * Applies a change to the library as one transaction. Under the library mutex a copy is edited,
 * written to a fresh temporary file and synced, hotkey and routing consumers are switched to it,
 * and then the file is renamed over library.json. A failure before the rename leaves library.json
 * untouched and points any consumer already switched back at the live library. Only after the
 * rename does the copy become the live library and the library event go out.
 */
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "main/commands.hpp"
#include "main/library_text.hpp"
#include "main/text.hpp"

namespace plumora {

ErrorText send_engine_command(bool sent) {
    if (sent) return std::nullopt;
    return std::string(AUDIO_UNAVAILABLE_MESSAGE);
}

namespace {

constexpr int kTempNameAttempts = 65536;

// The commit's temporary file: removed on every road but the successful
// rename, which release() marks.
class TempFile {
public:
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Creates ".tmp" and six random characters in `dir`, never opening an
    // existing file.
    ErrorText create(const std::filesystem::path& dir) {
        static constexpr char kChars[] =
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        thread_local std::mt19937_64 random{std::random_device{}()};
        // sizeof kChars counts the terminating NUL, so the range from 0 to sizeof - 2 covers
        // exactly the 62 characters.
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
        for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
            std::string name = ".tmp";
            for (int i = 0; i < 6; ++i) name.push_back(kChars[pick(random)]);
            const std::string path = (dir / name).string();
            // O_EXCL makes creation fail on an existing name instead of opening that file. EEXIST
            // then leads to a fresh name, while any other error ends the attempts at once.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_ = fd;
                path_ = path;
                return std::nullopt;
            }
            if (errno == EEXIST) continue;
            return os_error_message(errno) + " at path " + quoted_path(path);
        }
        return "too many temporary files exist at path " + quoted_path(dir.string());
    }

    // The file has become library.json: keep it.
    void release() {
        ::close(fd_);
        fd_ = -1;
        path_.clear();
    }

private:
    int fd_ = -1;
    std::string path_;
};

// Makes a replace durable: the new directory entry itself must reach the disk.
void sync_directory(const std::filesystem::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool same_fades(const FadeSettings& a, const FadeSettings& b) {
    return a.play == b.play && a.pause == b.pause;
}

}  // namespace

ErrorText commit_library(App& app, const LibraryChange& change) {
    AppState& state = app.state;
    std::lock_guard lock(state.library_mutex);
    const Library& live = state.current_library;

    Library copy = clone_library(live);
    // The change edits only the copy, and a refusal returns before any temporary file exists.
    if (auto message = change(copy)) return message;

    TempFile temp;
    if (auto message = temp.create(state.data_dir)) return message;
    if (auto message = write_library_json(copy, temp.fd())) return message;
    // The contents are synced before the rename so that the file's data is on disk before it takes
    // the library.json name.
    if (::fsync(temp.fd()) != 0) return os_error_message(errno);

    // Consumers are switched before the rename, so their refusal can still abandon the commit
    // while library.json is unchanged.
    const bool hotkeys_handed_over = state.hotkey_handle->hotkeys_changed(live, copy);
    if (hotkeys_handed_over) {
        if (auto message = state.hotkey_handle->apply_hotkeys(copy, true)) return message;
    }

    const bool routing_changed = !routing_config_equals(live.routing, copy.routing);
    if (routing_changed) {
        if (auto message = state.routing_requests->request_routing(clone_routing_config(copy.routing))) {
            if (hotkeys_handed_over) state.hotkey_handle->apply_hotkeys(live, false);
            return message;
        }
    }

    const std::filesystem::path target = state.data_dir / "library.json";
    // On failure, each switch made above is pointed back at the live library, and TempFile's
    // destructor removes the temporary file.
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (hotkeys_handed_over) state.hotkey_handle->apply_hotkeys(live, false);
        if (routing_changed) state.routing_requests->request_routing(clone_routing_config(live.routing));
        return "failed to persist temporary file: " + os_error_message(error);
    }
    // From here the temporary path is library.json, so the destructor must not unlink it.
    temp.release();
    sync_directory(state.data_dir);

    if (!same_fades(copy.transport_fade, live.transport_fade))
        state.engine_commands->set_transport_fade(copy.transport_fade.play, copy.transport_fade.pause);
    // The live library is replaced only now and still under the lock, so other holders of
    // library_mutex never see a change that was not persisted.
    state.current_library = std::move(copy);
    app.shell.emit_all("library", library_json(state.current_library));
    return std::nullopt;
}

ErrorText save_routing_config(App& app, const Config& config) {
    return commit_library(app, [&](Library& copy) -> ErrorText {
        copy.routing = clone_routing_config(config);
        return std::nullopt;
    });
}

ErrorText apply_routing_change(App& app, const Config& config) {
    {
        std::lock_guard lock(app.state.library_mutex);
        // An unchanged configuration is only requested again, with no file written. The scope ends
        // before save_routing_config because commit_library takes library_mutex again.
        if (routing_config_equals(app.state.current_library.routing, config))
            return app.state.routing_requests->request_routing(config);
    }
    return save_routing_config(app, config);
}

CommandReply set_routing_command(App& app, const Config& config) {
    auto result = app.runtime.run_blocking([&app, &config] { return apply_routing_change(app, config); });
    if (!result.ok()) return CommandReply::message(result.error());
    return CommandReply::from(std::move(result).value());
}

}  // namespace plumora
