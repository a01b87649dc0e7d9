/*
 * Tests for dispatch_command on the CoreTest fixture. Each request carries a reply callback that
 * fulfils a shared promise, and call waits on its future, so commands that reply from a worker are
 * tested the same way as those that reply at once. The checks cover exact name matching, argument
 * decoding errors that name the failing key, bytes payloads, and optional or null members. They
 * also cover task commands answering after dispatch returns, the calling window, and injected
 * services. engine->sent() and live() show whether a command reached the engine or changed the
 * library.
 */
#include "bridge/dispatch.hpp"

#include <future>

#include "base/result.hpp"
#include "core/commands.hpp"
#include "library/json_value.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"
#include "support/core_fixture.hpp"
#include "support/virtual_audio/virtual_devices.hpp"

namespace plumora::testing {
namespace {

class DispatchTest : public CoreTest {
  protected:
    // Status() fills the startup error slot with a success, so startup_error replies null until a
    // test sets it; the services start empty, so audio_devices is unavailable until a test
    // installs one.
    DispatchTest() : context{app, Status(), {}} {}

    // Runs one request as a page would send it and waits for its answer.
    std::optional<CommandReply> call(const std::string& name, std::string_view args_json,
                                     const std::string& window = "main") {
        // A parse failure fails the test, but value() on it would then end the program.
        auto parsed = parse_json_value(args_json);
        EXPECT_TRUE(parsed.ok()) << parsed.error();
        return call_with(name, std::move(parsed).value(), window);
    }
    // A nullopt args stands for a bytes payload rather than JSON.
    std::optional<CommandReply> call_with(const std::string& name, std::optional<JsonValue> args,
                                          const std::string& window = "main") {
        // The promise is shared because the callback is copied into the request and may run on a
        // worker after dispatch_command has returned.
        auto answer = std::make_shared<std::promise<CommandReply>>();
        auto future = answer->get_future();
        CommandRequest request{name, std::move(args), window,
                               [answer](const CommandReply& r) { answer->set_value(r); }};
        // dispatch_command gives false for an unknown name, and then no reply will come, so
        // waiting on the future would hang.
        if (!dispatch_command(context, std::move(request))) return std::nullopt;
        return future.get();
    }

    CommandContext context;
};

TEST_F(DispatchTest, NamesMatchExactly) {
    // Each name differs from a real command only by case, a space or length, or is empty, and none
    // of them dispatches.
    for (const char* name : {"Play", "play ", "pla", "plays", "LIBRARY", ""}) {
        EXPECT_FALSE(call(name, "{}").has_value()) << name;
    }
    // This is the text the bridge puts in the reply to an unknown name.
    EXPECT_EQ(command_not_found_text("Play"), "Command Play not found");
    EXPECT_TRUE(engine->sent().empty());
}

TEST_F(DispatchTest, ArgumentFailuresNameTheKeyAndChangeNothing) {
    start_with(sample_library());
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"remove_sound", "{}",
         "invalid args `id` for command `remove_sound`: command remove_sound missing required key "
         "id"},
        {"seek", R"({"id":"x","seconds":"2"})",
         "invalid args `seconds` for command `seek`: invalid type: string \"2\", expected f64"},
        {"seek", R"({"id":"x","seconds":null})",
         "invalid args `seconds` for command `seek`: invalid type: null, expected f64"},
        // Decoding follows the documented order: `id` is read before `seconds`.
        {"seek", R"({"seconds":"2"})",
         "invalid args `id` for command `seek`: command seek missing required key id"},
        {"move_sound", R"({"id":"a","target":"b","after":1})",
         "invalid args `after` for command `move_sound`: invalid type: integer `1`, expected a "
         "boolean"},
        {"play", R"({"id":"a","layer":"yes"})",
         "invalid args `layer` for command `play`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"bulk_sounds", R"({"ids":"a","action":"delete"})",
         "invalid args `ids` for command `bulk_sounds`: invalid type: string \"a\", expected a "
         "sequence"},
        {"set_transport_fade", R"({"settings":[1]})",
         "invalid args `settings` for command `set_transport_fade`: invalid length 1, expected "
         "struct "
         "FadeSettings with 2 elements"},
        {"close_main", "{}",
         "invalid args `quit` for command `close_main`: command close_main missing required key "
         "quit"},
    };
    // Every failure arrives as a reply message, and the checks after the loop show that none
    // reached the engine, wrote the library file or changed the live library.
    for (const Case& c : cases) {
        auto reply = call(c.command, c.args);
        ASSERT_TRUE(reply.has_value()) << c.command;
        EXPECT_EQ(*reply, CommandReply::message(c.error)) << c.command << " " << c.args;
    }
    EXPECT_TRUE(engine->sent().empty());
    EXPECT_FALSE(std::filesystem::exists(library_file()));
    EXPECT_EQ(live(), sample_library());
}

