// The shell's shared logic over the fake backend: invoke routing, the ready step,
// run events and close prevention, exit, managed state, menus and trays.
#include "shell/fake_shell.h"

#include "lib/exit_codes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vokara::testing {
namespace {

// A function-local static, so build_app_context runs once and every test shares the same context.
const AppContext& built_context() {
    static const AppContext context = build_app_context(EmbeddedAssetTable{});
    return context;
}

/// Records what reached the handlers; each handler answers by `answer_mode`.
struct Handlers {
    std::vector<std::string> host_calls;
    std::vector<std::pair<std::string, std::string>> builtin_calls;
    // When false, both handlers decline by returning false, which the shell turns into a "not
    // found" rejection.
    bool handle = true;
    // Makes only the command handler throw, after it has recorded the call.
    bool throw_in_handler = false;

    // The handlers capture this, so the Handlers object must outlive any shell built from these
    // hooks.
    ShellHooks hooks() {
        ShellHooks h;
        h.command_handler = [this](CommandCall call) {
            host_calls.push_back(call.name);
            if (throw_in_handler) throw std::runtime_error("handler blew up");
            if (!handle) return false;
            call.responder.resolve("{\"handled\":true}");
            return true;
        };
        h.builtin_handler = [this](const std::string& group, const std::string& command, CommandCall call) {
            builtin_calls.emplace_back(group, command);
            if (!handle) return false;
            call.responder.resolve("\"builtin\"");
            return true;
        };
        return h;
    }
};

// Rejection payloads are the message dumped as a JSON string with its quotes, so Command nope not
// found becomes "Command nope not found".
std::string error_text(const std::string& text) { return nlohmann::json(text).dump(); }

// The window label and page URL are what the call claims to come from. host_calls and
// builtin_calls show which handler, if any, was reached.
struct RouteCase {
    const char* name;
    std::string command;
    std::string window;
    std::string url;
    bool handlers_accept;
    bool ok;
    std::string payload;     // expected reply JSON text
    int host_calls;
    int builtin_calls;
};

class InvokeRouting : public ::testing::TestWithParam<RouteCase> {};

// Whatever the route, the page gets exactly one reply, including refusals that never reach a
// handler.
TEST_P(InvokeRouting, AnswersOnceWithTheExpectedReply) {
    const RouteCase& c = GetParam();
    Handlers handlers;
    handlers.handle = c.handlers_accept;
    FakeShell shell(handlers.hooks(), built_context());
    auto reply = shell.invoke_page(c.command, nlohmann::json::object(), c.window, c.url);
    ASSERT_EQ(reply->count(), 1u);
    EXPECT_EQ(reply->first()->ok, c.ok);
    EXPECT_EQ(reply->first()->json, c.payload);
    EXPECT_EQ(int(handlers.host_calls.size()), c.host_calls);
    EXPECT_EQ(int(handlers.builtin_calls.size()), c.builtin_calls);
}

// The app's own page. invoke_page also reports this URL when none is passed, as
// HandlerGetsTheCallAsSent checks.
const std::string local = std::string(APP_ORIGIN) + "/index.html";

// Plain names go to command_handler, and "plugin:<group>|<command>" names go to builtin_handler.
// An unhandled host command is named in full, an unhandled builtin by its command part only. A
// builtin without a grant, a remote or look-alike page, and a window other than main are all
// refused by ACL before any handler runs.
INSTANTIATE_TEST_SUITE_P(
    Shell, InvokeRouting,
    ::testing::Values(
        RouteCase{"HostHandled", "set_close_behavior", "main", local, true, true, "{\"handled\":true}", 1, 0},
        RouteCase{"HostUnhandled", "nope", "main", local, false, false, error_text("Command nope not found"), 1, 0},
        RouteCase{"BuiltinHandled", "plugin:window|title", "main", local, true, true, "\"builtin\"", 0, 1},
        RouteCase{"BuiltinUnhandled", "plugin:window|title", "main", local, false, false,
                  error_text("Command title not found"), 0, 1},
        RouteCase{"BuiltinNotGranted", "plugin:window|close", "main", local, true, false,
                  error_text("Command plugin:window|close not allowed by ACL"), 0, 0},
        RouteCase{"RemotePage", "set_close_behavior", "main", "http://127.0.0.1:8787/", true, false,
                  error_text("Command set_close_behavior not allowed by ACL"), 0, 0},
        RouteCase{"LookAlikeOrigin", "plugin:window|title", "main", "vokara://localhost.evil/index.html", true,
                  false, error_text("Command plugin:window|title not allowed by ACL"), 0, 0},
        RouteCase{"OtherWindow", "set_close_behavior", "other", local, true, false,
                  error_text("Command set_close_behavior not allowed by ACL"), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The name splits at the colon and the bar, so "plugin:app|version" reaches the handler as group
// "app" and command "version".
TEST(ShellInvoke, BuiltinCallsSeeGroupAndCommandPart) {
    Handlers handlers;
    FakeShell shell(handlers.hooks(), built_context());
    shell.invoke_page("plugin:app|version");
    ASSERT_EQ(handlers.builtin_calls.size(), 1u);
    EXPECT_EQ(handlers.builtin_calls[0], std::make_pair(std::string("app"), std::string("version")));
}

// The exception's text becomes the rejection payload, and the page still gets a single reply.
TEST(ShellInvoke, ThrowingHandlerRejectsWithItsText) {
    Handlers handlers;
    handlers.throw_in_handler = true;
    FakeShell shell(handlers.hooks(), built_context());
    auto reply = shell.invoke_page("set_close_behavior");
    ASSERT_EQ(reply->count(), 1u);
    EXPECT_EQ(reply->first()->json, error_text("handler blew up"));
}

// Checks the fields the shell fills in: the byte payload kept as bytes, the default window "main",
// a LocalPage origin with the app URL, and app pointing at this shell.
TEST(ShellInvoke, HandlerGetsTheCallAsSent) {
    ShellHooks hooks;
    CommandCall seen;
    hooks.command_handler = [&](CommandCall call) {
        seen = call;
        return true;
    };
    FakeShell shell(hooks, built_context());
    shell.invoke_page("detect_lol_client", std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_EQ(seen.name, "detect_lol_client");
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(seen.payload), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(seen.window_label, "main");
    EXPECT_EQ(seen.origin.kind, CallerOrigin::Kind::LocalPage);
    EXPECT_EQ(seen.origin.url, local);
    EXPECT_EQ(seen.app, &shell);
}

// Returning true without answering leaves only the dropped responder copies, and destroying the
// last one rejects the call.
TEST(ShellInvoke, DroppedResponderRejectsInsteadOfHanging) {
    ShellHooks hooks;
    hooks.command_handler = [](CommandCall) { return true; }; // claims it and forgets it
    FakeShell shell(hooks, built_context());
    auto reply = shell.invoke_page("detect_lol_match");
    ASSERT_EQ(reply->count(), 1u);
    EXPECT_FALSE(reply->first()->ok);
    EXPECT_EQ(reply->first()->json, error_text("Command detect_lol_match ended without an answer"));
}

// The handler's verdict is the result of spawn_task. The task answers from a worker thread, and
// its later reject is ignored.
TEST(ShellInvoke, TaskAnswersFromWorkerThreadOnce) {
    ShellHooks hooks;
    std::thread::id task_thread;
    hooks.command_handler = [&](CommandCall call) {
        return call.app->spawn_task([&task_thread, responder = call.responder] {
            task_thread = std::this_thread::get_id();
            responder.resolve("1");
            responder.reject("late");
        });
    };
    FakeShell shell(hooks, built_context());
    auto reply = shell.invoke_page("detect_lol_match");
    // wait blocks until the first answer arrives.
    auto answer = reply->wait();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->json, "1");
    // Stopping the tasks first ensures the worker has finished writing task_thread before it is
    // read.
    shell.stop_tasks();
    EXPECT_NE(task_thread, std::this_thread::get_id());
    EXPECT_EQ(reply->count(), 1u);
}

// --- ready step, run events and exit -----------------------------------------------

struct EventLog {
    std::vector<std::string> entries;
    // Turns each run event into a text entry: ready; close-requested or destroyed with the window
    // label; exit-requested with its code or "none"; and exit with its code. With prevent_close
    // set, it vetoes every close request.
    RunEventHandler handler(bool prevent_close = false) {
        return [this, prevent_close](Shell&, const RunEvent& event) {
            std::visit(
                [&](const auto& e) {
                    using E = std::decay_t<decltype(e)>;
                    if constexpr (std::is_same_v<E, ReadyEvent>) entries.push_back("ready");
                    else if constexpr (std::is_same_v<E, WindowEvent>) {
                        if (e.kind == WindowEvent::Kind::CloseRequested) {
                            entries.push_back("close-requested:" + e.label);
                            if (prevent_close) e.close_request.prevent_close();
                        } else {
                            entries.push_back("destroyed:" + e.label);
                        }
                    } else if constexpr (std::is_same_v<E, ExitRequestedEvent>)
                        entries.push_back("exit-requested:" + (e.code ? std::to_string(*e.code) : std::string("none")));
                    else entries.push_back("exit:" + std::to_string(e.code));
                },
                event);
        };
    }
};

// setup runs inside start, after the main window exists and before ReadyEvent. self is set before
// start so the hook can read the fake's call log, whose first entry is the window creation.
TEST(ShellRun, ReadyStepCreatesWindowThenRunsSetupThenReady) {
    EventLog log;
    ShellHooks hooks;
    FakeShell* self = nullptr;
    hooks.setup = [&](Shell& app) -> std::optional<std::string> {
        log.entries.push_back("setup");
        EXPECT_TRUE(app.get_window("main").has_value());
        EXPECT_EQ(self->calls.front(), "create_window:main");
        return std::nullopt;
    };
    FakeShell shell(hooks, built_context());
    self = &shell;
    ASSERT_TRUE(shell.start(log.handler()));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"setup", "ready"}));
    EXPECT_EQ(shell.get_window("main")->title(), "Vokara");
    EXPECT_FALSE(shell.get_window("other"));
}

// A setup error is written to stderr with a fixed prefix, sets FATAL_EXIT_CODE and sends no event,
// not even ready.
TEST(ShellRun, SetupErrorIsFatalWithItsText) {
    EventLog log;
    ShellHooks hooks;
    hooks.setup = [](Shell&) -> std::optional<std::string> { return "no tray"; };
    FakeShell shell(hooks, built_context());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(shell.start(log.handler()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Failed to setup app: error encountered during setup hook: no tray\n");
    EXPECT_EQ(shell.exit_code, FATAL_EXIT_CODE);
    EXPECT_TRUE(log.entries.empty());
    EXPECT_TRUE(shell.windows.count("main")); // the window came first
}

// A window failure is reported without the setup-hook phrase, and setup never runs.
TEST(ShellRun, WindowFailureIsFatalAndSkipsSetup) {
    bool setup_ran = false;
    ShellHooks hooks;
    hooks.setup = [&](Shell&) -> std::optional<std::string> {
        setup_ran = true;
        return std::nullopt;
    };
    FakeShell shell(hooks, built_context());
    shell.fail_window_creation = "no display";
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(shell.start());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to setup app: no display\n");
    EXPECT_FALSE(setup_ran);
    EXPECT_EQ(shell.exit_code, FATAL_EXIT_CODE);
}

// A vetoed close makes close_window return false, keeps the window and leaves no exit code.
TEST(ShellRun, PreventedCloseKeepsTheWindow) {
    EventLog log;
    FakeShell shell({}, built_context());
    shell.start(log.handler(/*prevent_close=*/true));
    EXPECT_FALSE(shell.close_window("main"));
    EXPECT_TRUE(shell.get_window("main"));
    EXPECT_FALSE(shell.exit_code);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"ready", "close-requested:main"}));
}

