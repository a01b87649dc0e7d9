#pragma once

// The core's view of the window shell: the few things the application core
// asks of the desktop (events to the pages, the two windows, monitors, the
// file picker, the event loop). The GTK shell implements it for the program;
// tests and the driver use the recording fake in "support/fake_shell.hpp".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace plumora {

// Physical pixels.
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

// The cursor as the desktop reports it (physical pixels, may be fractional).
struct CursorPosition {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const CursorPosition&) const = default;
};

struct WorkArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const WorkArea&) const = default;
};

struct Monitor {
    std::optional<std::string> name;  // some desktops leave a monitor unnamed
    WorkArea work_area;
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

// One of the two windows ("main", "overlay"). Every operation may fail with
// the shell's display text. Called on the event-loop thread.
class ShellWindow {
  public:
    virtual ~ShellWindow() = default;
    virtual std::string label() const = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<PhysicalSize> outer_size() = 0;
    virtual Status set_outer_position(PhysicalPosition position) = 0;
};

// The native file picker's settings: one named extension filter, several
// files at once. An empty title leaves the dialog's own.
struct FilePickerOptions {
    std::string title;
    std::string filter_name;
    std::vector<std::string> extensions;  // without the dot: "wav", "mp3", ...
};

// Cancelled: no value. Chosen: the local paths in the dialog's order. A pick
// whose entry cannot be made a local path is a failure with that text.
using FilePick = Result<std::optional<std::vector<std::filesystem::path>>>;

// Window events the shell hands to the core's window-event handler.
struct CloseRequested {};
struct FocusChanged {
    bool focused = false;
};
struct FilesDropped {
    std::vector<std::filesystem::path> paths;
};
using WindowEvent = std::variant<CloseRequested, FocusChanged, FilesDropped>;

class Shell {
  public:
    virtual ~Shell() = default;

    // Sends `event` with its JSON payload text to every window, or to the
    // windows labelled `label`. Callable from any thread.
    virtual Status emit_all(std::string_view event, std::string_view payload_json) = 0;
    virtual Status emit_to(std::string_view label, std::string_view event,
                           std::string_view payload_json) = 0;

    // Null when no window has that label. Window operations belong on the
    // event-loop thread.
    virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;

    // In the platform's order.
    virtual Result<std::vector<Monitor>> available_monitors() = 0;
    // No value when no monitor holds the point.
    virtual Result<std::optional<Monitor>> monitor_from_point(double x, double y) = 0;
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    virtual Result<CursorPosition> cursor_position() = 0;

    // Opens the multi-file picker and returns at once; `done` is called once,
    // on any thread, when the user closes it.
    virtual void pick_files(FilePickerOptions options, std::function<void(FilePick)> done) = 0;

    // Runs `task` on the event-loop thread, after the work already queued there.
    virtual void post(std::function<void()> task) = 0;

    // Ends the process with `code`, without clean-up.
    virtual void exit(int code) = 0;
};

}  // namespace plumora
