/*
 * Exercises the playback commands against a fixture whose recording engine logs each command text
 * it is sent, with a board crossfade of 0.5. LoadGate hooks the engine's load step, so a play
 * started on a worker through task_async can be held mid-load while the test thread issues other
 * commands. The test then releases it to see whether the held play still reaches the engine. The
 * play and playlist generation counters on state act as tickets: exclusive plays, stop-all,
 * playlist stop and deletions bump them, and a held request whose ticket went stale answers
 * without sending. With the engine closed, the commands that reach it must answer the unavailable
 * message.
 */
#include <future>
#include <limits>

#include "base/os_error.hpp"
#include "core/commands.hpp"
#include "core/ports.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"
#include "support/core_fixture.hpp"

namespace plumora::testing {
namespace {

const CommandReply kNull = CommandReply::null();
CommandReply msg(std::string_view text) { return CommandReply::message(std::string(text)); }

// Holds the loading step of the plays of one sound until released.
class LoadGate {
  public:
    // Only loads of this one id block; others pass through on_load at once.
    void hold(const std::string& id) {
        std::lock_guard l(m_);
        held_ = id;
    }
    // Runs on the loading thread: it marks entry, wakes wait_entered, then blocks until release.
    // The flags are never reset, so a gate serves one hold per test.
    void on_load(const Sound& s) {
        std::unique_lock l(m_);
        if (s.id != held_) return;
        entered_ = true;
        cv_.notify_all();
        cv_.wait(l, [&] { return released_; });
    }
    // Lets the test thread wait until the held load has begun, so the commands that follow land
    // while it is in progress.
    void wait_entered() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return entered_; });
    }
    void release() {
        std::lock_guard l(m_);
        released_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::string held_;
    bool entered_ = false, released_ = false;
};

class PlayCommands : public CoreTest {
  protected:
    PlayCommands() {
        Library l = sample_library();
        l.board_crossfade = 0.5;
        start_with(l);
        for (auto id : {kA, kB, kC}) make_wav(id);
        // Each load the engine makes passes through the gate, which blocks only the id given to
        // hold.
        engine->on_load = [this](const Sound& s) { gate.on_load(s); };
    }
    // A task command's body on a worker, as the bridge starts it.
    std::future<CommandReply> task_async(std::function<CommandReply()> body) {
        // The promise is shared so that whichever callback runs, the body's result or the failure
        // text, fulfils it and get() returns.
        auto p = std::make_shared<std::promise<CommandReply>>();
        auto f = p->get_future();
        runtime.spawn([p, body] { p->set_value(body()); },
                      [p](const std::string& text) { p->set_value(CommandReply::message(text)); });
        return f;
    }
    std::future<CommandReply> play_async(std::string id, std::optional<bool> layer) {
        return task_async([this, id, layer] { return play_command(app, id, layer); });
    }
    std::future<CommandReply> start_playlist_async() {
        return task_async([this] { return start_playlist_command(app); });
    }
    LoadGate gate;
};

TEST_F(PlayCommands, ExclusiveAndLayeredPlays) {
    // An absent layer flag plays exclusively, like false, and both carry the fixture's 0.5
    // crossfade; the layered play sends none.
    EXPECT_EQ(play_command(app, kA, std::nullopt), kNull);
    EXPECT_EQ(play_command(app, kB, false), kNull);
    EXPECT_EQ(play_command(app, kC, true), kNull);
    EXPECT_EQ(engine->sent(),
              (std::vector<std::string>{std::string("Play ") + kA + " exclusive crossfade=0.5",
                                        std::string("Play ") + kB + " exclusive crossfade=0.5",
                                        std::string("Play ") + kC + " layered"}));
    // Only the two exclusive plays bump the play and playlist generations; the layered one and the
    // unknown id do not.
    EXPECT_EQ(state.play_generation, 2u);
    EXPECT_EQ(state.playlist_generation, 2u);
    EXPECT_EQ(play_command(app, "nobody", std::nullopt), msg("Sound not found."));
    EXPECT_EQ(state.play_generation, 2u);
}

