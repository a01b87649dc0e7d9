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

Status Tray::build(std::function<void(const std::string& id)> handler) {
    handler_ = std::move(handler);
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
    const std::string id(APP_ID);
    AppIndicator* indicator =
        app_indicator_new(id.c_str(), id.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) {
        g_object_unref(menu);
        return Failure{"the tray icon could not be built"};
    }
    app_indicator_set_title(indicator, std::string(PRODUCT_NAME).c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    menu_ = menu;
    indicator_ = G_OBJECT(indicator);
#endif
    return Status();
}

}  // namespace plumora::gtk
