#include "platform/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json_text.hpp"
#include "base/result.hpp"
#include "bridge/bridge_request.hpp"
#include "bridge/request_read.hpp"
#include "core/commands.hpp"
#include "library/json_value.hpp"
#include "library/json_write.hpp"
#include "platform/gtk/bridge_script.hpp"
#include "platform/gtk/file_picker.hpp"
#include "platform/gtk/page_server.hpp"
#include "platform/gtk/page_table.hpp"
#include "platform/gtk/script_dialog.hpp"
#include "platform/gtk/tray.hpp"

namespace plumora::gtk {

namespace {

struct PostedTask {
    std::function<void()> run;
};

gboolean run_posted(gpointer data) {
    static_cast<PostedTask*>(data)->run();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<PostedTask*>(data); }

std::string error_text(GError* error, std::string_view fallback) {
    std::string text = error && error->message ? error->message : std::string(fallback);
    if (error) g_error_free(error);
    return text;
}

Monitor monitor_info(GdkMonitor* monitor) {
    Monitor out;
    const char* model = gdk_monitor_get_model(monitor);
    if (model && *model) out.name = model;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    out.work_area = {area.x * scale, area.y * scale,
                     static_cast<std::uint32_t>(std::max(0, area.width * scale)),
                     static_cast<std::uint32_t>(std::max(0, area.height * scale))};
    out.scale_factor = scale;
    return out;
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Files dragged in from another program; the page's own drags stay WebKit's.
bool is_outside_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

}  // namespace

void post_to_main(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, free_posted);
}

namespace {

// Without a GPU render node, WebKit's GL compositing runs in software (Xvfb,
// a virtual machine, a desktop without acceleration), which costs more memory
// and time than painting without it. PLUMORA_HARDWARE_ACCELERATION=always or
// never decides instead.
WebKitHardwareAccelerationPolicy acceleration_policy() {
    if (const char* choice = std::getenv("PLUMORA_HARDWARE_ACCELERATION")) {
        const std::string_view text(choice);
        if (text == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
        if (text == "never") return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    }
    if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
        software && *software && *software != '0') {
        return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0)
            return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    }
    return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

bool hardware_acceleration_refused() {
    const char* choice = std::getenv("PLUMORA_HARDWARE_ACCELERATION");
    return choice != nullptr && std::string_view(choice) == "never";
}

// A local page of our own that uses no plug-ins, media, WebGL, storage or
// history: everything it does not use stays off, so none of it is loaded.
void configure_view_settings(WebKitSettings* settings) {
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, acceleration_policy());
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
}

GdkRGBA parse_colour(const std::string& text) {
    GdkRGBA colour{1.0, 1.0, 1.0, 1.0};
    if (!gdk_rgba_parse(&colour, text.c_str())) colour = GdkRGBA{1.0, 1.0, 1.0, 1.0};
    return colour;
}

}  // namespace

class GtkWindowHandle final : public ShellWindow {
  public:
    // With `related`, the view shares that view's web process: both pages
    // are one process.
    GtkWindowHandle(GtkShell& shell, WebKitWebContext* context, WebKitWebView* related,
                    const WindowConfig& config, bool driven)
        : shell_(shell), label_(config.label) {
        build_content(config.dark && !config.transparent);
        build_view(context, related, driven);
        build_window(config);
        if (config.transparent)
            let_the_desktop_show_through(config.corner_radius);
        else
            paint_the_background(config.background);
        put_the_view_in_the_window();
        // Realized at once, so the hidden window exists on the display.
        gtk_widget_realize(GTK_WIDGET(window_));
        const std::string uri = std::string(PAGE_ORIGIN) + "/" + config.page;
        webkit_web_view_load_uri(view_, uri.c_str());
    }

    ~GtkWindowHandle() override {
        if (composited_handler_) g_signal_handler_disconnect(screen_, composited_handler_);
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
        g_object_unref(content_);
    }

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* view() const { return view_; }

