#pragma once

// The native multi-file picker.

#include <gtk/gtk.h>

#include <functional>

#include "core/shell.hpp"

namespace plumora::gtk {

// Opens the picker over `parent` (may be null) and returns at once; `done`
// gets, once, the chosen local paths, none when cancelled (or when the
// dialog goes without an answer), or the failure of an entry that is no
// local file. Main thread only.
void open_file_picker(GtkWindow* parent, const FilePickerOptions& options,
                      std::function<void(FilePick)> done);

}  // namespace plumora::gtk
