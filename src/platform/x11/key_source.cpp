#include "platform/x11/key_source.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/key_source_internal.hpp"
#include "shortcut/key_state.hpp"
#include "shortcut/key_table.hpp"

namespace plumora::x11 {

std::uint32_t virtual_key_for_key(std::span<const std::uint32_t> keysyms) {
    auto code_of = [](std::uint32_t sym) {
        const Key* key = key_of_keysym(sym);
        return key ? key->code : 0;
    };
    for (std::uint32_t sym : keysyms) {
        const std::uint32_t vk = code_of(sym);
        if ((vk >= 0x60 && vk <= 0x69) || vk == 0x6E) return vk;  // Numpad0 to 9, NumpadDecimal
    }
    for (std::uint32_t sym : keysyms)
        if (std::uint32_t vk = code_of(sym)) return vk;
    return 0;
}

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(
        c, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Every request's error comes back to the caller here (checked cookies and
// replies), so no process-wide error handler is involved: a focused window
// that vanishes between two queries just reads as "no process".
class XcbKeySource final : public KeySource {
  public:
    XcbKeySource(xcb_connection_t* c, xcb_window_t root, std::uint8_t xi_opcode)
        : c_(c), root_(root), xi_opcode_(xi_opcode) {
        active_window_ = intern(c_, "_NET_ACTIVE_WINDOW");
        wm_pid_ = intern(c_, "_NET_WM_PID");
        load_keymap();
    }
    ~XcbKeySource() override {
        std::free(pending_);
        xcb_disconnect(c_);
    }

    // The raw events end a wait at once; so does this, from any thread.
    std::function<void()> waker() override {
        if (!wake_ || *wake_ < 0) return {};
        return [wake = wake_] {
            const std::uint64_t one = 1;
            (void)!::write(*wake, &one, sizeof one);
        };
    }
    std::chrono::milliseconds idle_wait() const override {
        return xi_opcode_ == 0 ? std::chrono::milliseconds{5} : query_every();
    }

    void deliver(KeyState& state) override {
        if (pending_) {
            handle(pending_, state);
            std::free(std::exchange(pending_, nullptr));
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            handle(event, state);
            std::free(event);
        }
    }

    // The raw events keep `held_` current; the server is asked only now and
    // then, to catch what they missed (a grab, a lost event). Asking on every
    // turn of the hotkey loop was 200 round trips a second to the X server,
    // most of what the program cost at rest.
    KeySet poll() override {
        const auto now = std::chrono::steady_clock::now();
        if (xi_opcode_ != 0 && now - last_query_ < query_every()) return held_;
        last_query_ = now;
        Reply<xcb_query_keymap_reply_t> reply(
            xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr));
        if (!reply) return held_;
        held_.reset();
        for (unsigned keycode = 8; keycode < 256; ++keycode)
            if (reply->keys[keycode >> 3] >> (keycode & 7) & 1)
                if (std::uint32_t vk = virtual_keys_[keycode]) held_.set(vk);
        return held_;
    }

    std::uint32_t focused_pid() override {
        if (active_window_ == XCB_ATOM_NONE || wm_pid_ == XCB_ATOM_NONE) return 0;
        auto window = read_cardinal(root_, active_window_, XCB_ATOM_WINDOW);
        if (!window || *window == XCB_WINDOW_NONE) return 0;
        return read_cardinal(*window, wm_pid_, XCB_ATOM_CARDINAL).value_or(0);
    }

    void wait(std::chrono::milliseconds timeout) override {
        if (xcb_connection_has_error(c_)) {
            std::this_thread::sleep_for(timeout);
            return;
        }
        xcb_flush(c_);
        // Events already read off the socket (during a reply) would not wake poll().
        if (!pending_) pending_ = xcb_poll_for_queued_event(c_);
        if (pending_) return;
        pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {*wake_, POLLIN, 0}};
        if (::poll(fds, *wake_ >= 0 ? 2 : 1, static_cast<int>(timeout.count())) > 0 &&
            (fds[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            (void)!::read(*wake_, &count, sizeof count);
        }
    }

  private:
    void handle(xcb_generic_event_t* event, KeyState& state) {
        std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_GE_GENERIC) {
            auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(event);
            if (ge->extension != xi_opcode_) return;
            if (ge->event_type != XCB_INPUT_RAW_KEY_PRESS &&
                ge->event_type != XCB_INPUT_RAW_KEY_RELEASE)
                return;
            auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(event);
            if (raw->detail < virtual_keys_.size()) {
                const std::uint32_t vk = virtual_keys_[raw->detail];
                const bool down = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
                if (vk != 0 && vk < held_.size()) held_.set(vk, down);
                on_key(state, vk, down);
            }
        } else if (type == XCB_MAPPING_NOTIFY) {
            auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
            if (mapping->request == XCB_MAPPING_KEYBOARD) load_keymap();
        }
    }

    void load_keymap() {
        virtual_keys_.fill(0);
        const xcb_setup_t* setup = xcb_get_setup(c_);
        xcb_keycode_t first = setup->min_keycode;
        int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, first, static_cast<std::uint8_t>(count)), nullptr));
        if (!reply || reply->keysyms_per_keycode == 0) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        int per_key = reply->keysyms_per_keycode;
        int rows = xcb_get_keyboard_mapping_keysyms_length(reply.get()) / per_key;
        for (int i = 0; i < rows && first + i < 256; ++i)
            virtual_keys_[first + i] = virtual_key_for_key(std::span<const std::uint32_t>(
                syms + i * per_key, static_cast<std::size_t>(per_key)));
    }

    std::optional<std::uint32_t> read_cardinal(xcb_window_t window, xcb_atom_t property,
                                               xcb_atom_t type) {
        xcb_generic_error_t* error = nullptr;
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, window, property, type, 0, 1), &error));
        std::free(error);
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
            return std::nullopt;
        return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    std::uint8_t xi_opcode_;
    xcb_atom_t active_window_ = XCB_ATOM_NONE;
    xcb_atom_t wm_pid_ = XCB_ATOM_NONE;
    std::array<std::uint32_t, 256> virtual_keys_{};  // X key code to virtual key
    xcb_generic_event_t* pending_ = nullptr;
    // With raw events, how often a poll asks the server, and the longest the
    // loop waits when nothing happens: often while a key is held, so that a
    // lost release is caught soon; seldom while none is, when a lost release
    // cannot be the matter and a press found late would only fire late.
    std::chrono::milliseconds query_every() const {
        return held_.any() ? std::chrono::milliseconds{100} : std::chrono::milliseconds{1000};
    }
    std::chrono::steady_clock::time_point last_query_{};
    KeySet held_;
    // The waker's eventfd, closed when the last of the source and its wakers
    // goes (a waker may outlive the source in the update channel).
    std::shared_ptr<int> wake_{new int(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), [](int* fd) {
                                   if (*fd >= 0) ::close(*fd);
                                   delete fd;
                               }};
};

}  // namespace

std::unique_ptr<KeySource> open_key_source(const char* display_name) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(display_name, &screen_number);
    auto fail = [&]() -> std::unique_ptr<KeySource> {
        xcb_disconnect(c);
        return nullptr;
    };
    if (xcb_connection_has_error(c)) return fail();

    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
    if (!xi || !xi->present) return fail();
    Reply<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2) return fail();

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return fail();
    xcb_window_t root = screens.data->root;

    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 1, &mask.head));
    if (error) {
        std::free(error);
        return fail();
    }
    return std::make_unique<XcbKeySource>(c, root, xi->major_opcode);
}

}  // namespace plumora::x11