    void run_script(const std::string& script) {
        webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    // An event for this window's page. A page nobody sees (hidden, or
    // minimised) gets only the events that ask it to act; of the ones that
    // carry the whole current state it keeps the latest of each, for the
    // moment it is shown again.
    void deliver(std::string_view event, const std::string& script) {
        if (!is_state_event(event) || shown()) {
            run_script(script);
            return;
        }
        std::erase_if(held_, [&](const HeldEvent& h) { return h.event == event; });
        held_.push_back(HeldEvent{std::string(event), script});
    }

    std::string label() const override { return label_; }
    Status show() override {
        // Back where it was hidden: unmapped, a window forgets its place and
        // the window manager would choose a new one.
        if (hidden_at_) gtk_window_move(window_, hidden_at_->first, hidden_at_->second);
        hidden_at_.reset();
        gtk_widget_show(GTK_WIDGET(window_));
        return Status();
    }
    Status hide() override {
        if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
            int x = 0;
            int y = 0;
            gtk_window_get_position(window_, &x, &y);
            hidden_at_ = std::pair{x, y};
        }
        gtk_widget_hide(GTK_WIDGET(window_));
        return Status();
    }
    // The page catches up when the window is shown or restored (on_show,
    // on_window_state), however that came about.
    Status unminimize() override {
        gtk_window_deiconify(window_);
        return Status();
    }
    Status set_focus() override {
        gtk_window_present(window_);
        return Status();
    }
    Result<bool> is_visible() override {
        return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
    }
    Result<PhysicalSize> outer_size() override {
        const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
        int width = 0;
        int height = 0;
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
            gdk && gtk_widget_get_realized(GTK_WIDGET(window_))) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            width = frame.width;
            height = frame.height;
        } else {
            gtk_window_get_size(window_, &width, &height);
        }
        return PhysicalSize{static_cast<std::uint32_t>(std::max(0, width * scale)),
                            static_cast<std::uint32_t>(std::max(0, height * scale))};
    }
    Status set_outer_position(PhysicalPosition position) override {
        hidden_at_.reset();  // placed anew: the new place holds
        const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
        gtk_window_move(window_, position.x / scale, position.y / scale);
        return Status();
    }

  private:
    // The page's scripts run before its own: the bridge (with the program's
    // version), the saved dark theme when the window is opaque (from the
    // first paint on; the page's own library then keeps it or changes it),
    // and the look script; and the two message handlers they post to.
    void build_content(bool dark) {
        content_ = webkit_user_content_manager_new();
        std::string bridge = BRIDGE_SCRIPT;
        std::string version;
        append_json_string(version, APP_VERSION);
        const std::string marker = "VERSION_TEXT";
        bridge.replace(bridge.find(marker), marker.size(), version);
        add_script(bridge.c_str());
        if (dark) add_script("document.documentElement.classList.add('dark');");
        g_signal_connect(content_, "script-message-received::plumora",
                         G_CALLBACK(on_script_message), this);
        webkit_user_content_manager_register_script_message_handler(content_, "plumora");
        add_script(LOOK_SCRIPT);
        g_signal_connect(content_, "script-message-received::plumoraLook",
                         G_CALLBACK(on_look_message), this);
        webkit_user_content_manager_register_script_message_handler(content_, "plumoraLook");
    }

    void add_script(const char* source) {
        g_autoptr(WebKitUserScript) script =
            webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
    }

    // With `related`, the view shares that view's web process: both pages
    // are one process. Only the first view can be the one a WebDriver
    // session drives.
    void build_view(WebKitWebContext* context, WebKitWebView* related,
                    [[maybe_unused]] bool driven) {
        if (related) {
            view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                 "user-content-manager", content_, nullptr));
        } else {
#ifdef PLUMORA_AUTOMATION
            view_ = WEBKIT_WEB_VIEW(g_object_new(
                WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_,
                "is-controlled-by-automation", static_cast<gboolean>(driven), nullptr));
#else
            view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content_, nullptr));
