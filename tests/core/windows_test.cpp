/*
 * Tests the window glue. overlay_position's placement arithmetic is tested on its own. Then, over
 * the CoreTest fixture's fake shell, the tests cover how window events, close_main_command,
 * overlay_command, overlay_monitors_command and tray menu ids act on the fake main and overlay
 * windows, the hotkey editing flag, the engine and the shell's exit codes. set_overlay_settings
 * hands start_with a library that carries only the overlay's monitor name and bottom flag.
 */
#include "core/windows.hpp"

#include "core/commands.hpp"
#include "core/shell.hpp"
#include "core/windows_internal.hpp"
#include "library/records.hpp"
#include "support/core_fixture.hpp"

namespace plumora::testing {
namespace {

class WindowsTest : public CoreTest {
  protected:
    std::shared_ptr<FakeWindow> main_window() { return shell.fake_window("main"); }
    std::shared_ptr<FakeWindow> overlay() { return shell.fake_window("overlay"); }
    void set_overlay_settings(std::string monitor, bool bottom) {
        Library l;
        l.settings.monitor = std::move(monitor);
        l.settings.bottom = bottom;
        start_with(l);
    }
};

TEST(OverlayPosition, CentresAndKeepsTheMarginWithinTheWorkArea) {
    // Each case gives a work area, its scale factor, the overlay's outer size in physical pixels,
    // the bottom setting and the expected top-left corner.
    struct Case {
        WorkArea area;
        double scale;
        PhysicalSize size;
        bool bottom;
        PhysicalPosition expected;
    } cases[] = {
        {{0, 0, 1920, 1040}, 1.25, {525, 365}, false, {697, 30}},
        {{0, 0, 1920, 1040}, 1.25, {525, 365}, true, {697, 645}},
        // Taller than the work area: at the top edge, whether or not bottom.
        {{0, 0, 800, 300}, 1.0, {420, 400}, false, {190, 0}},
        {{0, 0, 800, 300}, 1.0, {420, 400}, true, {190, 0}},
        // Wider than the work area: at its left edge.
        {{-1920, 40, 400, 1000}, 1.0, {420, 292}, false, {-1920, 64}},
        // Too short for the whole margin: closer to the edge.
        {{0, 0, 420, 302}, 2.0, {420, 292}, true, {0, 0}},
        {{0, 0, 420, 302}, 2.0, {420, 292}, false, {0, 10}},
        // Odd remainders are dropped.
        {{1, 0, 1001, 1000}, 1.0, {420, 292}, false, {291, 24}},
    };
    // In the first case the margin is 24 × 1.25 = 30 and x = (1920 − 525) / 2 = 697 with the half
    // dropped. y is 30 at the top and 1040 − 365 − 30 = 645 at the bottom. In the 302-high area
    // only 10 rows are spare, so the top case gets y = 10 and the bottom case clamps to 0.
    for (const Case& c : cases) {
        EXPECT_EQ(overlay_position(c.area, c.scale, c.size, c.bottom), c.expected)
            << c.area.width << "x" << c.area.height << " bottom=" << c.bottom;
    }
}

TEST_F(WindowsTest, CloseRequestsNeverCloseAWindow) {
    hotkeys->editing().store(true);
    // On main, a close request returns true and leaves the window shown. It clears hotkey editing
    // and emits confirm-close to main with a null payload.
    EXPECT_TRUE(on_window_event(app, "main", CloseRequested{}, nullptr));
    EXPECT_TRUE(main_window()->visible());
    EXPECT_FALSE(hotkeys->editing().load());
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (EmittedEvent{"confirm-close", "main", "null"}));

