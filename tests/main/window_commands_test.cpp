/*
 * Tests the window commands against a fake shell and fake windows. Each command returns
 * CommandReply::null() on success, or a message carrying the failing shell call's text.
 * overlay_position is tested directly with worked monitor geometry, and overlay_command is checked
 * for which monitor it picks: the named one, then the one under the cursor, then the primary.
 */
#include "main/window_commands.hpp"

#include "core_fixture.hpp"

namespace plumora::testing {
namespace {

// Built on CoreTest, which supplies the app, shell and fakes that every test here uses.
class WindowCommands : public CoreTest {
protected:
    std::shared_ptr<FakeWindow> overlay() { return shell.fake_window("overlay"); }
    // Restarts the core with a default library whose overlay settings carry the given monitor name
    // and bottom flag.
    void set_overlay_settings(std::string monitor, bool bottom) {
        Library l = default_library();
        l.settings.monitor = std::move(monitor);
        l.settings.bottom = bottom;
        start_with(l);
    }
};

TEST_F(WindowCommands, CloseMain) {
    // Only the window labelled "main" may close. With the flag set the app exits with code 0, and
    // without it the main window is only hidden.
    EXPECT_EQ(close_main_command(app, "overlay", true), CommandReply::message("Only the main window can close the app."));
    EXPECT_EQ(close_main_command(app, "overlay", false), CommandReply::message("Only the main window can close the app."));
    EXPECT_TRUE(shell.exit_codes().empty());
    EXPECT_EQ(close_main_command(app, "main", false), CommandReply::null());
    EXPECT_FALSE(shell.fake_window("main")->visible());
    shell.fake_window("main")->fail("hide", "hide refused");
    EXPECT_EQ(close_main_command(app, "main", false), CommandReply::message("hide refused"));
    // Exiting still succeeds after the fake hide was set to fail, so the exit path does not depend
    // on hiding.
    EXPECT_EQ(close_main_command(app, "main", true), CommandReply::null());
    EXPECT_EQ(shell.exit_codes(), std::vector<int>{0});
}

TEST(OverlayPosition, CentredWithAScaledMargin) {
    const Monitor m{"A", {0, 0, 1920, 1040}, 1.25};
    // The margin is 24 scaled by 1.25, which is 30. x = (1920 - 525) / 2 = 697, with the half
    // dropped. At the bottom, y = 1040 - 365 - 30 = 645.
    EXPECT_EQ(overlay_position(m, {525, 365}, false), (PhysicalPosition{697, 30}));
    EXPECT_EQ(overlay_position(m, {525, 365}, true), (PhysicalPosition{697, 645}));
    // Taller and wider than the work area: the top-left corner of it.
    const Monitor small{"B", {-1280, 100, 400, 300}, 1.0};
    // The window is bigger than the area in both directions, so it is clamped to the area's own
    // corner, including a negative x.
    EXPECT_EQ(overlay_position(small, {420, 320}, true), (PhysicalPosition{-1280, 100}));
    // A short area: the margin shrinks to what is left.
    const Monitor short_area{"C", {0, 0, 1000, 310}, 2.0};
    // With scale 2 the margin would be 48, but only 310 - 292 = 18 is left, so the margin becomes
    // 18. That puts the top at y = 18 and the bottom at 310 - 292 - 18 = 0, while x = (1000 - 420)
    // / 2 = 290.
    EXPECT_EQ(overlay_position(short_area, {420, 292}, false), (PhysicalPosition{290, 18}));
    EXPECT_EQ(overlay_position(short_area, {420, 292}, true), (PhysicalPosition{290, 0}));
}

TEST_F(WindowCommands, OverlayTogglesAndPlacesOnTheNamedCursorOrPrimaryMonitor) {
    const Monitor left{"Left", {0, 0, 1920, 1040}, 1.0};
    const Monitor right{"Right", {1920, 0, 1280, 984}, 1.0};
    const Monitor unnamed{std::nullopt, {3200, 0, 800, 600}, 1.0};
    shell.set_monitors({left, right, unnamed}, left);
    shell.set_cursor({2000, 10});

    set_overlay_settings("Right", true);
    EXPECT_EQ(overlay_command(app, std::nullopt), CommandReply::null());
    EXPECT_TRUE(overlay()->visible());
    EXPECT_TRUE(overlay()->focused());
    // The overlay is 420 by 292 here. The monitor named "Right" is used even though the cursor is
    // over it anyway, and the bottom position is 984 - 292 - 24.
    EXPECT_EQ(overlay()->position(), (PhysicalPosition{1920 + (1280 - 420) / 2, 984 - 292 - 24}));
    // Visible: a toggle hides without placing.
    const auto ops = overlay()->operations().size();
    EXPECT_EQ(overlay_command(app, std::nullopt), CommandReply::null());
    EXPECT_FALSE(overlay()->visible());
    // Hiding makes exactly two calls on the window, so no placement is done.
    EXPECT_EQ(overlay()->operations().size(), ops + 2);  // is_visible, hide

    // A name no monitor has: the one under the cursor.
    set_overlay_settings("Gone", false);
    shell.set_cursor({100, 100});
    EXPECT_EQ(overlay_command(app, true), CommandReply::null());
    // No monitor is named "Gone", so the cursor's monitor Left is used: x = (1920 - 420) / 2 =
    // 750, y = 24.
    EXPECT_EQ(overlay()->position(), (PhysicalPosition{750, 24}));
    // Shown again while visible: placed again.
    shell.set_cursor({3300, 10});
    EXPECT_EQ(overlay_command(app, true), CommandReply::null());
    // The cursor is over the unnamed monitor, so x = 3200 + (800 - 420) / 2 = 3390.
    EXPECT_EQ(overlay()->position(), (PhysicalPosition{3200 + 190, 24}));
    // The cursor over no monitor: the primary one.
    shell.set_cursor({-50, -50});
    shell.set_monitors({right, left}, left);
    EXPECT_EQ(overlay_command(app, true), CommandReply::null());
    EXPECT_EQ(overlay()->position(), (PhysicalPosition{750, 24}));
    // An empty name follows the cursor; it never matches a monitor without a name.
    set_overlay_settings("", false);
    shell.set_monitors({unnamed, right}, std::nullopt);
    shell.set_cursor({1930, 10});
    EXPECT_EQ(overlay_command(app, true), CommandReply::null());
    // The primary is nullopt and the unnamed monitor comes first in the list, yet the monitor
    // under the cursor (Right) is chosen: x = 1920 + (1280 - 420) / 2.
    EXPECT_EQ(overlay()->position(), (PhysicalPosition{1920 + 430, 24}));
}

TEST_F(WindowCommands, OverlayFailuresPassTheShellTextOn) {
    shell.fail_primary("no primary");
    // A failing primary-monitor lookup is returned as the reply's message.
    EXPECT_EQ(overlay_command(app, true), CommandReply::message("no primary"));
    shell.fail_primary(std::nullopt);
    shell.fail_cursor("no cursor");  // only means: no cursor monitor
    // A failing cursor lookup is not an error; the command goes on to the primary monitor.
    EXPECT_EQ(overlay_command(app, true), CommandReply::null());
    overlay()->fail("set_outer_position", "cannot move");
    EXPECT_EQ(overlay_command(app, true), CommandReply::message("cannot move"));
    shell.fail_monitors("no monitors");
    EXPECT_EQ(overlay_command(app, true), CommandReply::message("no monitors"));
    EXPECT_EQ(overlay_monitors_command(app), CommandReply::message("no monitors"));
    // Hiding needs no monitor list, so it succeeds while monitors still fail.
    EXPECT_EQ(overlay_command(app, false), CommandReply::null());
    shell.remove_window("overlay");
    EXPECT_EQ(overlay_command(app, std::nullopt), CommandReply::message("Overlay is unavailable."));
    EXPECT_EQ(overlay_monitors_command(app), CommandReply::message("Overlay is unavailable."));
}

TEST_F(WindowCommands, MonitorNamesSkipUnnamedOnes) {
    shell.set_monitors({{"DP-1", {}, 1}, {std::nullopt, {}, 1}, {"HDMI \"2\"", {}, 1}}, std::nullopt);
    // Monitors without a name are left out, and the remaining names are JSON-escaped in a list.
    EXPECT_EQ(overlay_monitors_command(app), CommandReply::json("[\"DP-1\",\"HDMI \\\"2\\\"\"]"));
}

}  // namespace
}  // namespace plumora::testing