TEST_F(PlayCommands, LoadFailurePassesTheMessageOnAndKeepsTheTicket) {
    std::filesystem::remove(sound_file_path(data_dir, kA));
    // The load failure's OS error text is returned as is, and the play generation already taken
    // stays at 1.
    EXPECT_EQ(play_command(app, kA, std::nullopt), msg(os_error_message(ENOENT)));
    EXPECT_EQ(state.play_generation, 1u);
    EXPECT_TRUE(engine->sent().empty());
}

TEST_F(PlayCommands, NewerExclusivePlaySupersedesOneStillLoading) {
    gate.hold(kA);
    auto first = play_async(kA, std::nullopt);
    gate.wait_entered();
    // The newer exclusive play takes a later ticket while kA is still loading.
    EXPECT_EQ(play_command(app, kB, std::nullopt), kNull);
    gate.release();
    // The superseded play answers null yet sends nothing.
    EXPECT_EQ(first.get(), kNull);
    EXPECT_EQ(engine->sent(),
              std::vector<std::string>{std::string("Play ") + kB + " exclusive crossfade=0.5"});
}

TEST_F(PlayCommands, LayeredPlayIsNeverSuperseded) {
    gate.hold(kA);
    auto layered = play_async(kA, true);
    gate.wait_entered();
    EXPECT_EQ(play_command(app, kB, std::nullopt), kNull);
    EXPECT_EQ(transport_command(state, "stop-all", std::nullopt, std::nullopt, std::nullopt),
              kNull);
    // After release the layered play is still sent, even after an exclusive play and stop-all.
    gate.release();
    EXPECT_EQ(layered.get(), kNull);
    EXPECT_EQ(engine->sent(),
              (std::vector<std::string>{std::string("Play ") + kB + " exclusive crossfade=0.5",
                                        "StopAll", std::string("Play ") + kA + " layered"}));
}

TEST_F(PlayCommands, StopAllDropsAPlayStillLoading) {
    gate.hold(kA);
    auto play = play_async(kA, std::nullopt);
    gate.wait_entered();
    EXPECT_EQ(transport_command(state, "stop-all", std::nullopt, std::nullopt, std::nullopt),
              kNull);
    gate.release();
    EXPECT_EQ(play.get(), kNull);
    EXPECT_EQ(engine->sent(), std::vector<std::string>{"StopAll"});
}

TEST_F(PlayCommands, SoundDeletedWhileLoading) {
    gate.hold(kA);
    auto play = play_async(kA, std::nullopt);
    gate.wait_entered();
    ASSERT_EQ(remove_sound_command(app, kA), kNull);
    // Clearing the log discards the RemoveSounds record, so the check below sees only what the
    // held play sends.
    engine->clear();
    gate.release();
    // Unlike a superseded play, one whose sound was removed reports it.
    EXPECT_EQ(play.get(), msg("Sound no longer exists."));
    EXPECT_TRUE(engine->sent().empty());
}

TEST_F(PlayCommands, ClosedEngineAnswersTheUnavailableMessage) {
    engine->close();
    // Each command that talks to the engine answers this same text once the engine is closed.
    const auto unavailable = msg(AUDIO_UNAVAILABLE_MESSAGE);
    EXPECT_EQ(play_command(app, kA, std::nullopt), unavailable);
    EXPECT_EQ(play_command(app, kA, true), unavailable);
    EXPECT_EQ(start_playlist_command(app), unavailable);
    EXPECT_EQ(seek_command(state, kA, 1), unavailable);
    for (const char* action : {"pause", "resume", "stop-all", "loop", "playlist-stop",
                               "playlist-next", "playlist-previous"})
        EXPECT_EQ(transport_command(state, action, kA, 0.5f, true), unavailable) << action;
    // Reading commands still work.
    EXPECT_TRUE(library_command(state).ok());
    EXPECT_TRUE(waveform_command(app, kA).ok());
}

