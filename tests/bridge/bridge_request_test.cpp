#include "bridge/bridge_request.hpp"

#include <future>

#include "bridge/bridge_request_internal.hpp"
#include "support/core_fixture.hpp"

namespace plumora::testing {
namespace {

class BridgeRequestTest : public CoreTest {
  protected:
    BridgeRequestTest() : context{app, Status(), {}} {}

    // The reply object a request line gets, waiting for a task's; none when
    // the line is no request.
    std::optional<std::string> answer(std::string_view line, const std::string& window = "main") {
        auto replies = std::make_shared<std::promise<std::string>>();
        auto reply = replies->get_future();
        const CommandHandler dispatch = [this](CommandRequest request) {
            return dispatch_command(context, std::move(request));
        };
        if (!handle_request(line, window, dispatch,
                            [replies](std::string text) { replies->set_value(std::move(text)); }))
            return std::nullopt;
        return reply.get();
    }

    CommandContext context;
};

TEST_F(BridgeRequestTest, RequestLinesAndTheirReplies) {
    start_with(sample_library());
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {R"({"id":1,"command":"startup_error","args":{}})", R"({"id":1,"ok":null})"},
        // The id goes back as it came, whatever its JSON form.
        {R"({"id":"seven","command":"startup_error","args":{}})", R"({"id":"seven","ok":null})"},
        {R"({"command":"capture_hotkey","args":{"enabled":false,"more":1},"id":3})",
         R"({"id":3,"ok":null})"},
        {R"({"id":4,"command":"Play","args":{}})", R"({"id":4,"err":"Command Play not found"})"},
        {R"({"id":5,"command":"remove_sound","args":{}})",
         R"({"id":5,"err":"invalid args `id` for command `remove_sound`: command remove_sound )"
         R"(missing required key id"})"},
        // Without an arguments object, as with a bytes payload: the first JSON
        // key fails, and a command without JSON keys needs none.
        {R"({"id":6,"command":"move_sound"})",
         R"({"id":6,"err":"invalid args `id` for command `move_sound`: command move_sound )"
         R"(expected a value for key id but the IPC call used a bytes payload"})"},
        {R"({"id":7,"command":"startup_error"})", R"({"id":7,"ok":null})"},
        // Arguments that are JSON but no object have no members.
        {R"({"id":8,"command":"seek","args":null})",
         R"({"id":8,"err":"invalid args `id` for command `seek`: command seek missing required )"
         R"(key id"})"},
        {R"({"id":9,"command":"seek","args":{"id":"x","seconds":"2"}})",
         R"({"id":9,"err":"invalid args `seconds` for command `seek`: invalid type: string )"
         R"(\"2\", expected f64"})"},
        // A task answers from its worker, after the handler has returned.
        {R"({"id":10,"command":"waveform","args":{}})",
         R"({"id":10,"err":"invalid args `id` for command `waveform`: command waveform missing )"
         R"(required key id"})"},
        // Arguments the JSON reader refuses still get an answer under the id.
        {R"({"id":11,"command":"select_category","args":{"name":"\ud800"}})",
         R"({"id":11,"err":"unexpected end of hex escape at line 1 column 60"})"},
        {R"({"args":{"name":"\udfff"},"id":12,"command":"select_category"})",
         R"({"id":12,"err":"lone leading surrogate in hex escape at line 1 column 23"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer(c.line), std::optional<std::string>(c.reply)) << c.line;
    }
    EXPECT_EQ(live(), sample_library());
    EXPECT_TRUE(engine->sent().empty());
}

TEST_F(BridgeRequestTest, TextsThatAreNoRequestGetNoAnswer) {
    for (const char* line : {"", "not json", "[1,2]", R"({"command":"library","args":{}})",
                             R"({"id":1,"args":{}})", R"({"id":1,"command":5,"args":{}})",
                             R"({"id":1,"command":"library","args":{}} trailing)"}) {
        EXPECT_EQ(answer(line), std::nullopt) << line;
    }
}

TEST_F(BridgeRequestTest, TheCallingWindowReachesTheCommand) {
    EXPECT_EQ(answer(R"({"id":1,"command":"close_main","args":{"quit":true}})", "overlay"),
              R"({"id":1,"err":"Only the main window can close the app."})");
    EXPECT_TRUE(shell.exit_codes().empty());
}

TEST_F(BridgeRequestTest, AValueReplyIsEmbeddedAsItsJson) {
    EXPECT_EQ(answer(R"({"id":2,"command":"overlay_monitors","args":{}})"),
              R"({"id":2,"ok":["Screen 1"]})");
    EXPECT_EQ(reply_object(JsonValue::from_u64(3), CommandReply::message("a \"quoted\"\nline")),
              R"({"id":3,"err":"a \"quoted\"\nline"})");
}

}  // namespace
}  // namespace plumora::testing
