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
    AppIndicator* indicator = app_indicator_new(app_id.c_str(), app_id.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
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