// Closing the only window gives close-requested, then destroyed, then an exit request with no
// code, and the exit code becomes 0.
TEST(ShellRun, LastWindowClosedEndsWithZeroAndNoCode) {
    EventLog log;
    FakeShell shell({}, built_context());
    shell.start(log.handler());
    EXPECT_TRUE(shell.close_window("main"));
    EXPECT_FALSE(shell.get_window("main"));
    EXPECT_EQ(shell.exit_code, 0);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"ready", "close-requested:main", "destroyed:main",
                                                     "exit-requested:none"}));
}

// An exit requested during setup is announced before ready. run still sends ready, then ends with
// the first code, 7.
TEST(ShellRun, RequestExitCarriesTheCodeAndRunReturnsIt) {
    EventLog log;
    ShellHooks hooks;
    hooks.setup = [](Shell& app) -> std::optional<std::string> {
        app.request_exit(7);
        app.request_exit(9); // the loop is already ending
        return std::nullopt;
    };
    FakeShell shell(hooks, built_context());
    EXPECT_EQ(shell.run(log.handler()), 7);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"exit-requested:7", "ready", "exit:7"}));
}

// --- managed state, menus, trays -----------------------------------------------------

TEST(ShellState, FirstRegistrationStays) {
    // manage keeps the first value for each type and refuses later ones. Lookup is by exact type,
    // so the int state is not found when asking for long.
    FakeShell shell({}, built_context());
    EXPECT_EQ(shell.try_state<int>(), nullptr);
    auto first = std::make_shared<int>(1);
    EXPECT_TRUE(shell.manage(first));
    EXPECT_FALSE(shell.manage(std::make_shared<int>(2)));
    EXPECT_EQ(shell.try_state<int>().get(), first.get());
    EXPECT_EQ(shell.try_state<long>(), nullptr);
}

