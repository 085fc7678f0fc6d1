/*
 * Drives the host's setup_app, handle_run_event and tray callbacks through a fake shell that logs
 * each call as a string. Setup is checked for call order, state, menu and tray contents, and for
 * each step that can fail. Tray pointer events, menu ids, the main window's close-request rules
 * and the tray icon modes are then checked through what the fake records for the window, the tray
 * and the exit code. Most tests start the host first, because the menu, tray and state exist only
 * after setup has run.
 */
#include "host_fixture.h"

#include <gtest/gtest.h>

namespace vokara {
namespace {

using testing::FakeShell;
using testing::StartedHost;

TEST(SetupApp, BuildsStateMenuAndTrayInOrder)
{
    StartedHost host;
    ASSERT_TRUE(host.start());

    // The window comes first, both menu items come before the menu built from them, and the tray
    // is created before its picture is set.
    EXPECT_EQ(host.shell.calls, (std::vector<std::string>{"create_window:main", "menu_item:show", "menu_item:quit",
                                                          "menu", "create_tray:main-tray",
                                                          "set_tray_picture:main-tray"}));
    const auto state = host.state();
    ASSERT_TRUE(state);
    // A fresh state hides the window on close, is in Default tray mode and has no quit pending.
    EXPECT_EQ(state->quit_on_close.read(), false);
    EXPECT_EQ(state->tray_mode.read(), TrayIconMode::Default);
    EXPECT_FALSE(state->quit_requested.load());

    const TraySettings& settings = host.tray().settings;
    EXPECT_EQ(settings.id, "main-tray");
    EXPECT_EQ(settings.tooltip, "Vokara");
    EXPECT_FALSE(settings.menu_on_left_click);
    ASSERT_TRUE(settings.menu);
    ASSERT_EQ(settings.menu->items.size(), 2u);
    const MenuItem& show = settings.menu->items[0];
    const MenuItem& quit = settings.menu->items[1];
    EXPECT_EQ(std::tie(show.id, show.text, show.enabled), std::make_tuple("show", "Mostrar", true));
    EXPECT_EQ(std::tie(quit.id, quit.text, quit.enabled), std::make_tuple("quit", "Sair", true));
    EXPECT_FALSE(show.accelerator);
    EXPECT_FALSE(quit.accelerator);
    // In Default mode the tray shows a copy of the context's default icon, both in its settings
    // and as the picture set after creation.
    EXPECT_EQ(settings.icon, testing::test_default_icon().copy());
    EXPECT_EQ(host.tray().picture, testing::test_default_icon().copy());
}

TEST(SetupApp, KeepsAStateRegisteredBefore)
{
    StartedHost host;
    auto earlier = std::make_shared<AppRuntimeState>();
    earlier->quit_on_close.store(true);
    // A state managed before start is kept rather than replaced, so its quit_on_close stays true.
    host.shell.manage(earlier);
    ASSERT_TRUE(host.start());
    EXPECT_EQ(host.state(), earlier);
    EXPECT_EQ(host.state()->quit_on_close.read(), true);
}

// One failing-setup row. It holds how to break the fake, whether the context has a default icon,
// the expected error text and the last call before the loop ends.
struct SetupFailure {
    const char* name;
    void (*arrange)(FakeShell&);
    bool with_icon;
    const char* error;
    const char* last_call;
};

class SetupAppFailure : public ::testing::TestWithParam<SetupFailure> {};

TEST_P(SetupAppFailure, IsFatalWithTheStepsError)
{
    const SetupFailure& c = GetParam();
    StartedHost host(testing::host_test_context(c.with_icon));
    // The row arranges for one step to fail; stderr is captured because the failure is reported
    // there.
    c.arrange(host.shell);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(host.start());
    const std::string err = ::testing::internal::GetCapturedStderr();

    // A failed setup must end with exit code 101, an error line naming the step, and no tray.
    EXPECT_EQ(host.shell.exit_code, 101);
    EXPECT_EQ(err, std::string("Failed to setup app: error encountered during setup hook: ") + c.error + "\n");
    EXPECT_TRUE(host.shell.trays.empty());
    // The calls stop at the failing step (then the loop is ended).
    ASSERT_GE(host.shell.calls.size(), 2u);
    // The second-last call is the failing step, and the end_event_loop call after it carries the
    // exit code.
    EXPECT_EQ(host.shell.calls[host.shell.calls.size() - 2], c.last_call);
    EXPECT_EQ(host.shell.calls.back(), "end_event_loop:101");
}

// The missing default icon fails after the menu is built but before any tray call, so its last
// logged step is menu.
INSTANTIATE_TEST_SUITE_P(
    Steps, SetupAppFailure,
    ::testing::Values(
        SetupFailure{"ShowItem", [](FakeShell& s) { s.fail_menu_item = "show"; }, true, "menu item failed: show",
                     "menu_item:show"},
        SetupFailure{"QuitItem", [](FakeShell& s) { s.fail_menu_item = "quit"; }, true, "menu item failed: quit",
                     "menu_item:quit"},
        SetupFailure{"Menu", [](FakeShell& s) { s.fail_menu = true; }, true, "menu failed", "menu"},
        SetupFailure{"NoDefaultIcon", [](FakeShell&) {}, false, "default app icon is required for tray", "menu"},
        SetupFailure{"Tray", [](FakeShell& s) { s.fail_tray = true; }, true, "tray failed", "create_tray:main-tray"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PointerCase {
    const char* name;
    TrayPointerEvent::Kind kind;
    MouseButton button;
    MouseButtonState state;
    bool shows;
};

class TrayPointer : public ::testing::TestWithParam<PointerCase> {};

TEST_P(TrayPointer, OnlyALeftReleaseShowsTheWindow)
{
    const PointerCase& c = GetParam();
    StartedHost host;
    ASSERT_TRUE(host.start());
    host.main_window().visible = false;
    // The window is hidden first, so any show shows up in the counters. Only a Click with Left and
    // Up must show and focus it, exactly once.
    host.shell.click_tray(MAIN_TRAY_ID, c.button, c.state, c.kind);
    EXPECT_EQ(host.main_window().visible, c.shows);
    EXPECT_EQ(host.main_window().focus_calls, c.shows ? 1 : 0);
    EXPECT_EQ(host.main_window().show_calls, c.shows ? 1 : 0);
}

using K = TrayPointerEvent::Kind;
using B = MouseButton;
using S = MouseButtonState;
// Enter, Move and Leave also carry a left Up, so the kind alone must rule them out; a double click
// must not show the window either.
INSTANTIATE_TEST_SUITE_P(Events, TrayPointer,
                         ::testing::Values(PointerCase{"LeftUp", K::Click, B::Left, S::Up, true},
                                           PointerCase{"LeftDown", K::Click, B::Left, S::Down, false},
                                           PointerCase{"RightUp", K::Click, B::Right, S::Up, false},
                                           PointerCase{"RightDown", K::Click, B::Right, S::Down, false},
                                           PointerCase{"MiddleUp", K::Click, B::Middle, S::Up, false},
                                           PointerCase{"DoubleLeftUp", K::DoubleClick, B::Left, S::Up, false},
                                           PointerCase{"Enter", K::Enter, B::Left, S::Up, false},
                                           PointerCase{"Move", K::Move, B::Left, S::Up, false},
                                           PointerCase{"Leave", K::Leave, B::Left, S::Up, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShowMainWindow, BringsAMinimisedWindowBackThenFocuses)
{
    StartedHost host;
    ASSERT_TRUE(host.start());
    host.main_window().visible = false;
    host.main_window().minimized = true;
    host.shell.calls.clear();
    host.shell.activate_menu_item("show");
    // A minimised window is shown, then unminimised, then focused, in that order.
    EXPECT_EQ(host.shell.calls, (std::vector<std::string>{"show:main", "unminimize:main", "focus:main"}));
    EXPECT_FALSE(host.main_window().minimized);
    EXPECT_TRUE(host.main_window().visible);

    // Already shown and not minimised: show and focus only.
    host.shell.calls.clear();
    host.shell.click_tray(MAIN_TRAY_ID, MouseButton::Left, MouseButtonState::Up);
    // unminimize is called only when the window reports that it is minimised.
    EXPECT_EQ(host.shell.calls, (std::vector<std::string>{"show:main", "focus:main"}));
}

TEST(ShowMainWindow, DoesNothingWithoutTheWindow)
{
    StartedHost host;
    ASSERT_TRUE(host.start());
    // With quit_on_close false the first close becomes a hide and the window stays. Setting the
    // flag lets the second close destroy it.
    ASSERT_TRUE(host.shell.close_window("main") == false); // hidden, still there
    host.state()->quit_on_close.store(true);
    ASSERT_TRUE(host.shell.close_window("main"));
    host.shell.calls.clear();
    show_main_window(host.shell);
    // With the main window gone, show_main_window makes no shell call at all.
    EXPECT_TRUE(host.shell.calls.empty());
}

struct MenuCase {
    const char* id;
    bool shows;
    bool quits;
};

class TrayMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenu, ActsOnExactIdsOnly)
{
    const MenuCase& c = GetParam();
    StartedHost host;
    ASSERT_TRUE(host.start());
    host.main_window().visible = false;
    // Only the exact ids show and quit act. Other case, a trailing space, a prefix, an empty id
    // and the tray's id are all ignored.
    host.shell.activate_menu_item(c.id);
    EXPECT_EQ(host.main_window().visible, c.shows);
    EXPECT_EQ(host.state()->quit_requested.load(), c.quits);
    // quit both sets quit_requested and makes the shell exit with 0.
    EXPECT_EQ(host.shell.exit_code, c.quits ? std::optional<int>(0) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Ids, TrayMenu,
                         ::testing::Values(MenuCase{"show", true, false}, MenuCase{"quit", false, true},
                                           MenuCase{"Show", false, false}, MenuCase{"QUIT", false, false},
                                           MenuCase{"show ", false, false}, MenuCase{"qui", false, false},
                                           MenuCase{"", false, false}, MenuCase{"main-tray", false, false}));

TEST(TrayMenu, QuitSetsTheFlagBeforeTheExitRequestEvenWhenHidingToTray)
{
    StartedHost host;
    std::vector<std::string> seen;
    std::shared_ptr<AppRuntimeState> state;
    // Wraps handle_run_event to record whether quit_requested was already set when ExitRequested
    // arrives; the host's handler still runs after the check.
    ASSERT_TRUE(host.shell.start([&](Shell& app, const RunEvent& event) {
        if (std::holds_alternative<ExitRequestedEvent>(event))
            seen.push_back(state->quit_requested.load() ? "exit-requested:flag-set" : "exit-requested:flag-clear");
        handle_run_event(app, event);
    }));
    state = host.state();
    host.shell.activate_menu_item("quit");
    EXPECT_EQ(seen, std::vector<std::string>{"exit-requested:flag-set"});
    EXPECT_EQ(host.shell.exit_code, 0);
    // A close request arriving afterwards goes on.
    EXPECT_TRUE(host.shell.close_window("main"));
}

// One close-request row. It holds the state flags and fake settings before the close, then whether
// the window closes, hides or minimises.
struct CloseCase {
    const char* name;
    bool quit_requested;
    bool quit_on_close;
    bool broken;
    bool tray_available;
    bool minimized;
    bool closes;
    bool hidden;
    bool minimizes;
};

class CloseRequestTable : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseRequestTable, DecidesWhatClosingTheMainWindowDoes)
{
    const CloseCase& c = GetParam();
    StartedHost host;
    ASSERT_TRUE(host.start());
    auto state = host.state();
    state->quit_requested.store(c.quit_requested);
    state->quit_on_close.store(c.quit_on_close);
    // mark_broken poisons the lock after true was stored. A read then reports nothing, which this
    // row expects to act as false.
    if (c.broken) state->quit_on_close.mark_broken();
    // Without a tray, a close minimises the window instead of hiding it, and closes a window that
    // is already minimised.
    host.shell.tray_available = c.tray_available;
    host.main_window().minimized = c.minimized;

    EXPECT_EQ(host.shell.close_window("main"), c.closes);
    EXPECT_EQ(host.main_window().hide_calls, c.hidden ? 1 : 0);
    EXPECT_EQ(host.main_window().minimize_calls, c.minimizes ? 1 : 0);
    // The last window gone ends the program with 0; otherwise it keeps running.
    EXPECT_EQ(host.shell.exit_code, c.closes ? std::optional<int>(0) : std::nullopt);
}

// A quit request or quit_on_close closes the window whether or not there is a tray; otherwise the
// tray decides between hiding and minimising.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloseRequestTable,
    ::testing::Values(
        //        name                  quitReq onClose broken tray  minim  closes hidden minimizes
        CloseCase{"HidesByDefault", false, false, false, true, false, false, true, false},
        CloseCase{"QuitOnClose", false, true, false, true, false, true, false, false},
        CloseCase{"QuitRequested", true, false, false, true, false, true, false, false},
        CloseCase{"BothSet", true, true, false, true, false, true, false, false},
        CloseCase{"BrokenLockReadsFalse", false, true, true, true, false, false, true, false},
        CloseCase{"NoTrayMinimises", false, false, false, false, false, false, false, true},
        CloseCase{"NoTrayMinimisedCloses", false, false, false, false, true, true, false, false},
        CloseCase{"NoTrayQuitOnClose", false, true, false, false, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandleRunEvent, LeavesOtherWindowsAndEventsAlone)
{
    StartedHost host;
    ASSERT_TRUE(host.start());
    // Close requests for another window, and events other than a close request on main, must not
    // be prevented.
    WindowEvent other{"settings", WindowEvent::Kind::CloseRequested, CloseRequest{}};
    handle_run_event(host.shell, other);
    EXPECT_FALSE(other.close_request.prevented());
    WindowEvent destroyed{"main", WindowEvent::Kind::Destroyed, CloseRequest{}};
    handle_run_event(host.shell, destroyed);
    EXPECT_FALSE(destroyed.close_request.prevented());
    // Exit events must pass without touching the main window.
    handle_run_event(host.shell, ExitRequestedEvent{std::nullopt});
    handle_run_event(host.shell, ExitEvent{0});
    EXPECT_EQ(host.main_window().hide_calls, 0);
}

TEST(HandleRunEvent, HiddenWindowComesBackFromTheTray)
{
    StartedHost host;
    ASSERT_TRUE(host.start());
    // A default close hides the window rather than closing it, and a left release on the tray
    // brings it back focused.
    EXPECT_FALSE(host.shell.close_window("main"));
    EXPECT_FALSE(host.main_window().visible);
    host.shell.click_tray(MAIN_TRAY_ID, MouseButton::Left, MouseButtonState::Up);
    EXPECT_TRUE(host.main_window().visible);
    EXPECT_TRUE(host.main_window().focused);
}

TEST(ApplyTrayIconMode, PaintsEachModeAnewAndIgnoresFailures)
{
    StartedHost host;
    ASSERT_TRUE(host.start());
    for (TrayIconMode mode : {TrayIconMode::Voice, TrayIconMode::Muted, TrayIconMode::Default, TrayIconMode::Muted,
                              static_cast<TrayIconMode>(7)}) {
        apply_tray_icon_mode(host.shell, mode);
        // 7 comes right after Muted in the list, so the picture is expected to stay muted whether
        // the unknown value repaints or is ignored.
        const TrayIconMode shown = static_cast<int>(mode) > 2 ? TrayIconMode::Muted : mode;
        EXPECT_EQ(host.tray().picture, testing::expected_picture(shown));
    }
    host.shell.fail_set_picture = true;
    apply_tray_icon_mode(host.shell, TrayIconMode::Voice);
    // A failed set keeps the previous picture, and apply_tray_icon_mode neither throws nor stops
    // on it.
    EXPECT_EQ(host.tray().picture, testing::expected_picture(TrayIconMode::Muted));
}

TEST(ApplyTrayIconMode, WithoutATrayDoesNothing)
{
    FakeShell shell(testing::host_hooks(), testing::host_test_context());
    // Without start there is no tray, so the call makes no shell call at all.
    apply_tray_icon_mode(shell, TrayIconMode::Voice);
    EXPECT_TRUE(shell.calls.empty());
}

} // namespace
} // namespace vokara