TEST_F(PlayCommands, TransportActions) {
    struct Case {
        const char* action;
        std::optional<std::string> id;
        std::optional<float> gain;
        std::optional<bool> enabled;
        CommandReply reply;
        std::vector<std::string> sent;
    };
    // Each row clears the log first. Stop needs an id, gain must be given and lie within 0 to 1,
    // loop without enabled turns looping off, and action names are case-sensitive.
    const Case cases[] = {
        {"pause", std::nullopt, std::nullopt, std::nullopt, kNull, {"TogglePause"}},
        {"resume", std::nullopt, std::nullopt, std::nullopt, kNull, {"Resume"}},
        {"stop", "abc", std::nullopt, std::nullopt, kNull, {"Stop abc"}},
        {"stop", std::nullopt, 1.0f, true, msg("Select a sound."), {}},
        {"loop", std::nullopt, std::nullopt, true, kNull, {"SetLoop on"}},
        {"loop", std::nullopt, std::nullopt, std::nullopt, kNull, {"SetLoop off"}},
        {"gain", std::nullopt, 1.0f, std::nullopt, kNull, {"SetVolume 1"}},
        {"gain", std::nullopt, 0.0f, std::nullopt, kNull, {"SetVolume 0"}},
        {"gain", std::nullopt, 1.01f, std::nullopt, msg("Invalid gain."), {}},
        {"gain",
         std::nullopt,
         std::numeric_limits<float>::quiet_NaN(),
         std::nullopt,
         msg("Invalid gain."),
         {}},
        {"gain", std::nullopt, std::nullopt, std::nullopt, msg("Invalid gain."), {}},
        {"playlist-next", std::nullopt, std::nullopt, std::nullopt, kNull, {"SkipTrack"}},
        {"playlist-previous",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         kNull,
         {"SkipTrack backward"}},
        {"Pause", std::nullopt, std::nullopt, std::nullopt, msg("Unknown transport action."), {}},
    };
    for (const auto& c : cases) {
        engine->clear();
        EXPECT_EQ(transport_command(state, c.action, c.id, c.gain, c.enabled), c.reply) << c.action;
        EXPECT_EQ(engine->sent(), c.sent) << c.action;
    }
    // None of the rows above touch either generation.
    EXPECT_EQ(state.play_generation, 0u);
    EXPECT_EQ(state.playlist_generation, 0u);
    EXPECT_EQ(transport_command(state, "playlist-stop", std::nullopt, std::nullopt, std::nullopt),
              kNull);
    EXPECT_EQ(state.play_generation, 0u);
    // Stopping the playlist bumps only its own generation, while stop-all bumps both.
    EXPECT_EQ(state.playlist_generation, 1u);
    EXPECT_EQ(transport_command(state, "stop-all", std::nullopt, std::nullopt, std::nullopt),
              kNull);
    EXPECT_EQ(state.play_generation, 1u);
    EXPECT_EQ(state.playlist_generation, 2u);
}

