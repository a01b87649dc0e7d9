#pragma once

// The tray icon and its menu (Ayatana AppIndicator); without that library at
// build time the program simply has no tray.

#include <glib-object.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "base/result.hpp"

namespace plumora::gtk {

class Tray {
  public:
    Tray() = default;
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // The icon with its four items ("open", "overlay", "stop", "quit"); a
    // chosen item's id goes to `handler` on the main thread. `icon_svg` is
    // the program's own icon, used when the icon theme has none of that name
    // (a program run from its build folder, not installed).
    Status build(std::function<void(const std::string& id)> handler, const std::string& icon_svg);

  private:
    std::function<void(const std::string& id)> handler_;
    GtkWidget* menu_ = nullptr;
    GObject* indicator_ = nullptr;
};

}  // namespace plumora::gtk
