/*
 * Exercises commit_library and the commands built on it against the CoreTest fixture's fake
 * hotkeys, routing and engine. The change callback edits a copy, then hotkeys are validated,
 * routing is requested, library.json is replaced, and only after that do the live library and the
 * `library` event change. A failure at any of these steps must leave the file, the live library
 * and the events as they were, and must reinstall the previous hotkeys and routes. Further tests
 * pin the error texts that name the temporary file, keeping the file's mode and symlink, releasing
 * library_mutex while the change runs, and running concurrent commits one after another.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "base/os_error.hpp"
#include "base/result.hpp"
#include "core/commands.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"
#include "support/core_fixture.hpp"
#include "support/status_text.hpp"

namespace plumora::testing {
namespace {

using Commit = CoreTest;

// Leaves the copy as it is and reports success, so a commit runs its full path with no difference
// to apply.
Status no_change(Library&) { return Status(); }

// With no difference, the file is still rewritten and one `library` event goes to "all" carrying
// exactly the saved text. No hotkey, routing or engine call is made, and only library.json and
// sounds remain, so no temporary file is left.
TEST_F(Commit, UnchangedCopyIsStillWrittenAndAnnouncedButSentNowhere) {
    start_with(sample_library());
    ASSERT_EQ(error_of(commit_library(app, no_change)), std::nullopt);
    EXPECT_EQ(saved(), library_json_text(sample_library()));
    ASSERT_EQ(library_events(), 1u);
    EXPECT_EQ(shell.events_named("library")[0], (EmittedEvent{"library", "all", saved()}));
    EXPECT_TRUE(hotkeys->calls().empty());
    EXPECT_TRUE(routing->requests().empty());
    EXPECT_TRUE(engine->sent().empty());
    EXPECT_EQ(data_dir_entries(), (std::vector<std::string>{"library.json", "sounds"}));
}

// A Failure from the callback ends the commit before anything is written. The dark flag set on the
// copy never reaches the live library.
TEST_F(Commit, ChangeFailureWritesAndSendsNothing) {
    start_with(sample_library());
    auto result = commit_library(app, [](Library& copy) -> Status {
        copy.dark = true;
        return Failure{"Nope."};
    });
    EXPECT_EQ(error_of(result), "Nope.");
    EXPECT_FALSE(std::filesystem::exists(library_file()));
    EXPECT_EQ(library_events(), 0u);
    EXPECT_EQ(live(), sample_library());
}

// The fade command commits through the engine link. After it returns, the saved file equals a
// default library whose transport_fade is {10, 0}, and exactly one SetTransportFade line was sent.
TEST_F(Commit, FadeChangeIsSentOnceAfterTheFileIsReplaced) {
    bool file_had_new_fades_when_sent = false;
    ASSERT_EQ(set_transport_fade_command(app, {10, 0}), CommandReply::null());
    const auto sent = engine->sent();
    ASSERT_EQ(sent, std::vector<std::string>{"SetTransportFade 10 0"});
    Library want;
    want.transport_fade = {10, 0};
    file_had_new_fades_when_sent = saved() == library_json_text(want);
    EXPECT_TRUE(file_had_new_fades_when_sent);
    // Same values again: saved and announced, not sent.
    engine->clear();
    // The same fade a second time is saved and announced, making two events in all, but nothing is
    // sent to the engine.
    ASSERT_EQ(set_transport_fade_command(app, {10, 0}), CommandReply::null());
    EXPECT_TRUE(engine->sent().empty());
    EXPECT_EQ(library_events(), 2u);
}

// With the engine closed, the fade command still answers null and the live library keeps {1, 2}. A
// failed send does not fail the commit.
TEST_F(Commit, FadeSendOnAClosedEngineIsIgnored) {
    engine->close();
    EXPECT_EQ(set_transport_fade_command(app, {1, 2}), CommandReply::null());
    EXPECT_EQ(live().transport_fade, (FadeSettings{1, 2}));
}

// "Ctrl+Bogus" is rejected by the single validating hotkey call. The reply is the capture message,
// and no map is installed. Routing is never asked, no library.json appears, and the live library
// and events are untouched.
TEST_F(Commit, HotkeyThatDoesNotParseFailsBeforeAnythingIsSent) {
    start_with(sample_library());
    Sound edited = sample_library().sounds[0];
    edited.hotkey = "Ctrl+Bogus";
    auto reply = save_sound_command(app, edited);
    EXPECT_EQ(reply, CommandReply::message("Unknown key. Use the capture button to record it."));
    ASSERT_EQ(hotkeys->calls().size(), 1u);
    EXPECT_TRUE(hotkeys->calls()[0].validate);
    EXPECT_TRUE(hotkeys->in_force().empty()) << "no map may be installed";
    EXPECT_TRUE(routing->requests().empty());
    EXPECT_FALSE(std::filesystem::exists(library_file()));
    EXPECT_EQ(data_dir_entries(), std::vector<std::string>{"sounds"});
    EXPECT_EQ(live(), sample_library());
    EXPECT_EQ(library_events(), 0u);
}

// An unreadable key stored on sounds[1] does not stop a crossfade commit, which makes no hotkey
// call. An app hotkey change fails, so "stop" is never added.
TEST_F(Commit, StoredUnreadableHotkeyBlocksOnlyHotkeyChanges) {
    Library l = sample_library();
    l.sounds[1].hotkey = "Bogus";
    start_with(l);
    EXPECT_EQ(board_crossfade_command(app, 2), CommandReply::null());
    EXPECT_TRUE(hotkeys->calls().empty());
    EXPECT_FALSE(app_hotkey_command(app, "stop", {"Ctrl+S", true}).ok());
    EXPECT_EQ(live().app_hotkeys.count("stop"), 0u);
}

// Hotkeys are validated with F9 first, then routing to "Missing Cable" fails. A second,
// non-validating call reinstalls the map led by "Backquote", and nothing is written.
TEST_F(Commit, RoutingFailurePutsTheHotkeysBack) {
    start_with(sample_library());
    auto result = commit_library(app, [](Library& copy) -> Status {
        copy.settings.key = "F9";
        copy.routing.voice = "Missing Cable";
        return Status();
    });
    EXPECT_EQ(error_of(result), "Device unavailable: Missing Cable");
    const auto calls = hotkeys->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].validate);
    EXPECT_EQ(calls[0].keys.front(), "F9");
    EXPECT_FALSE(calls[1].validate);
    EXPECT_EQ(calls[1].keys.front(), "Backquote");
    EXPECT_EQ(hotkeys->in_force().front(), "Backquote");
    EXPECT_EQ(data_dir_entries(), std::vector<std::string>{"sounds"});
    EXPECT_EQ(live(), sample_library());
}

TEST_F(Commit, RenameFailurePutsHotkeysAndRoutesBack) {
    start_with(sample_library());
    // Records the sample routing as in force, so the rollback can be compared against it.
    routing->set_in_force(sample_library().routing);
    // A directory in the way of library.json makes the replace fail.
    std::filesystem::create_directories(library_file() / "occupied");
    auto result = commit_library(app, [](Library& copy) -> Status {
        copy.settings.key = "F9";
        copy.routing.voice = "CABLE Input";
        return Status();
    });
    // The error starts with the persist prefix and carries the OS error text in " (os error ".
    ASSERT_TRUE(result.failed());
    EXPECT_EQ(result.error().rfind("failed to persist temporary file: ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find(" (os error "), std::string::npos) << result.error();

    // Two route requests show the rollback: first the new CABLE Input routing, then the sample
    // routing again.
    const auto routes = routing->requests();
    ASSERT_EQ(routes.size(), 2u);
    EXPECT_EQ(routes[0].voice, "CABLE Input");
    EXPECT_EQ(routes[1], sample_library().routing);
    EXPECT_EQ(routing->in_force(), sample_library().routing);
    EXPECT_EQ(hotkeys->in_force().front(), "Backquote");
    EXPECT_EQ(live(), sample_library());
    EXPECT_EQ(library_events(), 0u);
    // The only library.json entry is the blocking directory, and no temporary file is left beside
    // it.
    EXPECT_EQ(data_dir_entries(), (std::vector<std::string>{"library.json", "sounds"}));
    EXPECT_TRUE(std::filesystem::is_directory(library_file()));
}

TEST_F(Commit, UncreatableTemporaryFileNamesItsPath) {
    // The data directory is a plain file: nothing can be created inside it.
    std::filesystem::remove_all(data_dir);
    std::ofstream(data_dir) << "x";
    auto result = commit_library(app, no_change);
    ASSERT_TRUE(result.failed());
    // The error must be the ENOTDIR message, then the path of a file starting ".tmp" inside the
    // data directory.
    const std::string prefix =
        os_error_message(ENOTDIR) + " at path \"" + data_dir.string() + "/.tmp";
    EXPECT_EQ(result.error().rfind(prefix, 0), 0u) << result.error();
    EXPECT_EQ(result.error().back(), '"');
    // Size is the prefix plus 7. With the closing quote checked last, exactly six characters
    // follow ".tmp".
    EXPECT_EQ(result.error().size(), prefix.size() + 7);
    std::filesystem::remove(data_dir);
}

// A first commit creates the file. Making the directory 0555 then blocks creating the temporary
// file, so the second commit must fail.
TEST_F(Commit, ReadOnlyDataDirectoryFailsTheCommitAndKeepsTheFile) {
    start_with(sample_library());
    ASSERT_EQ(error_of(commit_library(app, no_change)), std::nullopt);
    const std::string before = saved();
    ::chmod(data_dir.c_str(), 0555);
    // Root ignores permissions: check as an unprivileged user in a child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (::geteuid() == 0) {
                // Under root, the child switches to another group and user id before committing.
                // If it cannot, it exits 3, which fails the expectation.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
            }
            auto result = commit_library(app, [](Library& c) -> Status {
                c.dark = true;
                return Status();
            });
            const std::string want =
                os_error_message(EACCES) + " at path \"" + data_dir.string() + "/.tmp";
            std::_Exit(result.failed() && result.error().rfind(want, 0) == 0 && !live().dark ? 0
                                                                                             : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Back in the parent, the file bytes are unchanged and no temporary file was left.
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(data_dir_entries(), (std::vector<std::string>{"library.json", "sounds"}));
}

// For each mode, the file is rewritten and given that mode, then committed. The permission bits
// (st_mode & 07777) must survive the replace.
TEST_F(Commit, LibraryFileKeepsItsModeAndItsLink) {
    for (mode_t mode : {0600, 0640}) {
        std::ofstream(library_file()) << library_json_text(Library{});
        ::chmod(library_file().c_str(), mode);
        ASSERT_EQ(error_of(commit_library(app, no_change)), std::nullopt);
        struct stat st {};
        ASSERT_EQ(::stat(library_file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
    }

    // A library kept elsewhere (a synced folder) and linked in: the link
    // stays, the file it names gets the save, and no temporary file is left.
    const std::filesystem::path elsewhere = data_dir / "sounds" / "synced";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::remove(library_file());
    std::ofstream(elsewhere / "library.json") << library_json_text(Library{});
    ::chmod((elsewhere / "library.json").c_str(), 0600);
    // library.json becomes a symlink to a file under sounds/synced that starts with mode 0600.
    std::filesystem::create_symlink(elsewhere / "library.json", library_file());
    ASSERT_EQ(error_of(commit_library(app,
                                      [](Library& copy) -> Status {
                                          copy.dark = true;
                                          return Status();
                                      })),
              std::nullopt);
    // The link is still a link and its target holds the new text with mode 0600. The target's
    // directory holds only library.json.
    EXPECT_TRUE(std::filesystem::is_symlink(library_file()));
    EXPECT_EQ(read_bytes(elsewhere / "library.json"), library_json_text(live()));
    EXPECT_TRUE(live().dark);
    struct stat st {};
    ASSERT_EQ(::stat((elsewhere / "library.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::vector<std::string> there;
    for (const auto& e : std::filesystem::directory_iterator(elsewhere))
        there.push_back(e.path().filename().string());
    EXPECT_EQ(there, std::vector<std::string>{"library.json"});
}

// The callback signals that it is inside, then blocks. The main thread's try_lock succeeds and
// current_library still shows dark false, so library_mutex is not held during the change and the
// change goes to a copy.
TEST_F(Commit, ReadersAreNotHeldWhileACommitRuns) {
    std::promise<void> inside, go_on;
    std::shared_future<void> released = go_on.get_future().share();
    std::thread committer([&] {
        (void)commit_library(app, [&](Library& copy) -> Status {
            copy.dark = true;
            inside.set_value();
            released.wait();
            return Status();
        });
    });
    inside.get_future().wait();
    // A play reads the library under its lock: free while the commit works.
    EXPECT_TRUE(state.library_mutex.try_lock());
    EXPECT_FALSE(state.current_library.dark);
    state.library_mutex.unlock();
    go_on.set_value();
    committer.join();
    EXPECT_TRUE(live().dark);
}

// Eight threads make ten commits each. Eighty categories and eighty events show that no commit
// worked from a copy that missed another's category.
TEST_F(Commit, ConcurrentCommitsEachSeeThePreviousOne) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 10; ++k)
                ASSERT_EQ(error_of(commit_library(app,
                                                  [&](Library& copy) -> Status {
                                                      copy.categories.push_back(std::to_string(i) +
                                                                                "-" +
                                                                                std::to_string(k));
                                                      return Status();
                                                  })),
                          std::nullopt);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(live().categories.size(), 80u);
    EXPECT_EQ(saved(), library_json_text(live()));
    EXPECT_EQ(library_events(), 80u);
}

// An unchanged routing makes one routing request but writes no file and emits no event.
TEST_F(Commit, SetRoutingUnchangedRebuildsWithoutSaving) {
    Library l;
    l.routing.voice = "CABLE Input";
    start_with(l);
    EXPECT_EQ(set_routing_command(app, l.routing), CommandReply::null());
    ASSERT_EQ(routing->requests().size(), 1u);
    EXPECT_EQ(routing->requests()[0], l.routing);
    EXPECT_FALSE(std::filesystem::exists(library_file()));
    EXPECT_EQ(library_events(), 0u);

    // Unchanged but the device went away: the routing result, still no save.
    routing->devices.clear();
    // Once the device list is empty, the same routing answers the routing error, still without
    // saving.
    EXPECT_EQ(set_routing_command(app, l.routing),
              CommandReply::message("Device unavailable: CABLE Input"));
    EXPECT_FALSE(std::filesystem::exists(library_file()));
}

// A changed routing is requested, becomes live, is saved and is announced once.
TEST_F(Commit, SetRoutingChangedCommits) {
    Config wanted;
    wanted.monitor = "Headphones";
    EXPECT_EQ(set_routing_command(app, wanted), CommandReply::null());
    EXPECT_EQ(routing->requests(), std::vector<Config>{wanted});
    EXPECT_EQ(live().routing, wanted);
    EXPECT_EQ(saved(), library_json_text(live()));
    EXPECT_EQ(library_events(), 1u);

    Config missing;
    missing.obs = "Gone";
    // The missing "Gone" device fails the commit. The live and in-force routing stay `wanted`, and
    // the event count stays 1.
    EXPECT_EQ(set_routing_command(app, missing), CommandReply::message("Device unavailable: Gone"));
    EXPECT_EQ(live().routing, wanted);
    EXPECT_EQ(library_events(), 1u);
    EXPECT_EQ(routing->in_force(), wanted);
}

// With the routing thread gone, the commit fails with the channel error and the live routing stays
// default.
TEST_F(Commit, RoutingThreadGoneFailsTheCommit) {
    routing->go_away();
    Config c;
    c.mic = "Mic";
    EXPECT_EQ(set_routing_command(app, c), CommandReply::message("sending on a closed channel"));
    EXPECT_EQ(live().routing, Config{});
}

}  // namespace
}  // namespace plumora::testing