    overlay()->set_visible(true);
    // On the overlay, a close request only hides it and emits nothing, so the event count stays at
    // main's one.
    EXPECT_TRUE(on_window_event(app, "overlay", CloseRequested{}, nullptr));
    EXPECT_FALSE(overlay()->visible());
    EXPECT_EQ(shell.events().size(), 1u);
}

TEST_F(WindowsTest, FocusLossOfMainClearsEditingAndDropsImportOnlyOnMain) {
    hotkeys->editing().store(true);
    on_window_event(app, "main", FocusChanged{true}, nullptr);
    EXPECT_TRUE(hotkeys->editing().load());
    // Focus changes on the overlay, and focus gained on main, leave editing set; only main losing
    // focus clears it.
    on_window_event(app, "overlay", FocusChanged{false}, nullptr);
    EXPECT_TRUE(hotkeys->editing().load());
    on_window_event(app, "main", FocusChanged{false}, nullptr);
    EXPECT_FALSE(hotkeys->editing().load());

    std::vector<std::filesystem::path> imported;
    DropImporter importer = [&](std::vector<std::filesystem::path> paths) { imported = paths; };
    // Files dropped on the overlay never reach the importer. On main, the paths are passed on in
    // order.
    on_window_event(app, "overlay", FilesDropped{{"/tmp/a.wav"}}, importer);
    EXPECT_TRUE(imported.empty());
    on_window_event(app, "main", FilesDropped{{"/tmp/a.wav", "/tmp/b.mp3"}}, importer);
    EXPECT_EQ(imported, (std::vector<std::filesystem::path>{"/tmp/a.wav", "/tmp/b.mp3"}));
}

TEST_F(WindowsTest, CloseMainOnlyFromMain) {
    for (bool quit : {false, true}) {
        // Any label other than main is refused for both quit values, and no exit is requested.
        EXPECT_EQ(close_main_command(app, "overlay", quit),
                  CommandReply::message("Only the main window can close the app."));
    }
    EXPECT_TRUE(shell.exit_codes().empty());
    // Without quit, main is only hidden; with quit, the shell is asked to exit with code 0.
    EXPECT_EQ(close_main_command(app, "main", false), CommandReply::null());
    EXPECT_FALSE(main_window()->visible());
    EXPECT_EQ(close_main_command(app, "main", true), CommandReply::null());
    EXPECT_EQ(shell.exit_codes(), std::vector<int>{0});
}

TEST_F(WindowsTest, OverlayTogglesPlacesAndFocuses) {
    shell.set_monitors(
        {Monitor{"Left", {-1920, 0, 1920, 1040}, 1.0}, Monitor{"Right", {0, 0, 1920, 1040}, 1.25}},
        Monitor{"Right", {0, 0, 1920, 1040}, 1.25});
    // A 525x365 overlay on the 1.25-scale Right monitor with bottom set lands at 697,645, as in
    // the first overlay_position cases.
    overlay()->set_outer_size({525, 365});
    set_overlay_settings("Right", true);

    EXPECT_EQ(overlay_command(app, std::nullopt), CommandReply::null());
    EXPECT_TRUE(overlay()->visible());
    EXPECT_TRUE(overlay()->focused());
    EXPECT_EQ(overlay()->position(), (PhysicalPosition{697, 645}));

    // A toggle of a visible overlay hides it without placing it.
    overlay()->set_outer_size({100, 100});
    EXPECT_EQ(overlay_command(app, std::nullopt), CommandReply::null());
    EXPECT_FALSE(overlay()->visible());
    EXPECT_EQ(overlay()->position(), (PhysicalPosition{697, 645}));

    // show=true on a visible overlay places it again.
    overlay()->set_visible(true);
    EXPECT_EQ(overlay_command(app, true), CommandReply::null());
    // Now the overlay is 100x100, so x = (1920 − 100) / 2 = 910 and y = 1040 − 100 − 30 = 910.
    EXPECT_EQ(overlay()->position(), (PhysicalPosition{910, 910}));
    EXPECT_EQ(overlay_command(app, false), CommandReply::null());
    EXPECT_FALSE(overlay()->visible());
}

TEST_F(WindowsTest, OverlayMonitorChoice) {
    const Monitor left{"Left", {-1920, 0, 1920, 1080}, 1.0};
    const Monitor right{"Right", {0, 0, 1920, 1080}, 1.0};
    const Monitor unnamed{std::nullopt, {1920, 0, 1000, 1080}, 1.0};
    shell.set_monitors({left, right, unnamed}, right);

    // A name that no monitor has: the monitor under the cursor.
    set_overlay_settings("Gone", false);
    shell.set_cursor({-100.0, 500.0});
    EXPECT_EQ(overlay_command(app, true), CommandReply::null());
    // The cursor at x −100 lies on Left. The 750 offset is (1920 − 420) / 2 for the fake overlay's
    // width, and y is the top margin of 24.
    EXPECT_EQ(overlay()->position(), (PhysicalPosition{-1920 + 750, 24}));

    // No cursor monitor either: the primary one.
    shell.fail_cursor("no pointer");
    EXPECT_EQ(overlay_command(app, true), CommandReply::null());
    // With the cursor query failing, placement falls back to the primary monitor, Right, at origin
    // 0.
    EXPECT_EQ(overlay()->position(), (PhysicalPosition{750, 24}));

    // A failing primary query fails the command even with a named monitor.
    set_overlay_settings("Left", false);
    shell.fail_primary("primary broke");
    // The primary is queried even when the named monitor exists, and its failure text becomes the
    // reply.
    EXPECT_EQ(overlay_command(app, true), CommandReply::message("primary broke"));

    // Only named monitors are listed; the unnamed one is left out.
    EXPECT_EQ(overlay_monitors_command(app), CommandReply::json(R"(["Left","Right"])"));
    shell.remove_window("overlay");
    // With the overlay window gone, both overlay commands give the same message.
    EXPECT_EQ(overlay_command(app, true), CommandReply::message("Overlay is unavailable."));
    EXPECT_EQ(overlay_monitors_command(app), CommandReply::message("Overlay is unavailable."));
}

TEST_F(WindowsTest, TrayMenu) {
    main_window()->set_visible(false);
    main_window()->set_minimized(true);
    // open shows main, unminimizes it and focuses it.
    on_tray_menu_event(app, "open");
    EXPECT_TRUE(main_window()->visible());
    EXPECT_FALSE(main_window()->minimized());
    EXPECT_TRUE(main_window()->focused());

    on_tray_menu_event(app, "overlay");
    EXPECT_TRUE(overlay()->visible());
    on_tray_menu_event(app, "stop");
    EXPECT_EQ(engine->sent(), std::vector<std::string>{"StopAll"});
    // Menu ids match case-sensitively: Quit does nothing, while quit exits with 0.
    on_tray_menu_event(app, "Quit");
    EXPECT_TRUE(shell.exit_codes().empty());
    on_tray_menu_event(app, "quit");
    EXPECT_EQ(shell.exit_codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace plumora::testing
