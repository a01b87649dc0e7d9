#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/os_error.hpp"
#include "base/result.hpp"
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
    Status create(const std::filesystem::path& dir) {
        static constexpr char kChars[] =
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        thread_local std::mt19937_64 random{std::random_device{}()};
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
        for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
            std::string name = ".tmp";
            for (int i = 0; i < 6; ++i) name.push_back(kChars[pick(random)]);
            const std::string path = (dir / name).string();
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_ = fd;
                path_ = path;
                return Status();
            }
            if (errno == EEXIST) continue;
            return Failure{os_error_message(errno) + " at path " + quoted_path(path)};
        }
        return Failure{"too many temporary files exist at path " + quoted_path(dir.string())};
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

Status commit_library(App& app, const LibraryChange& change) {
    AppState& state = app.state;
    std::lock_guard lock(state.library_mutex);
    const Library& live = state.current_library;

    Library copy = clone_library(live);
    if (Status message = change(copy); message.failed()) return message;

    TempFile temp;
    if (Status message = temp.create(state.data_dir); message.failed()) return message;
    if (Status message = library_json_to_writer(copy, temp.fd()); message.failed()) return message;
    if (::fsync(temp.fd()) != 0) return Failure{os_error_message(errno)};

    const bool hotkeys_handed_over = state.hotkey_handle->hotkeys_changed(live, copy);
    if (hotkeys_handed_over) {
        if (Status message = state.hotkey_handle->apply_hotkeys(copy, true); message.failed())
            return message;
    }

    const bool routing_changed = !routing_config_equals(live.routing, copy.routing);
    if (routing_changed) {
        if (Status message =
                state.routing_requests->request_routing(clone_routing_config(copy.routing));
            message.failed()) {
            if (hotkeys_handed_over) (void)state.hotkey_handle->apply_hotkeys(live, false);
            return message;
        }
    }

    const std::filesystem::path target = state.data_dir / "library.json";
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (hotkeys_handed_over) (void)state.hotkey_handle->apply_hotkeys(live, false);
        if (routing_changed)
            (void)state.routing_requests->request_routing(clone_routing_config(live.routing));
        return Failure{"failed to persist temporary file: " + os_error_message(error)};
    }
    temp.release();
    sync_directory(state.data_dir);

    if (!same_fades(copy.transport_fade, live.transport_fade))
        state.engine_commands->set_transport_fade(copy.transport_fade.play,
                                                  copy.transport_fade.pause);
    state.current_library = std::move(copy);
    (void)app.shell.emit_all("library", library_json_text(state.current_library));
    return Status();
}

Status save_routing_config(App& app, const Config& config) {
    return commit_library(app, [&](Library& copy) -> Status {
        copy.routing = clone_routing_config(config);
        return Status();
    });
}

Status apply_routing_change(App& app, const Config& config) {
    {
        std::lock_guard lock(app.state.library_mutex);
        if (routing_config_equals(app.state.current_library.routing, config))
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