// A duplicate tray id is refused. A pointer event reaches only the tray with that id, and an
// unknown id is ignored. A menu item reaches every tray's menu handler in creation order, then the
// app-wide listener.
TEST(ShellTray, PointerEventsGoToTheirTrayAndMenusToEveryListener) {
    FakeShell shell({}, built_context());
    std::vector<std::string> seen;
    auto settings = [&](const std::string& id) {
        TraySettings s;
        s.id = id;
        s.menu_handler = [&seen, id](Shell&, const std::string& item) { seen.push_back(id + " menu " + item); };
        s.pointer_handler = [&seen, id](Shell&, const TrayPointerEvent&) { seen.push_back(id + " pointer"); };
        return s;
    };
    ASSERT_TRUE(shell.create_tray_icon(settings("a")));
    ASSERT_TRUE(shell.create_tray_icon(settings("b")));
    EXPECT_FALSE(shell.create_tray_icon(settings("a")));
    shell.on_menu_event([&](Shell&, const std::string& item) { seen.push_back("app menu " + item); });

    shell.click_tray("b", MouseButton::Left, MouseButtonState::Up);
    shell.click_tray("zzz", MouseButton::Left, MouseButtonState::Up);
    shell.activate_menu_item("show");
    EXPECT_EQ(seen, (std::vector<std::string>{"b pointer", "a menu show", "b menu show", "app menu show"}));
}

