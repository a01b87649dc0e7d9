/*
 * Wraps the X11 key source in a PortalKeySource that binds the global hotkeys through the
 * desktop's GlobalShortcuts portal on a private session-bus connection. Setup is a chain of
 * asynchronous steps: read the portal's version, register the app id, CreateSession, then
 * BindShortcuts once bind() has supplied a map. Each request's answer arrives as a Response
 * signal, which is matched by request path through pending_. phase_ records how far the chain has
 * come, and bind() chooses its action from it. Replies and signals are only dispatched when
 * deliver() drains the private context, so every member is touched on the hotkey thread alone.
 */
#include "platform/portal/key_source.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/portal/trigger.hpp"

namespace plumora::portal {

namespace {

constexpr const char* DESKTOP = "org.freedesktop.portal.Desktop";
constexpr const char* DESKTOP_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts";
// A portal that is not running yet is started by the bus on the first call.
constexpr int CALL_TIMEOUT_MS = 25000;

// Lets a unique_ptr own one GVariant reference, so the early returns in lookup_text and
// on_activated release it.
struct VariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// A string member of a{sv} results, typed "s" or "o" (portals differ).
std::string lookup_text(GVariant* results, const char* key) {
    // With no expected type, the lookup returns the value whatever its type. A missing key or any
    // type other than string or object path yields an empty string, which on_session treats as
    // failure.
    Variant value(g_variant_lookup_value(results, key, nullptr));
    if (!value) return {};
    if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) &&
        !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
        return {};
    return g_variant_get_string(value.get(), nullptr);
}

// The token becomes the last segment of the request object path, which request() has already
// subscribed to. The floating result is consumed by the "@a{sv}" slot of g_variant_new.
GVariant* token_options(const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    return g_variant_builder_end(&options);
}

// One binding as the portal is asked to bind it.
struct Shortcut {
    std::string id;
    Chord chord;
    std::string description;
    // Empty when the key table has no row for the key; bind_now then sends no preferred_trigger.
    std::optional<std::string> trigger;
};

class PortalKeySource final : public KeySource {
  public:
    PortalKeySource(std::unique_ptr<KeySource> x11, std::string app_id, Notice notice)
        : x11_(std::move(x11)),
          app_id_(std::move(app_id)),
          notice_(std::move(notice)),
          context_(g_main_context_new()),
          cancel_(g_cancellable_new()) {
        // Replies and signals of this connection reach the hotkey thread only,
        // dispatched in deliver().
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address) {
            bus_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        g_clear_error(&error);
        // With no bus the source fails at once; bus_ stays null, so the destructor skips all bus
        // cleanup and x11_ serves every key.
        if (!bus_) {
            fail();
            return;
        }
        // A unique name such as ":1.42" loses its colon and has its dots replaced, giving "1_42".
        // The request paths are then "/org/freedesktop/portal/desktop/request/1_42/<token>".
        std::string sender = g_dbus_connection_get_unique_name(bus_) + 1;
        std::replace(sender.begin(), sender.end(), '.', '_');
        request_prefix_ = std::string(DESKTOP_PATH) + "/request/" + sender + "/";
        // Subscribed before any session exists; on_activated drops signals that are not for
        // session_.
        activated_ = g_dbus_connection_signal_subscribe(
            bus_, DESKTOP, SHORTCUTS, "Activated", DESKTOP_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &PortalKeySource::on_activated, this, nullptr);
        // The version value is discarded: a reply only shows that the portal answers. An error
        // fails the portal.
        g_dbus_connection_call(bus_, DESKTOP, DESKTOP_PATH, "org.freedesktop.DBus.Properties",
                               "Get", g_variant_new("(ss)", SHORTCUTS, "version"),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                               cancel_, &PortalKeySource::on_version, this);
    }

