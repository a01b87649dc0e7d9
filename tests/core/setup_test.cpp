/*
 * Drives setup_core against a temporary data folder, with routing and engine starts faked. It
 * checks what a first start creates, how a saved library.json is read, which damaged or odd
 * library files stop start-up, and how leftover import files in the sounds folder are settled. The
 * fixture's start_routing keeps the Config it is handed, and start_engine notes whether it got
 * that same routing link, so tests see the saved routing pass from the library into both.
 * default_data_dir is checked against XDG_DATA_HOME and HOME.
 */
#include "core/setup.hpp"

#include <sys/stat.h>

#include <set>

#include "base/os_error.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"
#include "support/core_fixture.hpp"
#include "support/status_text.hpp"
#include "support/temp_dir.hpp"

namespace plumora::testing {
namespace {

class Setup : public ::testing::Test {
  protected:
    // Hotkeys get a real hotkey thread whose factory yields nullptr. Routing and engine starts are
    // stubs that store their arguments in the fields below and return the shared fakes.
    Setup() {
        data_dir = root / "share" / "com.plumora.soundboard";
        services.start_hotkeys = hotkey_thread_service([] { return nullptr; }, nullptr);
        services.start_routing = [this](App&, const Config& saved) {
            started_routing = saved;
            return RoutingStart{routing, nullptr};
        };
        services.start_engine = [this](App&, const RoutingStart& r) {
            // True only when the engine start receives the very routing object that start_routing
            // returned.
            engine_got_routing = r.link == routing;
            return engine;
        };
    }
    TempDir root{"plumora-setup"};
    std::filesystem::path data_dir;
    FakeShell shell;
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
    std::shared_ptr<FakeRouting> routing = std::make_shared<FakeRouting>();
    CoreServices services;
    std::optional<Config> started_routing;
    bool engine_got_routing = false;
};

TEST_F(Setup, FirstStartCreatesTheFoldersAndUsesTheDefaults) {
    auto core = setup_core(shell, data_dir, services);
    ASSERT_TRUE(core.ok()) << core.error();
    EXPECT_TRUE(std::filesystem::is_directory(data_dir / "sounds"));
    // A first start makes the sounds folder but writes no library file; the default Library lives
    // only in state.
    EXPECT_FALSE(std::filesystem::exists(data_dir / "library.json"));
    AppState& state = core.value()->state;
    EXPECT_EQ(state.current_library, Library{});
    EXPECT_EQ(state.data_dir, data_dir);
    EXPECT_EQ(error_of(core.value()->startup_error), std::nullopt);
    EXPECT_EQ(started_routing, Config{});
    EXPECT_TRUE(engine_got_routing);
    // The engine's only command at start is the library's transport fade, which is 0.25 0.25 for a
    // default Library.
    EXPECT_EQ(engine->sent(), std::vector<std::string>{"SetTransportFade 0.25 0.25"});
    EXPECT_EQ(library_command(state), CommandReply::json(library_json_text(Library{})));
}

TEST_F(Setup, SavedLibraryIsReadAndItsBadHotkeyBecomesTheStartupMessage) {
    Library saved;
    saved.sounds = {make_sound("id-1", "One"), make_sound("id-2", "Two")};
    // This hotkey does not parse, yet setup still succeeds; the parse message is kept as
    // startup_error instead.
    saved.sounds[0].hotkey = "Ctrl+NoSuchKey";
    saved.sounds[1].hotkey = "F2";
    saved.routing.voice = "CABLE Input";
    saved.transport_fade = {1.5, 0};
    std::filesystem::create_directories(data_dir);
    std::ofstream(data_dir / "library.json") << library_json_text(saved);

    auto core = setup_core(shell, data_dir, services);
    ASSERT_TRUE(core.ok()) << core.error();
    EXPECT_EQ(core.value()->state.current_library, saved);
    EXPECT_EQ(error_of(core.value()->startup_error),
              "Unknown key. Use the capture button to record it.");
    EXPECT_EQ(started_routing->voice, "CABLE Input");
    // The saved fade {1.5, 0} is sent as saved, so the engine command comes from the library read
    // from disk.
    EXPECT_EQ(engine->sent(), std::vector<std::string>{"SetTransportFade 1.5 0"});

    // With the real hotkey thread: a commit changing a hotkey to a text that
    // does not parse fails before any map is sent; other commits pass.
    App& app = core.value()->app;
    Sound edited = saved.sounds[1];
    edited.hotkey = "Ctrl+Alt+Nope";
    // Changing the second sound's hotkey to unparsable text is refused with the same message the
    // startup check gave. A commit that touches no hotkey goes through and updates state.
    EXPECT_EQ(save_sound_command(app, edited),
              CommandReply::message("Unknown key. Use the capture button to record it."));
    EXPECT_EQ(board_crossfade_command(app, 3), CommandReply::null());
    EXPECT_EQ(core.value()->state.current_library.board_crossfade, 3);
}

TEST_F(Setup, DamagedLibraryStopsStartUpAndIsLeftAlone) {
    std::filesystem::create_directories(data_dir);
    // Empty text, broken JSON and an object without the expected fields each fail with a message
    // naming a line, and the file's bytes stay untouched.
    for (const std::string& bytes :
         {std::string(), std::string("{\"sounds\":[}"), std::string("{\"dark\":true}")}) {
        std::ofstream(data_dir / "library.json", std::ios::trunc) << bytes;
        auto core = setup_core(shell, data_dir, services);
        ASSERT_FALSE(core.ok()) << bytes;
        EXPECT_NE(core.error().find(" at line "), std::string::npos) << core.error();
        EXPECT_EQ(read_bytes(data_dir / "library.json"), bytes);
    }
}

TEST_F(Setup, UnreadableLibraryAndUncreatableFoldersFailWithTheSystemText) {
    // Reading a directory fails with the system's EISDIR text. A data path under a regular file
    // fails folder creation with ENOTDIR.
    std::filesystem::create_directories(data_dir / "library.json");  // a directory: reading fails
    auto core = setup_core(shell, data_dir, services);
    ASSERT_FALSE(core.ok());
    EXPECT_EQ(core.error(), os_error_message(EISDIR));

    std::ofstream(root / "file") << "x";
    auto blocked = setup_core(shell, root / "file" / "data", services);
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), os_error_message(ENOTDIR));
}

