/*
 * Checks the FakeShell double the core tests rely on. Emitted events are recorded in order and
 * also passed to on_emit. Window visibility follows show and hide unless a failure is scripted.
 * File-pick answers meet pickers whichever arrives first. Posted tasks run only when run_posted
 * drains them, including tasks posted during the drain.
 */
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

#include "core/shell.hpp"
#include "support/status_text.hpp"

namespace plumora {
namespace {

TEST(FakeShell, RecordsEventsAndWindowOperations) {
    FakeShell shell;
    std::vector<EmittedEvent> seen;
    shell.on_emit = [&](const EmittedEvent& e) { seen.push_back(e); };
    EXPECT_EQ(error_of(shell.emit_all("library", "{}")), std::nullopt);
    EXPECT_EQ(error_of(shell.emit_to("main", "confirm-close", "null")), std::nullopt);
    const std::vector<EmittedEvent> want{{"library", "all", "{}"},
                                         {"confirm-close", "main", "null"}};
    EXPECT_EQ(shell.events(), want);
    EXPECT_EQ(seen, want);

    auto overlay = shell.window("overlay");
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay->is_visible().value());
    EXPECT_EQ(error_of(overlay->show()), std::nullopt);
    EXPECT_TRUE(overlay->is_visible().value());
    // A scripted hide failure returns its message and leaves the window visible.
    shell.fake_window("overlay")->fail("hide", "hide failed");
    EXPECT_EQ(error_of(overlay->hide()), "hide failed");
    EXPECT_TRUE(shell.fake_window("overlay")->visible());
    EXPECT_FALSE(shell.window("other"));
}

TEST(FakeShell, PickAnswersMeetPickersInEitherOrder) {
    FakeShell shell;
    std::vector<std::optional<std::vector<std::filesystem::path>>> got;
    auto done = [&](FilePick p) { got.push_back(p.value()); };
    // An answer given before any picker is kept, and the next picker completes at once with an
    // empty optional.
    shell.answer_pick(std::optional<std::vector<std::filesystem::path>>());
    shell.pick_files({"", "Audio files", {"wav"}}, done);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0]);
    // With no answer queued, the picker stays open until answer_pick completes it.
    shell.pick_files({"", "Audio files", {"wav"}}, done);
    EXPECT_TRUE(shell.picker_open());
    shell.answer_pick(std::optional<std::vector<std::filesystem::path>>({"/a.wav"}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]->at(0), "/a.wav");
}

TEST(FakeShell, PostedTasksWaitForTheLoop) {
    FakeShell shell;
    int ran = 0;
    shell.post([&] {
        ++ran;
        shell.post([&] { ++ran; });
    });
    EXPECT_EQ(ran, 0);
    // Two tasks run, the second posted from inside the first, and both are counted.
    EXPECT_EQ(shell.run_posted(), 2u);
    EXPECT_EQ(ran, 2);
    shell.exit(0);
    EXPECT_EQ(shell.exit_codes(), std::vector<int>{0});
}

}  // namespace
}  // namespace plumora
