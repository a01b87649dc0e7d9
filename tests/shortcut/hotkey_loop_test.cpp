/*
 * Drives HotkeyLoop one turn at a time against a fake key source. The fake reads from a
 * FakeKeyboard that the test and the loop share under its mutex. Recorder turns each fired action
 * into a line of text, so a test compares what fired with a list of strings. In these tests a turn
 * takes at most one queued map update and answers it before handling keys, and turn returns false
 * once the update channel is closed and drained. The last test runs the loop on its own thread
 * through spawn_hotkey_thread.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "library/records.hpp"
#include "shortcut/chord.hpp"
#include "shortcut/hotkey_map.hpp"
#include "shortcut/hotkey_thread.hpp"
#include "shortcut/hotkey_thread_internal.hpp"
#include "shortcut/key_state.hpp"
#include "support/eventually.hpp"
#include "support/status_text.hpp"

namespace plumora {
namespace {

// OWN_PID is handed to the loop as its own process, so a keyboard focused on it counts as the app
// itself.
constexpr std::uint32_t OWN_PID = 100, OTHER_PID = 200;

// What the fake keyboard holds; the test and the loop share it.
struct FakeKeyboard {
    // Guards every field below, because in the spawned-thread test the hotkey thread reads them
    // while the test writes them.
    std::mutex mutex;
    // Key events as a code and a pressed flag, handed to the loop on the next deliver and then
    // cleared.
    std::vector<std::pair<std::uint32_t, bool>> events;
    KeySet held;
    std::uint32_t focused = OWN_PID;
    int waits = 0;
};

class FakeKeySource : public KeySource {
  public:
    explicit FakeKeySource(std::shared_ptr<FakeKeyboard> kb) : kb_(std::move(kb)) {}
    void deliver(KeyState& state) override {
        std::lock_guard lock(kb_->mutex);
        for (auto [code, down] : kb_->events) on_key(state, code, down);
        kb_->events.clear();
    }
    KeySet poll() override {
        std::lock_guard lock(kb_->mutex);
        return kb_->held;
    }
    std::uint32_t focused_pid() override {
        std::lock_guard lock(kb_->mutex);
        return kb_->focused;
    }
    // Counts the call instead of sleeping, so turns run back to back and a test can check that
    // each turn waited.
    void wait(std::chrono::milliseconds) override {
        std::lock_guard lock(kb_->mutex);
        ++kb_->waits;
    }

  private:
    std::shared_ptr<FakeKeyboard> kb_;
};

// Locked because in the spawned-thread test the hotkey thread adds entries while the test takes
// them.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> log;

    void add(std::string s) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(s));
    }
    // Empties the log as it returns it, so each check sees only what fired since the last take.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(log, {});
    }
    // The third callback gets an event name and a payload; the tests expect app-hotkey for app
    // actions and captured-hotkey in capture mode, each with a quoted payload.
    HotkeyActions actions() {
        return HotkeyActions{
            [this](const std::string& id) { add("play " + id); },
            [this] { add("overlay"); },
            [this](std::string_view event, std::string payload) {
                add(std::string(event) + " " + payload);
            },
        };
    }
};

using Log = std::vector<std::string>;

// A reply that arrived and carries no message.
const std::optional<Status> ANSWERED{std::in_place};

struct LoopFixture : ::testing::Test {
    std::shared_ptr<FakeKeyboard> kb = std::make_shared<FakeKeyboard>();
    Recorder recorder;
    Sender<HotkeyUpdate> updates;
    // Flags shared with the loop: capture reports chords instead of firing them, and editing
    // blocks every hotkey while the app's own process has focus.
    std::shared_ptr<std::atomic<bool>> capture = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> editing = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<HotkeyLoop> loop;

    // The loop owns the receiving end and the fixture keeps the sender, so replacing updates with
    // an empty Sender closes the channel.
    void SetUp() override {
        auto [tx, rx] = make_channel<HotkeyUpdate>();
        updates = std::move(tx);
        loop = std::make_unique<HotkeyLoop>(std::move(rx), recorder.actions(), capture, editing,
                                            std::make_unique<FakeKeySource>(kb), OWN_PID);
    }

    // Queues a map; the reply end is returned so the test can see the answer.
    OneShotReceiver<Status> send(HotkeyMap map) {
        auto [reply, answer] = make_oneshot<Status>();
        EXPECT_TRUE(updates.send(HotkeyUpdate{std::move(map), std::move(reply)}));
        return std::move(answer);
    }
    // Runs one turn so the map is in force and answered before a test queues any key.
    void install(HotkeyMap map) {
        auto answer = send(std::move(map));
        ASSERT_TRUE(loop->turn());
        ASSERT_EQ(answer.recv(), ANSWERED);
    }
    void keys(std::vector<std::pair<std::uint32_t, bool>> events) {
        std::lock_guard lock(kb->mutex);
        kb->events.insert(kb->events.end(), events.begin(), events.end());
    }
    void tap(std::uint32_t code) { keys({{code, true}, {code, false}}); }
};

constexpr Chord A{0, 0x41}, B{0, 0x42};

// Before any update there is no map, so a tap fires nothing and not even the modifiers are polled,
// unlike an empty map installed later.
TEST_F(LoopFixture, NothingFiresBeforeTheFirstUpdate) {
    tap(0x41);
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(recorder.take(), Log{});
    EXPECT_TRUE(loop->polled_keys().empty());
}

// The update and the tap are queued before one turn and the chord fires in that turn, so the
// update is applied before keys are delivered.
TEST_F(LoopFixture, AnUpdateIsInForceBeforeThatTurnsChords) {
    auto answer = send({{A, {HotkeyAction::play_sound("s1"), false}}});
    tap(0x41);
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(answer.recv(), ANSWERED);
    EXPECT_EQ(recorder.take(), Log{"play s1"});
}

// The first turn installs only A's map. The second installs B's map, which drops A, so of the taps
// on A and B only B fires.
TEST_F(LoopFixture, OneUpdatePerTurnAndTheNewMapReplacesTheOld) {
    auto first = send({{A, {HotkeyAction::play_sound("a"), false}}});
    auto second = send({{B, {HotkeyAction::play_sound("b"), false}}});
    tap(0x41);
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(recorder.take(), Log{"play a"});
    tap(0x41);
    tap(0x42);
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(recorder.take(), Log{"play b"});
    EXPECT_TRUE(first.recv().has_value());
    EXPECT_TRUE(second.recv().has_value());
}

TEST_F(LoopFixture, ActionsAndTheirPayloads) {
    install({{A, {HotkeyAction::toggle_overlay(), false}},
             {B, {HotkeyAction::play_sound("id-1"), false}},
             {{MOD_CTRL, 0x53}, {HotkeyAction::app_action("stop-all"), false}}});
    tap(0x41);
    tap(0x42);
    // 0xA2 held down counts as Ctrl, so 0x53 pressed under it matches the Ctrl binding.
    keys({{0xA2, true}, {0x53, true}, {0x53, false}, {0xA2, false}});
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(recorder.take(), (Log{"overlay", "play id-1", "app-hotkey \"stop-all\""}));
}

// The first chord of a turn is reported as formatted text and the rest of that turn's taps are
// dropped. Nothing plays, and the loop leaves the capture flag set for the caller to clear.
TEST_F(LoopFixture, CaptureReportsOnlyTheFirstChordOfATurnAndFiresNothing) {
    install(
        {{A, {HotkeyAction::play_sound("a"), true}}, {B, {HotkeyAction::play_sound("b"), true}}});
    capture->store(true);
    keys({{0xA2, true}, {0xA0, true}, {0x41, true}, {0x41, false}, {0xA0, false}, {0xA2, false}});
    tap(0x42);
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(recorder.take(), Log{"captured-hotkey \"Ctrl+Shift+A\""});
    tap(0x42);
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(recorder.take(), Log{"captured-hotkey \"B\""});
    EXPECT_TRUE(capture->load());
    capture->store(false);
    tap(0x42);
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(recorder.take(), Log{"play b"});
}

// With focus on another process or on none (0), only global entries fire and editing is ignored.
// With focus on the app, every entry fires unless editing is set, which blocks global entries too.
TEST_F(LoopFixture, FocusRule) {
    struct Case {
        std::uint32_t focused;
        bool global, editing, fires;
    };
    const Case cases[] = {
        {OTHER_PID, false, false, false}, {OTHER_PID, true, false, true},
        {OTHER_PID, true, true, true},    {OWN_PID, false, false, true},
        {OWN_PID, true, false, true},     {OWN_PID, false, true, false},
        {OWN_PID, true, true, false},     {0, false, false, false},
        {0, true, false, true},           {0, true, true, true},
    };
    for (const auto& c : cases) {
        install({{A, {HotkeyAction::play_sound("a"), c.global}}});
        {
            std::lock_guard lock(kb->mutex);
            kb->focused = c.focused;
        }
        editing->store(c.editing);
        tap(0x41);
        ASSERT_TRUE(loop->turn());
        EXPECT_EQ(recorder.take(), c.fires ? Log{"play a"} : Log{})
            << "focused " << c.focused << " global " << c.global << " editing " << c.editing;
    }
}

// The modifiers come first, then one code per binding with duplicates kept. A and Shift+A both add
// 0x41, while the Ctrl binding on 0xA4 adds nothing because that code is already a modifier.
TEST_F(LoopFixture, PolledKeysAreTheModifiersAndTheBoundKeys) {
    install({{A, {HotkeyAction::play_sound("a"), false}},
             {{MOD_CTRL, 0xA4}, {HotkeyAction::play_sound("ctrl-alt"), false}},
             {{MOD_SHIFT, 0x41}, {HotkeyAction::play_sound("shift-a"), false}}});
    std::vector<std::uint32_t> polled = loop->polled_keys();
    ASSERT_GE(polled.size(), 8u);
    // Both sides of Shift, Ctrl and Alt, and the two Win keys.
    EXPECT_EQ(POLLED_MODIFIERS,
              (std::array<std::uint32_t, 8>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x5B, 0x5C}));
    EXPECT_TRUE(std::equal(POLLED_MODIFIERS.begin(), POLLED_MODIFIERS.end(), polled.begin()));
    std::vector<std::uint32_t> rest(polled.begin() + 8, polled.end());
    EXPECT_EQ(rest, (std::vector<std::uint32_t>{0x41, 0x41}));
}

TEST_F(LoopFixture, PollingAloneSeesBoundKeysAndModifiers) {
    install(
        {{A, {HotkeyAction::play_sound("a"), false}}, {B, {HotkeyAction::play_sound("b"), false}}});
    auto hold = [&](std::uint32_t code, bool down) {
        std::lock_guard lock(kb->mutex);
        kb->held.set(code, down);
    };
    hold(0x41, true);
    ASSERT_TRUE(loop->turn());
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(recorder.take(), Log{"play a"});
    // An event the poll already saw does not count twice.
    keys({{0x41, true}});
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(recorder.take(), Log{});
    hold(0x41, false);
    ASSERT_TRUE(loop->turn());
    // Unbound keys are not polled; modifiers always are.
    capture->store(true);
    hold(0x43, true);
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(recorder.take(), Log{});
    // A lone modifier pressed and released in capture mode is reported as a chord of that key
    // alone.
    hold(0xA4, true);
    ASSERT_TRUE(loop->turn());
    hold(0xA4, false);
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(recorder.take(), Log{"captured-hotkey \"LeftAlt\""});
}

TEST_F(LoopFixture, EveryTurnWaitsAndAClosedChannelEndsTheLoop) {
    ASSERT_TRUE(loop->turn());
    ASSERT_TRUE(loop->turn());
    EXPECT_EQ(kb->waits, 2);
    auto answer = send({});
    updates = Sender<HotkeyUpdate>();
    ASSERT_TRUE(loop->turn());  // what was queued is still taken
    EXPECT_TRUE(answer.recv().has_value());
    EXPECT_FALSE(loop->turn());
}

TEST(SpawnHotkeyThread, FiresWithItsKeySourceAndEndsWithTheLastSender) {
    auto kb = std::make_shared<FakeKeyboard>();
    kb->focused = 12345;  // another program
    Recorder recorder;
    // The thread's copy of the actions holds this; it is freed when the thread ends.
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    HotkeyActions actions = recorder.actions();
    // This lambda captures alive, so after the reset the thread's copy of the actions is the only
    // owner, and watch expires when that copy is destroyed.
    actions.toggle_overlay = [&recorder, alive] { recorder.add("overlay"); };
    alive.reset();

    HotkeyHandle handle = spawn_hotkey_thread(std::move(actions),
                                              [kb] { return std::make_unique<FakeKeySource>(kb); });
    ASSERT_TRUE(handle.capture && handle.editing);
    EXPECT_FALSE(handle.capture->load());
    EXPECT_FALSE(handle.editing->load());

    Library lib;
    // F7 is the global overlay key, so it fires although another program has focus.
    lib.settings.key = "F7";
    lib.settings.enabled = true;
    EXPECT_EQ(error_of(apply_hotkeys(handle.updates, lib, true)), std::nullopt);
    {
        std::lock_guard lock(kb->mutex);
        kb->events = {{0x76, true}, {0x76, false}};
    }
    Log fired;
    testing::eventually([&] { return !(fired = recorder.take()).empty(); });
    EXPECT_EQ(fired, Log{"overlay"});

    // Replacing the handle drops the last sender, which closes the channel and lets the thread
    // end.
    handle = HotkeyHandle{};
    EXPECT_TRUE(testing::eventually([&] { return watch.expired(); }))
        << "the hotkey thread did not end";
}

}  // namespace
}  // namespace plumora
