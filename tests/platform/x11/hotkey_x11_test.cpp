// The hotkey thread against a real X server (the test display), with a second
// X client holding the focus and xdotool typing through XTEST.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/records.hpp"
#include "platform/x11/key_source.hpp"
#include "shortcut/hotkey_map.hpp"
#include "shortcut/hotkey_thread.hpp"
#include "support/eventually.hpp"
#include "support/status_text.hpp"

extern char** environ;

namespace plumora {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

using testing::eventually;

void xdotool(const std::string& args) {
    std::string command = "xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The focus client: a child process with its own X connection.
class FocusClient {
  public:
    FocusClient() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char path[] = PLUMORA_FOCUS_CLIENT;
        char* argv[] = {path, nullptr};
        if (posix_spawn(&pid_, path, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        output_ = fdopen(out[0], "r");
        reader_ = std::thread([this] {
            char line[256];
            while (output_ && std::fgets(line, sizeof line, output_)) {
                std::string text(line);
                if (!text.empty() && text.back() == '\n') text.pop_back();
                std::lock_guard lock(mutex_);
                lines_.push_back(text);
            }
        });
    }
    ~FocusClient() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (reader_.joinable()) reader_.join();
        if (output_) std::fclose(output_);
    }
    pid_t pid() const { return pid_; }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::uint32_t window() {
        auto l = lines();
        return l.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(l.front().substr(6)));
    }
    std::size_t count(const std::string& line) {
        auto l = lines();
        return static_cast<std::size_t>(std::count(l.begin(), l.end(), line));
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* output_ = nullptr;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A window of this process, standing in for the main window.
class OwnWindow {
  public:
    OwnWindow() {
        c_ = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = screen->root;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        std::uint32_t pid = static_cast<std::uint32_t>(getpid());
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        sync();
    }
    ~OwnWindow() { xcb_disconnect(c_); }
    // Marks `window` active the way a window manager would.
    void activate(std::uint32_t window) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &window);
        sync();
    }
    std::uint32_t id() const { return window_; }

  private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        xcb_atom_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    }
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
};

struct Recorder {
    std::mutex mutex;
    Log log;
    void add(std::string s) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(s));
    }
    Log get() {
        std::lock_guard lock(mutex);
        return log;
    }
    void clear() {
        std::lock_guard lock(mutex);
        log.clear();
    }
};

Sound sound(std::string id, std::string hotkey, bool global) {
    Sound s;
    s.id = std::move(id);
    s.hotkey = std::move(hotkey);
    s.hotkey_enabled = global;
    return s;
}

class HotkeyX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) {
            if (std::getenv("CI")) FAIL() << "DISPLAY is not set: the test display did not start";
            GTEST_SKIP() << "no DISPLAY";
        }
        client_ = std::make_unique<FocusClient>();
        ASSERT_GT(client_->pid(), 0);
        ASSERT_TRUE(eventually([&] { return client_->window() != 0; })) << "focus client not ready";

        auto recorder = recorder_;
        auto opened = opened_;
        HotkeyActions actions{
            [recorder](const std::string& id) { recorder->add("play " + id); },
            [recorder] { recorder->add("overlay"); },
            [recorder](std::string_view event, std::string payload) {
                recorder->add(std::string(event) + " " + payload);
            },
        };
        handle_ = spawn_hotkey_thread(std::move(actions), [opened] {
            auto source = x11::open_key_source();
            *opened = source != nullptr;
            return source;
        });
        Library& lib = library_;
        lib.settings.key = "F8";
        lib.settings.enabled = false;
        lib.sounds = {sound("global", "F5", true), sound("focused", "F6", false),
                      sound("k", "Ctrl+Shift+K", true)};
        lib.app_hotkeys = {{"stop", {"Ctrl+F7", true}}};
        ASSERT_EQ(error_of(apply_hotkeys(handle_.updates, lib, true)), std::nullopt);
        ASSERT_TRUE(*opened_) << "no XInput 2 key source on " << std::getenv("DISPLAY");
    }
    void TearDown() override {
        // The thread ends once its channel closes; wait so that it is gone
        // before the recorder is.
        std::weak_ptr<Recorder> watch = recorder_;
        handle_ = HotkeyHandle{};
        recorder_.reset();
        EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "the hotkey thread did not end";
    }

    // Returns once the hotkey thread has taken every key event typed so far:
    // after a round trip to the X server they are all on its connection, and
    // of two updates answered one after the other, the second comes after a
    // whole turn that read them.
    void settle() {
        OwnWindow round_trip;
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(error_of(apply_hotkeys(handle_.updates, library_, true)), std::nullopt);
    }

    // Types `keys`, then a global marker key, and gives what fired up to the marker.
    Log fired_by(const std::string& keys) {
        xdotool("key --delay 20 " + keys);
        xdotool("key F5");
        EXPECT_TRUE(eventually([&] {
            Log l = recorder_->get();
            return !l.empty() && l.back() == "play global";
        })) << keys;
        Log l = recorder_->get();
        recorder_->clear();
        if (!l.empty()) l.pop_back();
        return l;
    }

    std::unique_ptr<FocusClient> client_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<bool> opened_ = std::make_shared<bool>(false);
    HotkeyHandle handle_;
    Library library_;
};

