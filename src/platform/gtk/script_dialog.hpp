#pragma once

// The page's confirm() and alert() answered by the program's own dialog
// rather than WebKit's default one (titled with the page's address, always in
// the light theme). The page keeps calling confirm(); the shell answers it.
// Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace plumora::gtk {

// What the page shows: its theme and language. The look script posts them
// through the handler "plumoraLook" whenever the document's class or
// language changes, so a dialog opened while the page waits for its answer
// (and can run no script) still matches it.
struct PageLook {
    bool dark = false;
    bool vietnamese = false;
};

// Injected at document start beside the bridge.
extern const char* const LOOK_SCRIPT;

// Reads a "plumoraLook" message into `look`; anything else leaves it.
void read_page_look(WebKitJavascriptResult* result, PageLook& look);

// Shows `dialog` over `parent` as the program's own modal dialog and answers
// it when the user does. Returns TRUE for the dialogs it answers (confirm
// and alert); FALSE leaves the others to WebKit.
gboolean answer_script_dialog(GtkWindow* parent, const PageLook& look, WebKitScriptDialog* dialog);

}  // namespace plumora::gtk
