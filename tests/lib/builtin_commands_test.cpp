/*
 * Tests the built-in plugin commands, first by calling dispatch_builtin_command directly on a
 * started host and then through the shell's page invocation. A handled command must answer ok with
 * a fixed JSON value. A declined one must leave its responder unanswered, so that the shell can
 * answer it instead. Through the shell, a granted but unknown command answers "not found" and an
 * ungranted one answers the ACL rejection.
 */
#include "host_fixture.h"

#include <gtest/gtest.h>

namespace vokara {
namespace {

// `group` and `command` are joined into the "plugin:group|command" name. `answer` is the expected
// JSON text when `handled` is true, and is empty otherwise.
struct BuiltinCase {
    const char* group;
    const char* command;
    bool handled;
    const char* answer;
};

class BuiltinCommands : public ::testing::TestWithParam<BuiltinCase> {};

TEST_P(BuiltinCommands, AnswerWhatThisShellHasAndDeclineTheRest)
{
    const BuiltinCase& c = GetParam();
    testing::StartedHost host;
    ASSERT_TRUE(host.start());
    // Minimizing the window gives is_minimized a true value to report.
    host.main_window().minimized = true;

    std::optional<InvokeReply> reply;
    CommandCall call;
    call.name = std::string("plugin:") + c.group + "|" + c.command;
    call.window_label = MAIN_WINDOW_LABEL;
    call.app = &host.shell;
    call.responder = Responder([&](InvokeReply r) { reply = r; }, call.name);
    // This copy is checked after `call` is moved into the dispatcher. The test relies on the
    // copies sharing one answered state.
    Responder kept = call.responder;

    // The return value says whether the command was handled. The cases show that matching is
    // exact: "Title" and an empty command are declined.
    EXPECT_EQ(dispatch_builtin_command(c.group, c.command, std::move(call)), c.handled);
    if (c.handled) {
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->ok);
        EXPECT_EQ(reply->json, c.answer);
    } else {
        EXPECT_FALSE(kept.answered());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BuiltinCommands,
    ::testing::Values(BuiltinCase{"window", "title", true, R"("Vokara")"},
                      BuiltinCase{"window", "is_visible", true, "true"},
                      BuiltinCase{"window", "is_minimized", true, "true"},
                      BuiltinCase{"app", "name", true, R"("vokara-client")"},
                      BuiltinCase{"app", "version", true, R"("0.1.0")"},
                      BuiltinCase{"app", "identifier", true, R"("org.vokara.client")"},
                      BuiltinCase{"app", "shell_version", true, R"("0.1.0")"},
                      BuiltinCase{"app", "bundle_type", false, ""},
                      BuiltinCase{"window", "close", false, ""},
                      BuiltinCase{"window", "Title", false, ""},
                      BuiltinCase{"path", "join", false, ""},
                      BuiltinCase{"tray", "set_icon", false, ""},
                      BuiltinCase{"app", "", false, ""}));

TEST(BuiltinCommands, ThroughTheShellAnUnhandledOneIsNotFound)
{
    // The built context grants the main window's 88 keys, so granted calls reach the handler.
    testing::StartedHost host(build_app_context(EmbeddedAssetTable{}));
    ASSERT_TRUE(host.start());
    struct Case {
        const char* name;
        bool ok;
        std::string answer;
    };
    // Rejections arrive as JSON-encoded strings, so an expected text is dumped with its quotes and
    // escapes.
    const auto text = [](const std::string& t) { return nlohmann::json(t).dump(); };
    for (const Case& c : {
             // Granted, but this shell has no such command: not found, named by its command part.
             Case{"plugin:app|bundle_type", false, text("Command bundle_type not found")},
             Case{"plugin:path|join", false, text("Command join not found")},
             Case{"plugin:window|title", true, R"("Vokara")"},
             Case{"plugin:window|close", false, text("Command plugin:window|close not allowed by ACL")},
             Case{"set_close_behavior", true, "null"},
         }) {
        // Every case sends the same payload. set_close_behavior reads its "mode", and the case
        // list shows the window and app commands answering regardless of it.
        auto reply = host.shell.invoke_page(c.name, nlohmann::json{{"mode", "quit"}})->first();
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->ok, c.ok) << c.name;
        EXPECT_EQ(reply->json, c.answer) << c.name;
    }
}

} // namespace
} // namespace vokara