// set_icon yields an empty result on success and a set one when the backend fails; passing nullopt
// clears the stored picture.
TEST(ShellTray, LookupAndPicture) {
    FakeShell shell({}, built_context());
    EXPECT_FALSE(shell.tray_by_id("main-tray"));
    TraySettings s;
    s.id = "main-tray";
    ASSERT_TRUE(shell.create_tray_icon(s));
    auto tray = shell.tray_by_id("main-tray");
    ASSERT_TRUE(tray);
    IconImage picture{std::vector<std::uint8_t>(4, 9), 1, 1};
    EXPECT_FALSE(tray->set_icon(picture));
    EXPECT_EQ(shell.trays["main-tray"].picture, picture);
    EXPECT_FALSE(tray->set_icon(std::nullopt));
    EXPECT_FALSE(shell.trays["main-tray"].picture);
    shell.fail_set_picture = true;
    EXPECT_TRUE(tray->set_icon(picture));
}

// fail_menu_item fails only the item with that id, with the message "menu item failed: <id>";
// fail_menu makes create_menu itself fail.
TEST(ShellMenu, BackendFailuresAreErrors) {
    FakeShell shell({}, built_context());
    shell.fail_menu_item = "quit";
    EXPECT_TRUE(shell.create_menu_item("show", "Mostrar", true));
    auto failed = shell.create_menu_item("quit", "Sair", true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "menu item failed: quit");
    shell.fail_menu = true;
    EXPECT_FALSE(shell.create_menu({}));
}

// build hands the hooks and context to the factory, and a factory that throws becomes an error
// carrying the exception text. The fake's default window icon is 32 wide.
TEST(ShellBuilder, BuildsThroughTheFactoryOrReportsItsError) {
    AppBuilder ok;
    ok.setup([](Shell&) -> std::optional<std::string> { return std::nullopt; });
    auto built = std::move(ok).build(built_context(), FakeShell::factory());
    ASSERT_TRUE(built);
    EXPECT_EQ(built.value()->default_window_icon()->width, 32u);

    ShellFactory failing = [](ShellHooks, AppContext) -> Expected<std::unique_ptr<Shell>> {
        throw std::runtime_error("no display");
    };
    auto failed = AppBuilder().build(built_context(), failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no display");
}

} // namespace
} // namespace vokara::testing