TEST_F(HotkeyX11, CaptureReportsOneChordAndKeysReachTheFocusedClient) {
    handle_.capture->store(true);
    xdotool("key ctrl+shift+k");
    xdotool("key F9");  // marker: the next chord
    ASSERT_TRUE(eventually([&] { return recorder_->get().size() >= 2; }));
    settle();
    EXPECT_EQ(recorder_->get(),
              (Log{"captured-hotkey \"Ctrl+Shift+K\"", "captured-hotkey \"F9\""}));
    recorder_->clear();

    // Alt alone, and keys named by their unshifted symbol.
    const std::pair<const char*, const char*> keys[] = {
        {"alt", "LeftAlt"},      {"shift+1", "Shift+1"},
        {"Escape", "Escape"},    {"super+l", "Win+L"},
        {"grave", "Backquote"},  {"F12", "F12"},
        {"KP_Add", "NumpadAdd"}, {"ctrl+alt+Delete", "Ctrl+Alt+Delete"},
    };
    for (auto [typed, text] : keys) {
        xdotool(std::string("key ") + typed);
        ASSERT_TRUE(eventually([&] { return !recorder_->get().empty(); })) << typed;
        settle();
        EXPECT_EQ(recorder_->get(), Log{"captured-hotkey \"" + std::string(text) + "\""}) << typed;
        recorder_->clear();
    }
    EXPECT_TRUE(handle_.capture->load());

    // The other client received every key: k and the marker included.
    EXPECT_TRUE(eventually([&] { return client_->count("key 0xffc6") == 1; }));  // F9
    EXPECT_EQ(client_->count("key 0x6b"), 1u);                                   // k
    EXPECT_EQ(client_->count("key 0xffe9"), 2u);  // Alt_L: alone and with Ctrl+Delete
}

TEST_F(HotkeyX11, FocusRuleWithAnotherClientAndWithOurOwnWindow) {
    // Another program has the focus: only global bindings fire.
    EXPECT_EQ(fired_by("F6"), Log{});
    EXPECT_EQ(fired_by("ctrl+shift+k ctrl+F7 F8"), (Log{"play k", "app-hotkey \"stop\""}));
    EXPECT_TRUE(eventually([&] { return client_->count("key 0xffc3") >= 1; }));  // F6 reached it

    // Our own window has the focus: every binding fires, none while editing.
    OwnWindow own;
    own.activate(own.id());
    EXPECT_EQ(fired_by("F6 F8"), (Log{"play focused", "overlay"}));
    handle_.editing->store(true);
    xdotool("key F6 F5 ctrl+F7");
    settle();
    EXPECT_EQ(recorder_->get(), Log{});
    handle_.editing->store(false);

    // No active window at all: only global bindings.
    own.activate(0);
    EXPECT_EQ(fired_by("F6 F8"), Log{});
    own.activate(client_->window());
}

TEST_F(HotkeyX11, AHeldKeyFiresOnce) {
    xdotool("keydown F5 sleep 0.6 keyup F5");
    settle();
    EXPECT_EQ(recorder_->get(), Log{"play global"});
    recorder_->clear();
    xdotool("key F5");
    EXPECT_TRUE(eventually([&] { return recorder_->get() == Log{"play global"}; }));
}

}  // namespace
}  // namespace plumora
