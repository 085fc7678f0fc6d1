#include "host_fixture.h"

#include <gtest/gtest.h>

namespace vokara {
namespace {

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
    host.main_window().minimized = true;

    std::optional<InvokeReply> reply;
    CommandCall call;
    call.name = std::string("plugin:") + c.group + "|" + c.command;
    call.window_label = MAIN_WINDOW_LABEL;
    call.app = &host.shell;
    call.responder = Responder([&](InvokeReply r) { reply = r; }, call.name);
    Responder kept = call.responder;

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
    testing::StartedHost host;
    ASSERT_TRUE(host.start());
    // The context here carries no grants, so the shell refuses before any handler runs;
    // the handler itself is covered above. Host commands still pass.
    auto refused = host.shell.invoke_page("plugin:window|title")->first();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    auto host_command = host.shell.invoke_page("set_close_behavior", nlohmann::json{{"mode", "quit"}})->first();
    EXPECT_EQ(host_command->json, "null");
}

} // namespace
} // namespace vokara