TEST_F(PlayCommands, Seek) {
    EXPECT_EQ(seek_command(state, kA, 2), kNull);
    // The id is passed through without a library lookup, and negative zero is sent as 0.
    EXPECT_EQ(seek_command(state, "not looked up", -0.0), kNull);
    for (double bad : {-0.001, std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(seek_command(state, kA, bad), msg("Invalid playback position.")) << bad;
    EXPECT_EQ(engine->sent(),
              (std::vector<std::string>{std::string("Seek ") + kA + " 2", "Seek not looked up 0"}));
}

TEST_F(PlayCommands, StartPlaylistSkipsMissingFilesAndReportsThem) {
    std::filesystem::remove(sound_file_path(data_dir, kB));
    Library l = live();
    // Tracks: kA, an id not in the library, kB whose file was removed above, and kA again.
    l.playlist.tracks = {kA, "deleted", kB, kA};
    l.playlist.crossfade = 2;
    l.playlist.repeat = true;
    start_with(l);
    EXPECT_EQ(start_playlist_command(app), kNull);
    // The unknown id is dropped and kB skipped; kA is kept twice, and the crossfade and repeat
    // settings are appended.
    EXPECT_EQ(engine->sent(), std::vector<std::string>{std::string("StartPlaylist ") + kA + " " +
                                                       kA + " crossfade=2 repeat"});
    // Only kB, which is in the library but lacks its file, is reported by name, with target all.
    EXPECT_EQ(shell.events_named("playlist-skipped"),
              (std::vector<EmittedEvent>{{"playlist-skipped", "all", "[\"Beta\"]"}}));
    EXPECT_EQ(state.playlist_generation, 1u);
}

TEST_F(PlayCommands, StartPlaylistWithNothingPlayable) {
    Library l = live();
    l.playlist.tracks = {"deleted"};
    start_with(l);
    // An id not in the library, on its own, leaves nothing to play.
    EXPECT_EQ(start_playlist_command(app),
              msg("There are no playable WAV tracks in this playlist."));
    l.playlist.tracks = {kC};
    start_with(l);
    std::filesystem::remove(sound_file_path(data_dir, kC));
    // A known sound whose file is missing gives the same message.
    EXPECT_EQ(start_playlist_command(app),
              msg("There are no playable WAV tracks in this playlist."));
    EXPECT_TRUE(engine->sent().empty());
    // Failing starts send nothing and report no skipped tracks.
    EXPECT_TRUE(shell.events_named("playlist-skipped").empty());
}

TEST_F(PlayCommands, QueueStartIsSupersededByExclusivePlayButNotByLayered) {
    // The queue's preparation is held while other requests land.
    std::mutex m;
    std::condition_variable cv;
    bool preparing = false, go = false;
    // Blocks in the playlist preparation step until the test sets go, then prepares as usual.
    class HeldEngine : public RecordingEngine {
      public:
        std::function<void()> before_prepare;
        TrackPreparation prepare_playlist_tracks(const std::filesystem::path& d,
                                                 const std::vector<Sound>& s,
                                                 bool shuffle) override {
            before_prepare();
            return RecordingEngine::prepare_playlist_tracks(d, s, shuffle);
        }
    };
    auto held = std::make_shared<HeldEngine>();
    held->before_prepare = [&] {
        std::unique_lock l(m);
        preparing = true;
        cv.notify_all();
        cv.wait(l, [&] { return go; });
    };
    // Commands now reach the held engine, so its log, not the fixture's, is checked below.
    state.engine_commands = held;
    // Resets the flags and starts the queue on a worker, then waits until it is inside
    // preparation. It runs the meanwhile action there, then releases the queue and returns its
    // reply.
    auto run_with = [&](std::function<void()> meanwhile) {
        {
            std::lock_guard l(m);
            preparing = go = false;
        }
        auto queue = start_playlist_async();
        {
            std::unique_lock l(m);
            cv.wait(l, [&] { return preparing; });
        }
        meanwhile();
        {
            std::lock_guard l(m);
            go = true;
            cv.notify_all();
        }
        return queue.get();
    };
    EXPECT_EQ(run_with([&] { EXPECT_EQ(play_command(app, kC, true), kNull); }), kNull);
    ASSERT_EQ(held->sent().size(), 2u);
    // rfind at position 0 tests that the second command starts with StartPlaylist.
    EXPECT_EQ(held->sent()[1].rfind("StartPlaylist", 0), 0u)
        << "a layered play leaves the queue alone";
    held->clear();
    EXPECT_EQ(run_with([&] { EXPECT_EQ(play_command(app, kC, std::nullopt), kNull); }), kNull);
    // An exclusive play during preparation supersedes the queue, which still answers null but
    // sends nothing.
    EXPECT_EQ(held->sent(),
              std::vector<std::string>{std::string("Play ") + kC + " exclusive crossfade=0.5"});
    held->clear();
    EXPECT_EQ(run_with([&] { EXPECT_EQ(remove_sound_command(app, kC), kNull); }), kNull);
    // Removing a sound during preparation also drops the queue start.
    EXPECT_EQ(held->sent(), std::vector<std::string>{std::string("RemoveSounds ") + kC});
}

TEST_F(PlayCommands, LibraryAndWaveform) {
    // Reading the library returns the same JSON text the save path writes.
    EXPECT_EQ(library_command(state), CommandReply::json(library_json_text(live())));
    EXPECT_EQ(waveform_command(app, kA), CommandReply::json("[0.5,0.25,1.0]"));
    EXPECT_EQ(waveform_command(app, "nobody"), msg("Sound not found."));
    std::filesystem::remove(sound_file_path(data_dir, kB));
    // A known sound whose file is missing reports the OS error, while an unknown id reports not
    // found.
    EXPECT_EQ(waveform_command(app, kB), msg(os_error_message(ENOENT)));
}

}  // namespace
}  // namespace plumora::testing
