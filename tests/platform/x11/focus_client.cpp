// A second X client for the hotkey tests: it maps a window, takes the input
// focus, marks itself as the active window with its own process id, and prints
// "ready <window>" and then "key <unshifted keysym>" for every key it receives.
// It ends when its standard input closes.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Gives 0 when the server sends no reply; xcb replies are malloc'd, so the caller never owns one
// and it is freed here.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

}  // namespace

int main() {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    const xcb_setup_t* setup = xcb_get_setup(c);
    // The keyboard mapping has one row per keycode from min to max; with keycodes 8 to 255 that is
    // 248 rows.
    int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    auto* mapping = xcb_get_keyboard_mapping_reply(
        c,
        xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(first), static_cast<uint8_t>(count)),
        nullptr);
    if (!mapping) return 1;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    // Each row holds per_key keysyms; column 0 is the unshifted one that is printed below.
    int per_key = mapping->keysyms_per_keycode;

    xcb_window_t window = xcb_generate_id(c);
    // STRUCTURE_NOTIFY is what delivers the MapNotify the loop below waits for.
    uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      &events);
    uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, window);
    xcb_flush(c);
    // Focus may only go to a viewable window, so setting it before MapNotify would fail.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        // Masking with 0x7F drops the bit that marks events sent by another client.
        bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
        std::free(event);
        if (mapped) break;
    }
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, intern(c, "_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &window);
    // This round trip makes the server handle the focus and property requests before "ready" tells
    // the test to send keys.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::printf("ready %u\n", window);
    std::fflush(stdout);

    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        // Events xcb has already read are drained first, since poll on the socket would not show
        // them.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
                auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
                int row = key->detail - first;
                // With first 8, keycode 38 gives row 30, read at syms[30 * per_key]; a keycode
                // outside the mapping prints 0.
                std::printf("key 0x%x\n", row >= 0 && row < count ? syms[row * per_key] : 0);
                std::fflush(stdout);
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) return 1;
        if (poll(fds, 2, -1) < 0) return 1;
        if (fds[1].revents) {
            char buffer[64];
            // Input bytes are discarded; only end of file or an error ends the client.
            if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
        }
    }
    std::free(mapping);
    xcb_disconnect(c);
    return 0;
}