#endif
        }
        configure_view_settings(webkit_web_view_get_settings(view_));
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
        g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
        g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
        g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
        g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
        g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    }

    void build_window(const WindowConfig& config) {
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        g_object_ref_sink(window_);
        gtk_window_set_title(window_, config.title.c_str());
        gtk_window_set_default_size(window_, config.width, config.height);
        if (config.min_size) {
            GdkGeometry geometry{};
            geometry.min_width = config.min_size->first;
            geometry.min_height = config.min_size->second;
            gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }
        gtk_window_set_resizable(window_, config.resizable);
        gtk_window_set_decorated(window_, config.decorated);
        gtk_window_set_keep_above(window_, config.always_on_top);
        gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
        gtk_window_set_skip_pager_hint(window_, config.skip_taskbar);
    }

    // A see-through window takes the screen's alpha visual, and follows the
    // compositor as it comes and goes; with rounded corners it is cut to
    // their shape where no compositor draws them.
    void let_the_desktop_show_through(int corner_radius) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(GTK_WIDGET(window_), visual);
        }
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
        update_see_through();
        if (corner_radius > 0) {
            corner_radius_ = corner_radius;
            g_signal_connect(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
        }
        screen_ = screen;
        composited_handler_ = g_signal_connect(screen_, "composited-changed",
                                               G_CALLBACK(on_composited_changed), this);
    }

    // The window and the view open in the page's own colour, so nothing
    // lighter shows before the first paint.
    void paint_the_background(const std::string& colour) {
        const GdkRGBA background = parse_colour(colour);
        webkit_web_view_set_background_color(view_, &background);
        g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
        const std::string rule = "window { background-color: " + colour + "; }";
        gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }

    void put_the_view_in_the_window() {
        // Before the view is added, so that these run ahead of the view's own
        // handlers: a page shown again has its held events before it paints.
        g_signal_connect(window_, "show", G_CALLBACK(on_show), this);
        g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
        g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
        g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    }
    struct HeldEvent {
        std::string event;
        std::string script;
    };

    // What the page's views show is all in these two: each payload replaces
    // the last one whole.
    static bool is_state_event(std::string_view event) {
        return event == "playback" || event == "library";
    }

    bool shown() const {
        if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
        return !gdk || !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    }

    // The page brought up to date with what it missed, in the order it came.
    void catch_up() {
        std::vector<HeldEvent> held;
        held.swap(held_);
        for (const HeldEvent& h : held) run_script(h.script);
    }

    // A see-through page is drawn as the screen can show it. Painted without
    // compositing, WebKit draws a changed area of a translucent page over
    // what it showed there before, so a page turn would leave the last page
    // showing through; composited, the area is cleared first. So with a
    // compositor the page is composited over nothing. Without one nothing
    // on the screen is see-through (the window's alpha is dropped, and the
    // page shows as if over black): the page is painted without compositing
    // over opaque black, which looks the same and needs nothing set up
    // before its first showing, where composited painting on a machine
    // without a GPU set up its drawing for seconds before the first frame
    // and the window showed black meanwhile.
    void update_see_through() {
        const bool composited =
            gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(window_)));
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(view_), composited && !hardware_acceleration_refused()
                                                     ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                     : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        const GdkRGBA ground{0.0, 0.0, 0.0, composited ? 0.0 : 1.0};
        webkit_web_view_set_background_color(view_, &ground);
    }

    // Without a compositor, the page's see-through corners would show black:
    // the window is cut to the panel's rounded shape instead, so that what
    // lies behind shows there. With one, the page's own edge is the shape.
    void update_shape() {
        GtkWidget* widget = GTK_WIDGET(window_);
        if (gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
            if (shaped_at_) gtk_widget_shape_combine_region(widget, nullptr);
            shaped_at_.reset();
            return;
        }
        const std::pair size{gtk_widget_get_allocated_width(widget),
                             gtk_widget_get_allocated_height(widget)};
        if (shaped_at_ == size) return;
        cairo_region_t* region = rounded_region(size.first, size.second, corner_radius_);
        gtk_widget_shape_combine_region(widget, region);
        cairo_region_destroy(region);
        shaped_at_ = size;
    }

    // A rounded rectangle as pixel rows: a row of a corner starts where the
    // circle's edge crosses the middle of the row.
    static cairo_region_t* rounded_region(int width, int height, int radius) {
        radius = std::min({radius, width / 2, height / 2});
        cairo_region_t* region = cairo_region_create();
        const cairo_rectangle_int_t middle{0, radius, width, height - 2 * radius};
        cairo_region_union_rectangle(region, &middle);
        for (int row = 0; row < radius; ++row) {
            const double above = radius - (row + 0.5);
            const int inset = static_cast<int>(std::lround(
                radius - std::sqrt(static_cast<double>(radius) * radius - above * above)));
            const cairo_rectangle_int_t top{inset, row, width - 2 * inset, 1};
            const cairo_rectangle_int_t bottom{inset, height - 1 - row, width - 2 * inset, 1};
            cairo_region_union_rectangle(region, &top);
            cairo_region_union_rectangle(region, &bottom);
        }
        return region;
    }

    static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
        static_cast<GtkWindowHandle*>(data)->update_shape();
    }

    static void on_composited_changed(GdkScreen*, gpointer data) {
        auto* self = static_cast<GtkWindowHandle*>(data);
        self->update_see_through();
        if (self->corner_radius_ > 0) self->update_shape();
    }

    static void on_show(GtkWidget*, gpointer data) {
        static_cast<GtkWindowHandle*>(data)->catch_up();
    }

    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
            !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
            static_cast<GtkWindowHandle*>(data)->catch_up();
        }
        return FALSE;
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data) {
        auto* self = static_cast<GtkWindowHandle*>(data);
        // Requests count only from our own pages, never from a page that got
        // into the view some other way.
        if (!is_own_uri(webkit_web_view_get_uri(self->view_))) return;
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        g_autofree gchar* text = jsc_value_to_string(value);
        self->shell_.handle_page_message(self->label_, text ? text : "");
    }

    static void on_look_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
        auto* self = static_cast<GtkWindowHandle*>(data);
        if (is_own_uri(webkit_web_view_get_uri(self->view_))) read_page_look(result, self->look_);
    }

    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
        auto* self = static_cast<GtkWindowHandle*>(data);
        return answer_script_dialog(self->window_, self->look_, dialog);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!is_own_uri(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) {
        return TRUE;  // no browser menu over the application's page
    }

    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                   guint time, gpointer) {
        if (!is_outside_file_drag(context)) return FALSE;
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        g_signal_stop_emission_by_name(widget, "drag-motion");
        return TRUE;
    }
    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
        if (is_outside_file_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
    }
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 gpointer) {
        if (!is_outside_file_drag(context)) return FALSE;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
        g_signal_stop_emission_by_name(widget, "drag-drop");
        return TRUE;
    }
    static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                      GtkSelectionData* selection, guint, guint time,
                                      gpointer data) {
        if (!is_outside_file_drag(context)) return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        auto* self = static_cast<GtkWindowHandle*>(data);
        FilesDropped dropped;
        g_auto(GStrv) uris = gtk_selection_data_get_uris(selection);
        for (gchar** u = uris; u && *u; ++u) {
            g_autofree gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
            if (path) dropped.paths.emplace_back(path);
        }
        gtk_drag_finish(context, !dropped.paths.empty(), FALSE, time);
        if (!dropped.paths.empty()) self->shell_.handle_window_event(self->label_, dropped);
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWindowHandle*>(data);
        self->shell_.handle_window_event(self->label_, CloseRequested{});
        return TRUE;  // the windows live as long as the program
    }
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWindowHandle*>(data);
        self->shell_.handle_window_event(self->label_, FocusChanged{true});
        return FALSE;
    }
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkWindowHandle*>(data);
        self->shell_.handle_window_event(self->label_, FocusChanged{false});
        return FALSE;
    }

    GtkShell& shell_;
    std::string label_;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWindow* window_ = nullptr;
    std::optional<std::pair<int, int>> hidden_at_;  // where hide() found it
    PageLook look_;
    std::vector<HeldEvent> held_;  // for the page while nobody sees it
    int corner_radius_ = 0;
    GdkScreen* screen_ = nullptr;
    gulong composited_handler_ = 0;
    std::optional<std::pair<int, int>> shaped_at_;  // the size the window is cut to
};