TEST_F(Setup, FifoOrDeviceInPlaceOfTheLibraryIsRefusedAtOnce) {
    std::filesystem::create_directories(data_dir);
    const std::filesystem::path library = data_dir / "library.json";
    ASSERT_EQ(::mkfifo(library.c_str(), 0600), 0);  // no writer: a read would wait for ever
    auto fifo = setup_core(shell, data_dir, services);
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error(), "Not a regular file.");
    // The refusal leaves the FIFO, and below the symlink, in place.
    EXPECT_TRUE(std::filesystem::is_fifo(library));

    std::filesystem::remove(library);
    std::filesystem::create_symlink("/dev/zero", library);  // endless bytes
    auto device = setup_core(shell, data_dir, services);
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error(), "Not a regular file.");
    EXPECT_TRUE(std::filesystem::is_symlink(library));
}

TEST_F(Setup, ImportKilledBetweenItsTwoRenamesIsFinishedAndOthersRemoved) {
    const std::string named = "0b6a2f1e-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
    const std::string unnamed = "1c7b3a2f-4d5e-4f60-9bac-1d2e3f4a5b6c";
    Library saved;
    saved.sounds = {make_sound(named, "Kept")};
    std::filesystem::create_directories(data_dir / "sounds");
    std::ofstream(data_dir / "library.json") << library_json_text(saved);
    const std::filesystem::path sounds = data_dir / "sounds";
    // Part files are named .import-<uuid>.part. One whose uuid is a sound in the library becomes
    // <uuid>.wav with its bytes. One for a uuid not in the library is deleted. A name that is not
    // a uuid is left alone.
    std::ofstream(sounds / (".import-" + named + ".part")) << "named";
    std::ofstream(sounds / (".import-" + unnamed + ".part")) << "unnamed";
    std::ofstream(sounds / ".import-not-a-uuid.part") << "mine";
    // A finished .wav for an id not in the library is kept; only part files are settled.
    std::ofstream(sounds / (unnamed + ".wav")) << "not ours to judge";

    auto core = setup_core(shell, data_dir, services);
    ASSERT_TRUE(core.ok()) << core.error();
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(sounds))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left,
              (std::set<std::string>{named + ".wav", unnamed + ".wav", ".import-not-a-uuid.part"}));
    EXPECT_EQ(read_bytes(sounds / (named + ".wav")), "named");
}

TEST(DataDir, FollowsXdgDataHome) {
    ::setenv("XDG_DATA_HOME", "/x/data", 1);
    // An absolute XDG_DATA_HOME is used as the base. A relative one is ignored in favour of
    // HOME/.local/share.
    EXPECT_EQ(default_data_dir().value(), "/x/data/com.plumora.soundboard");
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(default_data_dir().value(), "/home/u/.local/share/com.plumora.soundboard");
}

}  // namespace
}  // namespace plumora::testing
