// The real program under the test display and the private sound server: its
// windows, its start-up failures and its page talking to the core.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "support/eventually.hpp"

namespace fs = std::filesystem;

namespace {

// The output of a command that talks to the display: a display that does not
// answer ends it after a minute, so that the test fails at that step instead
// of hanging past its own limit.
std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(("timeout -k 5 60 " + command).c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test display and sound server; without them under CI the test fails,
// elsewhere it is skipped (from the test body, where GTEST_SKIP ends the test).
bool have_services() { return std::getenv("DISPLAY") && std::getenv("PULSE_SERVER"); }
#define PLUMORA_REQUIRE_SERVICES()                                                          \
    do {                                                                                    \
        if (!have_services() && std::getenv("CI"))                                          \
            FAIL() << "DISPLAY and PULSE_SERVER must be set (run through scripts/test.sh)"; \
        if (!have_services()) GTEST_SKIP() << "no test display or sound server";            \
    } while (false)

// The program with its own data home; no session bus and no accessibility
// bus, as on a bare display.
struct Program {
    fs::path home;
    fs::path err;
    pid_t pid = -1;
    std::string display;  // none: the test display

    explicit Program(const std::string& name) {
        home = fs::path(PLUMORA_BINARY_DIR) / "gtk-test" / name;
        fs::remove_all(home);
        fs::create_directories(home);
        err = home.parent_path() / (name + ".stderr");
    }
    fs::path data_dir() const { return home / "com.plumora.soundboard"; }

    void start() {
        pid = fork();
        if (pid == 0) {
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            setenv("NO_AT_BRIDGE", "1", 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
            if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
            if (!freopen(err.c_str(), "w", stderr)) _exit(127);
            execl(PLUMORA_PROGRAM, PLUMORA_PROGRAM, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // The exit code, or -1 when it is still running after `limit`.
    int wait_exit(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The X window id of the visible (or any) window named exactly `title` of
// process `pid`, waiting for it. Without --all, xdotool matches any one of
// its criteria: every window of the process, and every window of that title
// on the display, another test's program's included.
std::string find_window(pid_t pid, const std::string& title, bool visible) {
    const std::string command =
        "xdotool search --all " + std::string(visible ? "--onlyvisible " : "") + "--pid " +
        std::to_string(pid) + " --name '^" + title + "$' 2>/dev/null | head -1";
    std::string id;
    plumora::testing::eventually(
        [&] {
            int status = 0;
            if (kill(pid, 0) != 0 || waitpid(pid, &status, WNOHANG) == pid) return true;
            id = run_output(command);
            return !id.empty();
        },
        std::chrono::minutes(2));
    return id;
}

std::string window_info(const std::string& id) { return run_output("xwininfo -id " + id); }

// A display of the test's own with Openbox managing it: a window manager on
// the shared test display would manage, and take the focus from, the windows
// of the tests beside it.
struct ManagedDisplay {
    pid_t xvfb = -1;
    pid_t openbox = -1;
    std::string display;

    ManagedDisplay() {
        int fds[2];
        if (pipe(fds) != 0) return;
        xvfb = fork();
        if (xvfb == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            if (!freopen("/dev/null", "w", stderr)) _exit(127);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[32] = {};
        std::size_t got = 0;
        while (got < sizeof number - 1) {
            const ssize_t n = read(fds[0], number + got, 1);
            if (n <= 0 || number[got] == '\n') break;
            got += static_cast<std::size_t>(n);
        }
        close(fds[0]);
        number[got] = '\0';
        if (got == 0) return;
        display = ":" + std::string(number);
        openbox = fork();
        if (openbox == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            if (!freopen("/dev/null", "w", stderr)) _exit(127);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        plumora::testing::eventually([&] {
            return run_output("env DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK")
                       .find("window id") != std::string::npos;
        });
    }
    bool managed() const {
        return !display.empty() &&
               run_output("env DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK")
                       .find("window id") != std::string::npos;
    }
    ~ManagedDisplay() {
        for (pid_t p : {openbox, xvfb}) {
            if (p <= 0) continue;
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
    }
};

// For a failure's message: whether the test display answers at all.
std::string display_state() {
    return run_output("xdpyinfo >/dev/null 2>&1 && echo yes") == "yes"
               ? "the display answers"
               : "the display does not answer";
}

// A screenshot's mean lightness (0..1), -1 when none could be read, and
// what the last try printed.
struct Shot {
    double light = -1.0;
    std::string trouble;
};

// Takes screenshots of the visible window named `title` of process `pid`
// until `drawn` holds for one (the page has painted) or the test is stuck. The
// window is looked up again for each: on a starved machine a shot of the id
// found first kept failing for minutes while the program ran on.
template <class Drawn>
Shot screenshot_lightness(pid_t pid, const std::string& title, const fs::path& file, Drawn drawn) {
    Shot shot;
    const std::string dump = file.string() + ".xwd";
    plumora::testing::eventually(
        [&] {
            const std::string id =
                run_output("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                           " --name '^" + title + "$' 2>&1 | head -1");
            shot.trouble = "window " + id + ": " +
                           run_output("timeout 20 xwd -silent -id " + id + " -out " + dump +
                                      " 2>&1 && convert " + dump + " " + file.string() + " 2>&1");
            const std::string mean =
                run_output("convert " + file.string() +
                           " -colorspace Gray -format '%[fx:mean]' info: 2>/dev/null");
            shot.light = mean.empty() ? -1.0 : std::stod(mean);
            return drawn(shot.light);
        },
        std::chrono::minutes(2));
    fs::remove(dump);
    return shot;
}

TEST(GtkProgram, FirstStartShowsMainAndBuildsTheOverlayHiddenWithoutWritingTheLibrary) {
    PLUMORA_REQUIRE_SERVICES();
    Program program("first-start");
    program.start();
    const std::string main = find_window(program.pid, "Plumora SoundBoard", true);
    ASSERT_FALSE(main.empty()) << display_state() << "\n" << read_text(program.err);
    const std::string info = window_info(main);
    EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 800"), std::string::npos) << info;
    EXPECT_NE(info.find("IsViewable"), std::string::npos) << info;

    const std::string overlay = find_window(program.pid, "Plumora Overlay", false);
    ASSERT_FALSE(overlay.empty());
    EXPECT_NE(window_info(overlay).find("IsUnMapped"), std::string::npos);

    const Shot shot = screenshot_lightness(program.pid, "Plumora SoundBoard",
                                           fs::path(PLUMORA_BINARY_DIR) / "gtk-main-window.png",
                                           [](double l) { return l > 0.6; });
    EXPECT_GT(shot.light, 0.6) << "the light theme should be drawn; " << shot.trouble;

    // The main window may be on screen before the core has set up the data
    // folder, so the folder is waited for.
    EXPECT_TRUE(plumora::testing::eventually(
        [&] { return fs::is_directory(program.data_dir() / "sounds"); }));
    EXPECT_FALSE(fs::exists(program.data_dir() / "library.json"));
    EXPECT_EQ(program.wait_exit(std::chrono::seconds(0)), -1) << "the program ended by itself";
    EXPECT_EQ(read_text(program.err).find("Could not set the taskbar icon"), std::string::npos)
        << read_text(program.err);
}

// The page asks for the library at start-up; a saved dark theme can only reach
// it through the bridge and the dispatcher.
TEST(GtkProgram, PageGetsTheSavedLibraryThroughTheBridge) {
    PLUMORA_REQUIRE_SERVICES();
    Program program("dark");
    fs::create_directories(program.data_dir() / "sounds");
    const std::string saved =
        R"({"sounds":[],"categories":[],"settings":{"enabled":true,"key":"Backquote"},"dark":true})";
    std::ofstream(program.data_dir() / "library.json", std::ios::binary) << saved;
    program.start();
    const std::string main = find_window(program.pid, "Plumora SoundBoard", true);
    ASSERT_FALSE(main.empty()) << read_text(program.err);
    const Shot shot =
        screenshot_lightness(program.pid, "Plumora SoundBoard",
                             fs::path(PLUMORA_BINARY_DIR) / "gtk-main-window-dark.png",
                             [](double l) { return l >= 0.0 && l < 0.35; });
    EXPECT_GE(shot.light, 0.0) << shot.trouble;
    EXPECT_LT(shot.light, 0.35) << "the saved dark theme should be drawn";
    EXPECT_EQ(read_text(program.data_dir() / "library.json"), saved);
}

// Presses `key` once the dialog has the keyboard, which it takes by itself
// (nobody else sets the focus here).
void press_on_dialog(const Program& program, const std::string& dialog, const std::string& key) {
    const std::string on = program.display.empty() ? "" : "env DISPLAY=" + program.display + " ";
    EXPECT_TRUE(plumora::testing::eventually([&] {
        return run_output(on + "xdotool getwindowfocus") == dialog;
    })) << "the dialog did not take the focus";
    run_output(on + "xdotool key " + key);
}

// Started from the desktop menu nobody reads standard error: the failure is
// also a dialog that names the file, and the file stays as it was.
TEST(GtkProgram, DamagedLibraryStopsStartUpWithADialogAndIsLeftUntouched) {
    PLUMORA_REQUIRE_SERVICES();
    const struct {
        const char* name;
        std::string text;
        const char* reader;  // in the standard-error line
    } cases[] = {
        {"empty", "", "line 1 column"},
        {"syntax", "{\"sounds\": [,]}", "line 1 column"},
        {"no-sounds", "{\"categories\": []}", "line 1 column"},
        {"bom", "\xEF\xBB\xBF{\"sounds\": []}", "line 1 column"},
        {"fifo", "", "Not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program program(std::string("damaged-") + c.name);
        fs::create_directories(program.data_dir());
        const fs::path library = program.data_dir() / "library.json";
        if (std::string(c.name) == "fifo") {
            ASSERT_EQ(mkfifo(library.c_str(), 0600), 0);
        } else {
            std::ofstream(library, std::ios::binary) << c.text;
        }
        program.start();
        const std::string dialog = find_window(program.pid, "Plumora SoundBoard", true);
        ASSERT_FALSE(dialog.empty()) << "no dialog: " << read_text(program.err);
        const fs::path shot =
            fs::path(PLUMORA_BINARY_DIR) / ("gtk-startup-failure-" + std::string(c.name) + ".png");
        const Shot seen = screenshot_lightness(program.pid, "Plumora SoundBoard", shot,
                                               [](double l) { return l >= 0.0; });
        EXPECT_GE(seen.light, 0.0) << seen.trouble;
        EXPECT_EQ(program.wait_exit(std::chrono::seconds(0)), -1) << "ended before the dialog";
        // Standard error holds the reader's text while the dialog waits.
        const std::string err = read_text(program.err);
        EXPECT_NE(err.find(c.reader), std::string::npos) << err;
        // The person presses Return on the dialog's Close button.
        press_on_dialog(program, dialog, "Return");
        EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 1);
        if (std::string(c.name) == "fifo") {
            EXPECT_TRUE(fs::is_fifo(library));
        } else {
            EXPECT_EQ(read_text(library), c.text);
        }
    }
}

// The dialog of a failed start closes on Return and on Escape, on a bare
// display and under a window manager alike.
TEST(GtkProgram, TheStartUpFailureDialogClosesOnReturnAndEscapeWithOrWithoutAWindowManager) {
    PLUMORA_REQUIRE_SERVICES();
    for (const bool managed : {false, true}) {
        std::optional<ManagedDisplay> desktop;
        if (managed) {
            desktop.emplace();
            ASSERT_TRUE(desktop->managed()) << "no display with Openbox";
        }
        for (const char* key : {"Return", "Escape"}) {
            SCOPED_TRACE(std::string(managed ? "Openbox, " : "no window manager, ") + key);
            Program program(std::string("dialog-") + (managed ? "managed-" : "bare-") + key);
            if (desktop) program.display = desktop->display;
            fs::create_directories(program.data_dir());
            std::ofstream(program.data_dir() / "library.json", std::ios::binary) << "{";
            program.start();
            const std::string on =
                program.display.empty() ? "" : "env DISPLAY=" + program.display + " ";
            std::string dialog;
            plumora::testing::eventually(
                [&] {
                    dialog = run_output(on + "xdotool search --all --onlyvisible --pid " +
                                        std::to_string(program.pid) +
                                        " --name '^Plumora SoundBoard$' 2>/dev/null | head -1");
                    return !dialog.empty() || program.wait_exit(std::chrono::seconds(0)) != -1;
                },
                std::chrono::minutes(2));
            ASSERT_FALSE(dialog.empty()) << "no dialog: " << read_text(program.err);
            press_on_dialog(program, dialog, key);
            EXPECT_EQ(program.wait_exit(std::chrono::seconds(30)), 1) << read_text(program.err);
        }
    }
}

}  // namespace