struct GtkShell::Impl {
    WebKitWebContext* context = nullptr;
    std::vector<std::shared_ptr<GtkWindowHandle>> windows;  // in build order
    CommandHandler commands;
    WindowEventHandler window_events;
    Tray tray;
    GdkPixbuf* icon = nullptr;
    bool automation = false;

    GtkWindowHandle* find(std::string_view label) const {
        for (const auto& w : windows) {
            if (w->label() == label) return w.get();
        }
        return nullptr;
    }
};

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {
    // Ephemeral: the page keeps nothing of its own on disk; everything the
    // user sets lives in library.json.
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new_ephemeral();
    // The page is small and stays open all day: the web process gives its
    // caches back early instead of growing towards a fifth of the machine.
    g_autoptr(WebKitMemoryPressureSettings) pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, 200);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
    impl_->context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", pressure, nullptr));
    // One local page and nothing to browse: no memory cache for pages or
    // resources is worth keeping.
    webkit_web_context_set_cache_model(impl_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    serve_pages(impl_->context);
}

GtkShell::~GtkShell() {
    impl_->windows.clear();
    if (impl_->icon) g_object_unref(impl_->icon);
    g_object_unref(impl_->context);
}

#ifdef PLUMORA_AUTOMATION
void GtkShell::allow_automation() {
    impl_->automation = true;
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(
        impl_->context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
            g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
            webkit_application_info_set_name(info, std::string(PROGRAM_NAME).c_str());
            webkit_application_info_set_version(info, APP_VERSION_MAJOR, APP_VERSION_MINOR,
                                                APP_VERSION_PATCH);
            webkit_automation_session_set_application_info(session, info);
            // Every browsing context the driver asks for is the
            // main window's page: the program has no other.
            g_signal_connect(
                session, "create-web-view",
                G_CALLBACK(+[](WebKitAutomationSession*, gpointer impl) -> WebKitWebView* {
                    GtkWindowHandle* main = static_cast<Impl*>(impl)->find("main");
                    return main ? main->view() : nullptr;
                }),
                data);
        }),
        impl_.get());
}
#endif

