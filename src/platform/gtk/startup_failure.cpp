#include "platform/gtk/startup_failure.hpp"

#include <gtk/gtk.h>

#include "base/identity.hpp"

namespace plumora::gtk {

namespace {

// Shown, the dialog takes the keyboard: a window manager gives it the focus
// when asked, and without one GDK sets the focus on it itself. Otherwise,
// on a bare X display, Return and Escape would go to whatever lies under
// the pointer.
gboolean take_focus(GtkWidget* dialog, GdkEvent*, gpointer) {
    gtk_window_present_with_time(GTK_WINDOW(dialog), GDK_CURRENT_TIME);
    return FALSE;
}

}  // namespace

void show_startup_failure(const std::string& what, const std::string& details) {
    if (!gdk_display_get_default()) return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", what.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(PRODUCT_NAME).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    // Return closes it wherever the focus is inside; Escape closes any dialog.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    g_signal_connect(dialog, "map-event", G_CALLBACK(take_focus), nullptr);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace plumora::gtk
