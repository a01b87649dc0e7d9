#include "platform/gtk/tray.hpp"

#ifdef PLUMORA_HAVE_TRAY
#include <libayatana-appindicator/app-indicator.h>
#endif

#include <utility>

#include "base/identity.hpp"

namespace plumora::gtk {

Tray::~Tray() {
    if (indicator_) g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
}

namespace {

// A folder of the user's runtime directory holding the program's icon under
// its theme name; empty when it cannot be written.
std::string private_icon_folder(const std::string& icon_svg) {
    if (icon_svg.empty()) return {};
    const std::string folder =
        std::string(g_get_user_runtime_dir()) + "/" + std::string(APP_ID) + "-icons";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return {};
    const std::string file = folder + "/" + std::string(APP_ID) + ".svg";
    if (!g_file_set_contents(file.c_str(), icon_svg.data(), static_cast<gssize>(icon_svg.size()),
                             nullptr))
        return {};
    return folder;
}

#ifdef PLUMORA_HAVE_TRAY
// Without a StatusNotifier host on the session bus (an XEmbed tray such as
// trayer or stalonetray) the indicator falls back to a GtkStatusIcon. Its
// own fallback names the icon after it is already embedded, which makes GTK
// unrealize and show the embedded window again and print a Gdk-CRITICAL
// (gdk_window_thaw_toplevel_updates) at every start. This one builds the
// icon whole from the start, under the class name GTK gives it (the
// program's name, which is the indicator's id), with the menu on either
// click.
struct PlumoraIndicator {
    AppIndicator parent;
};
struct PlumoraIndicatorClass {
    AppIndicatorClass parent_class;
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon: what XEmbed trays show

    void
    popup_menu(GtkStatusIcon* icon, guint button, guint32 time, gpointer indicator) {
    GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator));
    if (!menu) return;
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

GtkStatusIcon* fallback_icon(AppIndicator* indicator) {
    GtkStatusIcon* icon = gtk_status_icon_new_from_icon_name(app_indicator_get_icon(indicator));
    if (const char* title = app_indicator_get_title(indicator)) {
        gtk_status_icon_set_title(icon, title);
        gtk_status_icon_set_tooltip_text(icon, title);
    }
    g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon* i, gpointer owner) {
                         popup_menu(i, 1, gtk_get_current_event_time(), owner);
                     }),
                     indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(popup_menu), indicator);
    return icon;
}

G_GNUC_END_IGNORE_DEPRECATIONS

G_DEFINE_TYPE(PlumoraIndicator, plumora_indicator, APP_INDICATOR_TYPE)

void plumora_indicator_init(PlumoraIndicator*) {}

// The indicator's own unfallback stays: it hides and releases the icon.
void plumora_indicator_class_init(PlumoraIndicatorClass* klass) {
    APP_INDICATOR_CLASS(klass)->fallback = &fallback_icon;
}
#endif

}  // namespace

Status Tray::build(std::function<void(const std::string& id)> handler,
                   const std::string& icon_svg) {
    handler_ = std::move(handler);
    const std::string app_id(APP_ID);
    // Installed, the theme has the icon; otherwise it is looked up in a
    // folder of our own, by the indicator and by GTK's fallback tray icon.
    std::string icon_folder;
    if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), app_id.c_str())) {
        icon_folder = private_icon_folder(icon_svg);
        if (!icon_folder.empty())
            gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_folder.c_str());
    }
#ifdef PLUMORA_HAVE_TRAY
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    static const std::pair<const char*, const char*> items[] = {{"open", "Open Plumora"},
                                                                {"overlay", "Toggle overlay"},
                                                                {"stop", "Stop all"},
                                                                {"quit", "Quit"}};
    for (const auto& [id, text] : items) {
        GtkWidget* item = gtk_menu_item_new_with_label(text);
        g_object_set_data(G_OBJECT(item), "plumora-id", const_cast<char*>(id));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                             auto* tray = static_cast<Tray*>(data);
                             const char* chosen = static_cast<const char*>(
                                 g_object_get_data(G_OBJECT(mi), "plumora-id"));
                             if (tray->handler_) tray->handler_(chosen);
                         }),
                         this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
    }
    // As app_indicator_new makes one, with the fallback above.
    auto* indicator = static_cast<AppIndicator*>(
        g_object_new(plumora_indicator_get_type(), "id", app_id.c_str(), "category",
                     "ApplicationStatus", "icon-name", app_id.c_str(), nullptr));
    if (!indicator) {
        g_object_unref(menu);
        return Failure{"the tray icon could not be built"};
    }
    if (!icon_folder.empty()) app_indicator_set_icon_theme_path(indicator, icon_folder.c_str());
    app_indicator_set_title(indicator, std::string(PRODUCT_NAME).c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    menu_ = menu;
    indicator_ = G_OBJECT(indicator);
#endif
    return Status();
}

}  // namespace plumora::gtk