void GtkShell::set_command_handler(CommandHandler handler) { impl_->commands = std::move(handler); }
void GtkShell::set_window_event_handler(WindowEventHandler handler) {
    impl_->window_events = std::move(handler);
}

Status GtkShell::set_default_icon() {
    const PageEntry* entry = find_page("/pm-wave-icon.svg");
    std::optional<std::string> svg = entry ? unpack_page(*entry) : std::nullopt;
    if (!svg) return Failure{"the program's icon is missing from the page table"};
    GError* error = nullptr;
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("svg", &error);
    if (!loader) return Failure{error_text(error, "no SVG image loader")};
    g_signal_connect(loader, "size-prepared",
                     G_CALLBACK(+[](GdkPixbufLoader* l, gint, gint, gpointer) {
                         gdk_pixbuf_loader_set_size(l, 256, 256);
                     }),
                     nullptr);
    const bool written = gdk_pixbuf_loader_write(
        loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), &error);
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    if (!written || !closed)
        return Failure{error_text(error, "the program's icon could not be read")};
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pixbuf) return Failure{"the program's icon could not be read"};
    impl_->icon = GDK_PIXBUF(g_object_ref(pixbuf));
    gtk_window_set_default_icon(impl_->icon);
    return Status();
}

Status GtkShell::build_tray(TrayHandler handler) {
    const PageEntry* entry = find_page("/pm-wave-icon.svg");
    std::optional<std::string> svg = entry ? unpack_page(*entry) : std::nullopt;
    return impl_->tray.build(std::move(handler), svg.value_or(std::string()));
}

Status GtkShell::build_window(const WindowConfig& config) {
    if (impl_->find(config.label))
        return Failure{"a window labelled " + config.label + " already exists"};
    const bool driven = impl_->automation && config.label == "main";
    // Every window after the first shares its web process.
    WebKitWebView* related = impl_->windows.empty() ? nullptr : impl_->windows.front()->view();
    impl_->windows.push_back(
        std::make_shared<GtkWindowHandle>(*this, impl_->context, related, config, driven));
    return Status();
}