    // Setting Failed first makes on_response and fail() do nothing. Cancelling turns the
    // outstanding calls into CANCELLED replies, which return without touching the object.
    ~PortalKeySource() override {
        // Whatever still arrives below changes nothing and tells no one.
        phase_ = Phase::Failed;
        g_cancellable_cancel(cancel_);
        if (bus_) {
            close_session();
            for (auto& [path, pending] : pending_)
                g_dbus_connection_signal_unsubscribe(bus_, pending.subscription);
            if (activated_) g_dbus_connection_signal_unsubscribe(bus_, activated_);
            // Flushing sends the Close of close_session before the connection is shut.
            g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            // Runs the callbacks already queued for this object while it still exists.
            while (g_main_context_iteration(context_, FALSE)) {
            }
            g_object_unref(bus_);
        }
        g_object_unref(cancel_);
        // Must pair with the push in the constructor on the same thread.
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    void deliver(KeyState& state) override {
        // delivering_ is set only during this drain; Activated signals dispatched by the
        // destructor's drain find it null and are dropped.
        delivering_ = &state;
        while (g_main_context_iteration(context_, FALSE)) {
        }
        delivering_ = nullptr;
        if (!x11_) return;
        if (bound_.empty()) {
            x11_->deliver(state);
            return;
        }
        // Only chord_queue passes from x11_keys_ to state; whatever else X11 writes into x11_keys_
        // stays there.
        x11_->deliver(x11_keys_);
        for (const Chord& chord : x11_keys_.chord_queue)
            if (!bound_.contains(chord)) state.chord_queue.push_back(chord);
        x11_keys_.chord_queue.clear();
    }

    KeySet poll() override {
        // While the portal holds bindings, polling would fire them a second time.
        return x11_ && bound_.empty() ? x11_->poll() : KeySet{};
    }

    // 0 when there is no X11 source.
    std::uint32_t focused_pid() override { return x11_ ? x11_->focused_pid() : 0; }

    void wait(std::chrono::milliseconds timeout) override {
        // Without X11 this only sleeps; portal traffic is handled at the next deliver().
        if (x11_)
            x11_->wait(timeout);
        else
            std::this_thread::sleep_for(timeout);
    }

    void bind(const HotkeyMap& map, const HotkeyDescriptions& descriptions) override {
        wanted_.clear();
        for (const auto& [chord, entry] : map) {
            // Only global entries reach the portal. The chord's formatted text is the id, and it
            // also serves as the description when none is given.
            if (!entry.global) continue;
            auto described = descriptions.find(chord);
            wanted_.push_back(
                Shortcut{format_chord(chord), chord,
                         described == descriptions.end() ? format_chord(chord) : described->second,
                         shortcut_trigger(chord)});
        }
        // Sorting by id gives the same map the same order on every call.
        std::sort(wanted_.begin(), wanted_.end(),
                  [](const Shortcut& a, const Shortcut& b) { return a.id < b.id; });
        have_map_ = true;
        switch (phase_) {
            // on_session binds once have_map_ is set; in Failed nothing is ever bound.
            case Phase::Starting:
            case Phase::Creating:
            case Phase::Failed:
                break;  // bound once the session is there, or never
            case Phase::Ready:
                bind_now();
                break;
            case Phase::Binding:
                // The map changed mid-binding; on_bound opens a new session for it.
                rebind_ = true;
                break;
            case Phase::Bound:
                // Version 1 of the portal binds a session's shortcuts once.
                close_session();
                create_session();
                break;
        }
    }

  private:
    // The usual path is Starting, Creating, Ready, Binding, Bound; a later map sends Bound back to
    // Creating. fail() sets Failed.
    enum class Phase { Starting, Creating, Ready, Binding, Bound, Failed };
    using OnResponse = void (PortalKeySource::*)(std::uint32_t code, GVariant* results);

    // The Response subscription to drop once the answer comes, and the member to call with its
    // code and results.
    struct Pending {
        guint subscription = 0;
        OnResponse handler = nullptr;
    };

    // The early return means notice_ is told at most once.
    void fail() {
        if (phase_ == Phase::Failed) return;
        phase_ = Phase::Failed;
        close_session();
        if (notice_) notice_(NO_PORTAL_NOTICE);
    }

    void close_session() {
        // Clearing the bound chords first lets X11 chords through unfiltered at once, even when
        // there is no session to close.
        bound_.clear();
        bound_ids_.clear();
        if (session_.empty() || !bus_) return;
        // Sent without a callback, cancellable or timeout check; any answer is ignored.
        g_dbus_connection_call(bus_, DESKTOP, session_.c_str(), "org.freedesktop.portal.Session",
                               "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
        session_.clear();
    }

    // Tokens are unique per object: the first is "plumora1", the next "plumora2".
    std::string next_token() { return "plumora" + std::to_string(++tokens_); }

    // Calls a portal method whose answer comes as the Response signal of its
    // request object; the subscription is made first, so that no answer is
    // missed. A call that fails outright fails the portal.
    void request(const char* method, GVariant* parameters, const std::string& token,
                 OnResponse handler) {
        // The path is predicted from prefix and token, so the subscription exists before the call
        // is made.
        std::string path = request_prefix_ + token;
        Pending pending;
        pending.handler = handler;
        pending.subscription = g_dbus_connection_signal_subscribe(
            bus_, DESKTOP, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &PortalKeySource::on_response, this, nullptr);
        pending_[path] = pending;
        // on_requested only reacts to the call failing; the returned handle is ignored.
        g_dbus_connection_call(bus_, DESKTOP, DESKTOP_PATH, SHORTCUTS, method, parameters,
                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                               cancel_, &PortalKeySource::on_requested, this);
    }

    void create_session() {
        phase_ = Phase::Creating;
        // The request and the session each take a token, e.g. "plumora3" for the request and
        // "plumora4" for the session.
        std::string token = next_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(next_token().c_str()));
        request("CreateSession", g_variant_new("(a{sv})", &options), token,
                &PortalKeySource::on_session);
    }

    void bind_now() {
        // An empty map sends no request; bound_ stays empty, so X11 delivers every chord.
        if (wanted_.empty()) {
            phase_ = Phase::Bound;
            return;
        }
        phase_ = Phase::Binding;
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        for (const Shortcut& shortcut : wanted_) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "description",
                                  g_variant_new_string(shortcut.description.c_str()));
            if (shortcut.trigger)
                g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                      g_variant_new_string(shortcut.trigger->c_str()));
            g_variant_builder_add(&shortcuts, "(sa{sv})", shortcut.id.c_str(), &properties);
        }
        // A snapshot of what is sent, since bind() may replace wanted_ before the answer arrives.
        binding_ = wanted_;
        std::string token = next_token();
        request("BindShortcuts",
                g_variant_new("(oa(sa{sv})s@a{sv})", session_.c_str(), &shortcuts, "",
                              token_options(token)),
                token, &PortalKeySource::on_bound);
    }

    void on_session(std::uint32_t code, GVariant* results) {
        // A nonzero code, or a handle that is missing or not an object path, fails the portal.
        std::string session = code == 0 ? lookup_text(results, "session_handle") : std::string();
        if (session.empty() || !g_variant_is_object_path(session.c_str())) {
            fail();
            return;
        }
        session_ = std::move(session);
        phase_ = Phase::Ready;
        // The new session binds the current wanted_, so a pending rebind is already served.
        rebind_ = false;
        if (have_map_) bind_now();
    }

    void on_bound(std::uint32_t code, GVariant* results) {
        (void)results;
        if (code != 0) {
            fail();
            return;
        }
        phase_ = Phase::Bound;
        // The answer is for an outdated map: nothing from binding_ is recorded, and a fresh
        // session binds wanted_.
        if (rebind_) {
            rebind_ = false;
            close_session();
            create_session();
            return;
        }
        // bound_ filters X11 chords in deliver(); bound_ids_ maps Activated ids back to chords.
        for (const Shortcut& shortcut : binding_) {
            bound_.insert(shortcut.chord);
            bound_ids_.emplace(shortcut.id, shortcut.chord);
        }
    }

    static void on_version(GObject* source, GAsyncResult* result, gpointer self_pointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        // self is read only after this check, because cancellation comes from the destructor.
        if (cancelled) return;
        auto* self = static_cast<PortalKeySource*>(self_pointer);
        if (!reply) {
            self->fail();
            return;
        }
        g_variant_unref(reply);
        // Newer portals want an unsandboxed program's id before its first
        // session; older ones lack the registry, and that answer is no failure.
        g_dbus_connection_call(
            self->bus_, DESKTOP, DESKTOP_PATH, "org.freedesktop.host.portal.Registry", "Register",
            g_variant_new("(s@a{sv})", self->app_id_.c_str(),
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, self->cancel_,
            &PortalKeySource::on_registered, self);
    }

    // Success and error both go on to CreateSession; only cancellation stops the chain.
    static void on_registered(GObject* source, GAsyncResult* result, gpointer self_pointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        if (reply) g_variant_unref(reply);
        if (cancelled) return;
        static_cast<PortalKeySource*>(self_pointer)->create_session();
    }

    static void on_requested(GObject* source, GAsyncResult* result, gpointer self_pointer) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        if (reply) {
            g_variant_unref(reply);
            return;
        }
        // A failed call means no Response will come, so the portal is failed unless it was
        // cancelled.
        if (!cancelled) static_cast<PortalKeySource*>(self_pointer)->fail();
    }

    static void on_response(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                            const gchar*, GVariant* parameters, gpointer self_pointer) {
        auto* self = static_cast<PortalKeySource*>(self_pointer);
        auto it = self->pending_.find(path);
        // Unknown paths, a Failed source and unexpected signatures are ignored; the subscription
        // stays.
        if (self->phase_ == Phase::Failed || it == self->pending_.end() ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
            return;
        // Copied and erased before the handler runs, because the handler may start new requests
        // that insert into pending_.
        Pending pending = it->second;
        self->pending_.erase(it);
        g_dbus_connection_signal_unsubscribe(self->bus_, pending.subscription);
        std::uint32_t code = 0;
        GVariant* results = nullptr;
        // "@a{sv}" yields a new reference, released after the handler.
        g_variant_get(parameters, "(u@a{sv})", &code, &results);
        (self->*pending.handler)(code, results);
        g_variant_unref(results);
    }

    // Activated reaches every client of some portals: only this session's
    // shortcuts count.
    static void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer self_pointer) {
        auto* self = static_cast<PortalKeySource*>(self_pointer);
        // Only the first two children, session and shortcut id, are read; the session is accepted
        // as object path or string.
        if (!self->delivering_ || self->session_.empty() || g_variant_n_children(parameters) < 2)
            return;
        Variant session(g_variant_get_child_value(parameters, 0));
        Variant id(g_variant_get_child_value(parameters, 1));
        if (!g_variant_is_of_type(id.get(), G_VARIANT_TYPE_STRING) ||
            (!g_variant_is_of_type(session.get(), G_VARIANT_TYPE_OBJECT_PATH) &&
             !g_variant_is_of_type(session.get(), G_VARIANT_TYPE_STRING)))
            return;
        if (self->session_ != g_variant_get_string(session.get(), nullptr)) return;
        auto it = self->bound_ids_.find(g_variant_get_string(id.get(), nullptr));
        // Ids not yet recorded by on_bound, or from an outdated binding, are ignored.
        if (it != self->bound_ids_.end()) self->delivering_->chord_queue.push_back(it->second);
    }

    std::unique_ptr<KeySource> x11_;
    std::string app_id_;
    Notice notice_;
    GMainContext* context_;
    GCancellable* cancel_;
    // A connection of its own rather than the shared bus, so closing it affects nothing else.
    GDBusConnection* bus_ = nullptr;
    guint activated_ = 0;
    std::string request_prefix_;
    std::unordered_map<std::string, Pending> pending_;  // by request path
    unsigned tokens_ = 0;
    Phase phase_ = Phase::Starting;
    std::string session_;
    bool have_map_ = false;
    bool rebind_ = false;  // the map changed while a binding was in flight
    // wanted_ is the latest map from bind(); binding_ is the map sent in the current
    // BindShortcuts.
    std::vector<Shortcut> wanted_;
    std::vector<Shortcut> binding_;
    // Empty whenever no binding is in force, which sends every X11 chord through.
    std::unordered_set<Chord, ChordHash> bound_;
    std::unordered_map<std::string, Chord> bound_ids_;
    KeyState x11_keys_;  // the X11 keys while the portal holds bindings
    KeyState* delivering_ = nullptr;
};

}  // namespace

// Always returns a source, even when no bus can be reached; failure shows only through notice.
std::unique_ptr<KeySource> open_key_source(std::unique_ptr<KeySource> x11, std::string app_id,
                                           Notice notice) {
    return std::make_unique<PortalKeySource>(std::move(x11), std::move(app_id), std::move(notice));
}

}  // namespace plumora::portal
