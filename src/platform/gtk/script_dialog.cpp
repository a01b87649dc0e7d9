/*
 * Tracks the page's theme and language and answers its confirm() and alert() with GTK message
 * dialogs. LOOK_SCRIPT runs in the page and posts strings such as "dark vi" on plumoraLook
 * whenever the root element's class or lang changes. read_page_look turns each message into a
 * PageLook. answer_script_dialog uses that look to pick the GTK dark variant and the Cancel label.
 * on_response then completes the WebKit dialog once the user answers.
 */
#include "platform/gtk/script_dialog.hpp"

#include <cstring>
#include <string>

#include "base/identity.hpp"

namespace plumora::gtk {

// Posts only on change: 'last' holds the previous string, so a class change that keeps both theme
// and language sends nothing. Any lang other than "vi" reads as English.
const char* const LOOK_SCRIPT = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.plumoraLook;
  if (!channel) return;
  const root = document.documentElement;
  let last = '';
  const tell = () => {
    const look = (root.classList.contains('dark') ? 'dark' : 'light') + ' ' + (root.lang === 'vi' ? 'vi' : 'en');
    if (look === last) return;
    last = look;
    channel.postMessage(look);
  };
  tell();
  new MutationObserver(tell).observe(root, { attributes: true, attributeFilter: ['class', 'lang'] });
})();
)JS";

void read_page_look(WebKitJavascriptResult* result, PageLook& look) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    g_autofree gchar* text = jsc_value_to_string(value);
    if (text) {
        // The message is "<theme> <language>": "dark vi" sets both flags, while "light en" clears
        // both. A value that is not a string leaves the look as it was.
        look.dark = std::strncmp(text, "dark ", 5) == 0;
        look.vietnamese = std::strstr(text, " vi") != nullptr;
    }
}

namespace {

void on_response(GtkDialog* shown, gint response, gpointer data) {
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    // Only a confirm carries an answer, and it is true only for OK, so closing the window some
    // other way reads as Cancel.
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
    webkit_script_dialog_close(dialog);
    // Balances the reference taken when the signal was connected; closing the WebKit dialog first
    // hands the answer back to the page.
    webkit_script_dialog_unref(dialog);
    gtk_widget_destroy(GTK_WIDGET(shown));
}

}  // namespace

gboolean answer_script_dialog(GtkWindow* parent, const PageLook& look, WebKitScriptDialog* dialog) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // A prompt or any other type returns FALSE, so WebKit shows its own dialog.
    if (type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
    // The GTK theme's dark variant for the whole program, as the page shows
    // it: this dialog and the file picker alike.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 static_cast<gboolean>(look.dark), nullptr);
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    // The page's message goes in as a "%s" argument, so percent signs in its text are not read as
    // format directives.
    GtkWidget* shown = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
        webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(shown), std::string(PRODUCT_NAME).c_str());
    if (confirm)
        gtk_dialog_add_button(GTK_DIALOG(shown), look.vietnamese ? "Hủy" : "Cancel",
                              GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(shown), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(shown), GTK_RESPONSE_OK);
    // The reference keeps the WebKit dialog alive after this function returns at once; the page
    // keeps waiting until on_response closes it.
    g_signal_connect(shown, "response", G_CALLBACK(on_response), webkit_script_dialog_ref(dialog));
    gtk_widget_show(shown);
    return TRUE;
}

}  // namespace plumora::gtk