Status GtkShell::set_taskbar_identity(std::string_view label) {
    GtkWindowHandle* w = impl_->find(label);
    if (!w) return Failure{"no window labelled " + std::string(label)};
    if (!impl_->icon) return Failure{"the program's icon is not loaded"};
    gtk_window_set_icon(w->gtk_window(), impl_->icon);
    return Status();
}

void GtkShell::run() { gtk_main(); }

void GtkShell::emit_now(const std::string* label, const std::string& script) {
    for (const auto& w : impl_->windows) {
        if (!label || w->label() == *label) w->run_script(script);
    }
}

void GtkShell::emit_event(const std::string* label, const std::string& event,
                          const std::string& script) {
    for (const auto& w : impl_->windows) {
        if (!label || w->label() == *label) w->deliver(event, script);
    }
}

static std::string event_script(std::string_view event, std::string_view payload_json) {
    std::string script = "window.__plumoraHost&&window.__plumoraHost.emit(";
    append_json_string(script, event);
    script += ',';
    append_json_string(script, payload_json);
    script += ");";
    return script;
}

Status GtkShell::emit_all(std::string_view event, std::string_view payload_json) {
    post_to_main([this, name = std::string(event), script = event_script(event, payload_json)] {
        emit_event(nullptr, name, script);
    });
    return Status();
}

Status GtkShell::emit_to(std::string_view label, std::string_view event,
                         std::string_view payload_json) {
    post_to_main([this, to = std::string(label), name = std::string(event),
                  script = event_script(event, payload_json)] { emit_event(&to, name, script); });
    return Status();
}

std::shared_ptr<ShellWindow> GtkShell::window(std::string_view label) {
    for (const auto& w : impl_->windows) {
        if (w->label() == label) return w;
    }
    return nullptr;
}

Result<std::vector<Monitor>> GtkShell::available_monitors() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return Result<std::vector<Monitor>>::failure("no display");
    std::vector<Monitor> out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_info(m));
    }
    return out;
}

Result<std::optional<Monitor>> GtkShell::monitor_from_point(double x, double y) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return Result<std::optional<Monitor>>::failure("no display");
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        if (!m) continue;
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        const double s = std::max(1, gdk_monitor_get_scale_factor(m));
        if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s) {
            return std::optional<Monitor>(monitor_info(m));
        }
    }
    return std::optional<Monitor>();
}

Result<std::optional<Monitor>> GtkShell::primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return Result<std::optional<Monitor>>::failure("no display");
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_info(m));
}

Result<CursorPosition> GtkShell::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Result<CursorPosition>::failure("no pointer device");
    double x = 0;
    double y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    GdkMonitor* m =
        gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
    const double s = m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1.0;
    return CursorPosition{x * s, y * s};
}

void GtkShell::pick_files(FilePickerOptions options, std::function<void(FilePick)> done) {
    post_to_main([this, options = std::move(options), done = std::move(done)]() mutable {
        GtkWindowHandle* main = impl_->find("main");
        open_file_picker(main ? main->gtk_window() : nullptr, options, std::move(done));
    });
}

void GtkShell::post(std::function<void()> task) { post_to_main(std::move(task)); }

void GtkShell::set_at_exit(std::function<void()> last) { at_exit_ = std::move(last); }

void GtkShell::exit(int code) {
    if (at_exit_) at_exit_();
    std::fflush(nullptr);
    std::_Exit(code);
}

void GtkShell::handle_page_message(const std::string& label, const std::string& text) {
    // A reply may come from a task's thread; the page hears it on the main loop.
    handle_request(text, label, impl_->commands, [this, label](std::string reply) {
        std::string script = "window.__plumoraHost&&window.__plumoraHost.reply(";
        append_json_string(script, reply);
        script += ");";
        post_to_main([this, label, script = std::move(script)] { emit_now(&label, script); });
    });
}

bool GtkShell::handle_window_event(const std::string& label, const WindowEvent& event) {
    return impl_->window_events ? impl_->window_events(label, event) : false;
}

}  // namespace plumora::gtk