TEST_F(DispatchTest, BytesPayloadFailsOnTheFirstJsonKey) {
    // move_sound reads JSON keys, so a bytes payload fails on its first key, id.
    auto reply = call_with("move_sound", std::nullopt);
    EXPECT_EQ(*reply,
              CommandReply::message(
                  "invalid args `id` for command `move_sound`: command move_sound expected a "
                  "value for key id but the IPC call used a bytes payload"));
    // Commands without JSON keys decode nothing, so raw bytes do not matter.
    EXPECT_EQ(*call_with("startup_error", std::nullopt), CommandReply::null());
}

TEST_F(DispatchTest, PlayDecodesLayerAsOptional) {
    start_with(sample_library());
    make_wav(kA);
    // A missing layer and a null layer both play exclusive, and only true plays layered.
    EXPECT_EQ(*call("play", std::string(R"({"id":")") + kA + "\"}"), CommandReply::null());
    EXPECT_EQ(*call("play", std::string(R"({"id":")") + kA + R"(","layer":null})"),
              CommandReply::null());
    EXPECT_EQ(*call("play", std::string(R"({"id":")") + kA + R"(","layer":true})"),
              CommandReply::null());
    auto sent = engine->sent();
    ASSERT_EQ(sent.size(), 3u);
    // rfind at position 0 checks a prefix, since the exclusive message has more text after the
    // mode.
    EXPECT_EQ(sent[0].rfind(std::string("Play ") + kA + " exclusive", 0), 0u);
    EXPECT_EQ(sent[1].rfind(std::string("Play ") + kA + " exclusive", 0), 0u);
    EXPECT_EQ(sent[2], std::string("Play ") + kA + " layered");
}

TEST_F(DispatchTest, NumbersAndExtraMembers) {
    start_with(sample_library());
    // An integer is a number; extra members are ignored.
    EXPECT_EQ(*call("seek", std::string(R"({"id":")") + kA + R"(","seconds":2,"extra":[1,2]})"),
              CommandReply::null());
    // The integer 1 is accepted as the gain and is sent as SetVolume 1.
    EXPECT_EQ(*call("transport", R"({"action":"gain","gain":1})"), CommandReply::null());
    auto sent = engine->sent();
    ASSERT_EQ(sent.size(), 2u);
    // The integer seconds 2 decodes as a number and prints as "2" in the engine message.
    EXPECT_EQ(sent[0], std::string("Seek ") + kA + " 2");
    EXPECT_EQ(sent[1], "SetVolume 1");
}

TEST_F(DispatchTest, EditCategoryWithNullNameIsADeletion) {
    start_with(sample_library());
    // A null name deletes the category Music, leaving only Games.
    EXPECT_EQ(*call("edit_category", R"({"previous":"Music","name":null})"), CommandReply::null());
    EXPECT_EQ(live().categories, std::vector<std::string>{"Games"});
}

TEST_F(DispatchTest, StartupErrorAndHotkeyFlags) {
    EXPECT_EQ(*call("startup_error", "{}"), CommandReply::null());
    // Once startup_error holds a failure, the command replies with its text as a JSON string, and
    // asking twice shows that reading it does not clear it.
    context.startup_error = Failure{"Unknown key. Use the capture button to record it."};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(*call("startup_error", "{}"),
                  CommandReply::json("\"Unknown key. Use the capture button to record it.\""));
    }
    // Enabling capture twice leaves the flag true rather than toggling it.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(*call("capture_hotkey", R"({"enabled":true})"), CommandReply::null());
        EXPECT_TRUE(hotkeys->capture().load());
    }
    EXPECT_EQ(*call("hotkey_editing", R"({"enabled":true})"), CommandReply::null());
    EXPECT_TRUE(hotkeys->editing().load());
    EXPECT_EQ(*call("hotkey_editing", R"({"enabled":false})"), CommandReply::null());
    EXPECT_FALSE(hotkeys->editing().load());
}

TEST_F(DispatchTest, TaskCommandsAnswerAfterDispatchReturns) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // on_load blocks until release, which holds play's task on its worker so the reply cannot come
    // yet.
    engine->on_load = [released](const Sound&) { released.wait(); };
    start_with(sample_library());
    make_wav(kA);

    auto answer = std::make_shared<std::promise<CommandReply>>();
    auto future = answer->get_future();
    CommandRequest request{"play", parse_json_value(std::string(R"({"id":")") + kA + "\"}").value(),
                           "main", [answer](const CommandReply& r) { answer->set_value(r); }};
    ASSERT_TRUE(dispatch_command(context, std::move(request)));
    // A zero timeout shows that the reply was not set by the time dispatch_command returned.
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(future.get(), CommandReply::null());

    // A task's argument failure also arrives from the task.
    auto failed = call("waveform", "{}");
    // The waveform task decodes its arguments on the worker, so even a missing id is answered
    // through the callback.
    EXPECT_EQ(*failed, CommandReply::message(
                           "invalid args `id` for command `waveform`: command waveform missing "
                           "required key id"));
}

