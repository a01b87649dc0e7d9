/*
 * Tests how window and tray events are handled. A close request on main keeps the window, emits
 * "confirm-close" and clears the hotkey editing flag, while a close request on the overlay just
 * hides it. Focus loss and file drops matter only for "main", and tray menu ids are matched
 * exactly.
 */
#include "main/windows.hpp"

#include "core_fixture.hpp"

namespace plumora::testing {
namespace {

class WindowsTest : public CoreTest {
protected:
    std::shared_ptr<FakeWindow> main_window() { return shell.fake_window("main"); }
    std::shared_ptr<FakeWindow> overlay() { return shell.fake_window("overlay"); }
};

TEST_F(WindowsTest, CloseRequestsNeverCloseAWindow) {
    hotkeys->editing().store(true);
    // on_window_event returns true here and, as the checks after it show, main stays visible.
    EXPECT_TRUE(on_window_event(app, "main", CloseRequested{}, nullptr));
    EXPECT_TRUE(main_window()->visible());
    EXPECT_FALSE(hotkeys->editing().load());
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (EmittedEvent{"confirm-close", "main", "null"}));

    overlay()->set_visible(true);
    EXPECT_TRUE(on_window_event(app, "overlay", CloseRequested{}, nullptr));
    EXPECT_FALSE(overlay()->visible());
    // Closing the overlay hides it and emits no second event.
    EXPECT_EQ(shell.events().size(), 1u);
}

TEST_F(WindowsTest, FocusLossOfMainClearsEditingAndDropsImportOnlyOnMain) {
    hotkeys->editing().store(true);
    // Gaining focus leaves the editing flag set, and so does the overlay losing focus just below.
    on_window_event(app, "main", FocusChanged{true}, nullptr);
    EXPECT_TRUE(hotkeys->editing().load());
    on_window_event(app, "overlay", FocusChanged{false}, nullptr);
    EXPECT_TRUE(hotkeys->editing().load());
    on_window_event(app, "main", FocusChanged{false}, nullptr);
    EXPECT_FALSE(hotkeys->editing().load());

    std::vector<std::filesystem::path> imported;
    DropImporter importer = [&](std::vector<std::filesystem::path> paths) { imported = paths; };
    // A drop on the overlay never reaches the importer; on main, all paths are passed through in
    // order.
    on_window_event(app, "overlay", FilesDropped{{"/tmp/a.wav"}}, importer);
    EXPECT_TRUE(imported.empty());
    on_window_event(app, "main", FilesDropped{{"/tmp/a.wav", "/tmp/b.mp3"}}, importer);
    EXPECT_EQ(imported, (std::vector<std::filesystem::path>{"/tmp/a.wav", "/tmp/b.mp3"}));
}

TEST_F(WindowsTest, TrayMenu) {
    main_window()->set_visible(false);
    main_window()->set_minimized(true);
    // "open" shows, unminimizes and focuses the main window.
    on_tray_menu_event(app, "open");
    EXPECT_TRUE(main_window()->visible());
    EXPECT_FALSE(main_window()->minimized());
    EXPECT_TRUE(main_window()->focused());

    on_tray_menu_event(app, "overlay");
    EXPECT_TRUE(overlay()->visible());
    on_tray_menu_event(app, "stop");
    // "stop" sends exactly one StopAll command to the engine.
    EXPECT_EQ(engine->sent(), std::vector<std::string>{"StopAll"});
    // Ids are case-sensitive, so "Quit" is ignored and only "quit" exits with code 0.
    on_tray_menu_event(app, "Quit");
    EXPECT_TRUE(shell.exit_codes().empty());
    on_tray_menu_event(app, "quit");
    EXPECT_EQ(shell.exit_codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace plumora::testing
