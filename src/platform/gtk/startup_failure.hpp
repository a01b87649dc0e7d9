#pragma once

// A start-up failure told on screen as well: started from the desktop menu,
// nobody reads standard error.

#include <string>

namespace plumora::gtk {

// A modal error dialog with `what` as its headline and `details` below it;
// returns when it is closed. Does nothing without a display.
void show_startup_failure(const std::string& what, const std::string& details);

}  // namespace plumora::gtk