TEST_F(DispatchTest, ATaskThatThrowsIsAnsweredWithWhatItThrew) {
    // The file dialog goes away without an answer: the wait for it throws on
    // the worker, before the body could reply.
    auto answer = std::make_shared<std::promise<CommandReply>>();
    auto future = answer->get_future();
    CommandRequest request{"choose_files", JsonValue(JsonValue::Object{}), "main",
                           [answer](const CommandReply& r) { answer->set_value(r); }};
    ASSERT_TRUE(dispatch_command(context, std::move(request)));
    // drop_pick destroys the pending dialog promise, so the worker's wait throws broken_promise,
    // and the reply carries task_failure_text of that exception's what() text.
    shell.drop_pick();
    // The expected text comes from the same exception type because what() text depends on the
    // standard library.
    const std::string broken = std::future_error(std::future_errc::broken_promise).what();
    EXPECT_EQ(future.get(), CommandReply::message(task_failure_text(broken)));
}

TEST_F(DispatchTest, WindowCommandsGetTheCallingWindow) {
    // From the overlay, close_main is refused and no exit code is recorded, while from main it
    // records exit code 0.
    EXPECT_EQ(*call("close_main", R"({"quit":true})", "overlay"),
              CommandReply::message("Only the main window can close the app."));
    EXPECT_TRUE(shell.exit_codes().empty());
    EXPECT_EQ(*call("close_main", R"({"quit":true})", "main"), CommandReply::null());
    EXPECT_EQ(shell.exit_codes(), std::vector<int>{0});
    EXPECT_EQ(*call("overlay_monitors", "{}", "overlay"), CommandReply::json(R"(["Screen 1"])"));
}

TEST_F(DispatchTest, AudioDevicesListsOutputsAndInputsOfTheDeviceLayer) {
    EXPECT_EQ(*call("audio_devices", "{}"),
              CommandReply::message("Command audio_devices is unavailable."));
    // The spec lists CABLE Input twice and a device whose name is null; the reply has CABLE Input
    // once, before Speakers, no entry for the null name, and the input-only Headset Mic only in
    // the second list.
    auto spec = parse_virtual_host_spec(R"({"devices": [
        {"name": "Speakers", "default": true},
        {"name": "CABLE Input"},
        {"name": "CABLE Input"},
        {"name": null},
        {"name": "Headset Mic", "output": false, "input": true}]})",
                                        {});
    ASSERT_TRUE(spec) << spec.error();
    auto host = VirtualAudioHost::create(std::move(spec).value());
    ASSERT_TRUE(host) << host.error();
    context.services.audio_devices = audio_devices_service(*host.value());
    EXPECT_EQ(*call("audio_devices", "{}"),
              CommandReply::json(R"([["CABLE Input","Speakers"],["Headset Mic"]])"));
}

// The sound server may hang: listing its devices must hold up no command
// behind it.
TEST_F(DispatchTest, AudioDevicesWaitsOffTheCallersThreadAndBlocksNothingBehindIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The service blocks until release, standing in for a sound server that hangs.
    context.services.audio_devices = [released] {
        released.wait();
        return CommandReply::message("late");
    };
    start_with(sample_library());
    auto answer = std::make_shared<std::promise<CommandReply>>();
    auto future = answer->get_future();
    CommandRequest request{"audio_devices", parse_json_value("{}").value(), "main",
                           [answer](const CommandReply& r) { answer->set_value(r); }};
    ASSERT_TRUE(dispatch_command(context, std::move(request)));
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // library answers while audio_devices is still blocked, so the device listing is not holding
    // the caller's thread.
    EXPECT_TRUE(call("library", "{}")->ok());
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(future.get(), CommandReply::message("late"));
}

TEST_F(DispatchTest, LibraryRepliesWithTheLibraryText) {
    start_with(sample_library());
    auto reply = call("library", "{}");
    ASSERT_TRUE(reply->ok());
    std::string expected;
    // The expected text is the sample library written by library_json_to_buffer, which the reply
    // must match exactly.
    library_json_to_buffer(sample_library(), expected);
    EXPECT_EQ(reply->text(), expected);
}

}  // namespace
}  // namespace plumora::testing
