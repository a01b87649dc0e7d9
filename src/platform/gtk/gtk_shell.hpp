#pragma once

// The window shell on GTK 3 and WebKitGTK: the two windows with their web
// views, the pages served from the table inside the program at the origin
// "plumora://app", the page's hostBridge carried over a script message
// handler, monitors and the cursor from GDK, the native file picker and the
// tray (Ayatana AppIndicator). Everything but emit_all, emit_to, post and
// pick_files belongs on the GTK main thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/identity.hpp"
#include "base/result.hpp"
#include "bridge/bridge_request.hpp"
#include "bridge/dispatch.hpp"
#include "core/shell.hpp"

namespace plumora::gtk {

inline constexpr std::string_view PAGE_SCHEME = "plumora";
inline constexpr std::string_view PAGE_ORIGIN = "plumora://app";

// One window as configured. Sizes are logical pixels.
struct WindowConfig {
    std::string label;
    std::string page;  // "index.html", "index.html?overlay"
    std::string title;
    int width = 0;
    int height = 0;
    std::optional<std::pair<int, int>> min_size;
    bool resizable = true;
    bool decorated = true;
    bool transparent = false;
    // The radius of the rounded panel a transparent page draws over the
    // whole window: without a compositor, nothing is see-through, so the
    // window itself is cut to that shape.
    int corner_radius = 0;
    bool always_on_top = false;
    bool skip_taskbar = false;
    // What the window shows before its page paints; ignored for a transparent
    // window. "#rrggbb".
    std::string background = "#f3f2f6";
    // The page starts in the dark theme (the class "dark" before its first
    // paint), as the saved library will set it.
    bool dark = false;
};

// Window events; true prevents a close request.
using WindowEventHandler = std::function<bool(const std::string& label, const WindowEvent& event)>;
using TrayHandler = std::function<void(const std::string& id)>;

class GtkWindowHandle;

class GtkShell final : public Shell {
  public:
    // gtk_init must have run.
    GtkShell();
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

#ifdef PLUMORA_AUTOMATION
    // Test builds only: lets WebKitGTK's WebDriver start a session and drive
    // the page of "main", which is then built for it. Before build_window.
    void allow_automation();
#endif

    void set_command_handler(CommandHandler handler);
    void set_window_event_handler(WindowEventHandler handler);

    // The program's icon (the page table's pm-wave-icon.svg) as the default
    // icon of every window; a failure is returned and nothing is set.
    Status set_default_icon();

    // The tray icon with its four items; none when the tray library was not
    // available at build time (not an error).
    Status build_tray(TrayHandler handler);

    // Builds the window hidden, whatever the configuration says.
    Status build_window(const WindowConfig& config);

    // The program's icon on the window and the application id as its class,
    // so the desktop groups it with the installed .desktop entry.
    Status set_taskbar_identity(std::string_view label);

    // Runs the GTK main loop until exit().
    void run();

    // Runs `last` in exit(), just before the process ends (the process ends
    // without unwinding, so what must be undone outside it goes here).
    void set_at_exit(std::function<void()> last);

    Status emit_all(std::string_view event, std::string_view payload_json) override;
    Status emit_to(std::string_view label, std::string_view event,
                   std::string_view payload_json) override;
    std::shared_ptr<ShellWindow> window(std::string_view label) override;
    Result<std::vector<Monitor>> available_monitors() override;
    Result<std::optional<Monitor>> monitor_from_point(double x, double y) override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<CursorPosition> cursor_position() override;
    void pick_files(FilePickerOptions options, std::function<void(FilePick)> done) override;
    void post(std::function<void()> task) override;
    void exit(int code) override;

    // For the handlers of the windows; main thread only.
    void handle_page_message(const std::string& label, const std::string& text);
    bool handle_window_event(const std::string& label, const WindowEvent& event);

  private:
    // To every window, or to the one labelled `label`: a reply at once, an
    // event as each window's page takes it (held while nobody sees the page).
    void emit_now(const std::string* label, const std::string& script);
    void emit_event(const std::string* label, const std::string& event, const std::string& script);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::function<void()> at_exit_;
};

// Runs `task` on the GTK main thread after what is already queued there.
void post_to_main(std::function<void()> task);

}  // namespace plumora::gtk
