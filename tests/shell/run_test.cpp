// Start-up: the configuration thread, its failures, the build step and the exit code.
#include "lib/run.h"

#include "lib/exit_codes.h"
#include "shell/display_check.h"
#include "shell/fake_shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace vokara::testing {
namespace {

// Filled in by build_context on whatever thread runs it, and read after run_startup returns; the
// counters are atomic for that handoff.
struct Probe {
    std::atomic<int> context_builds{0};
    std::atomic<int> shells_built{0};
    std::string thread_name;
    std::size_t stack_size = 0;
    bool on_main_thread = true;
};

// Wraps the real context builder and FakeShell's factory so that each records into probe. probe is
// captured by reference and must outlive the startup run.
StartupSteps test_steps(Probe& probe, ShellHooks hooks = {}) {
    StartupSteps steps;
    // Taken on the calling thread, so build_context can tell whether it runs on another one.
    const pthread_t main_thread = ::pthread_self();
    steps.make_assets = [] { return EmbeddedAssetTable{}; };
    steps.build_context = [&probe, main_thread](EmbeddedAssetTable table) {
        ++probe.context_builds;
        // Linux thread names hold at most 15 characters plus the terminator, so 16 bytes fit any
        // name.
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        probe.thread_name = name;
        // Reads the stack size the running thread actually has, which may exceed the requested
        // size; hence the >= check later.
        pthread_attr_t attr;
        ::pthread_getattr_np(::pthread_self(), &attr);
        ::pthread_attr_getstacksize(&attr, &probe.stack_size);
        ::pthread_attr_destroy(&attr);
        probe.on_main_thread = ::pthread_equal(::pthread_self(), main_thread);
        return build_app_context(std::move(table));
    };
    steps.shell_factory = [&probe, inner = FakeShell::factory()](ShellHooks h, AppContext c) {
        ++probe.shells_built;
        return inner(std::move(h), std::move(c));
    };
    steps.hooks = std::move(hooks);
    return steps;
}

TEST(Startup, NormalRunBuildsContextOnItsOwnThreadAndEndsWithTheLoopsCode) {
    Probe probe;
    ShellHooks hooks;
    bool window_at_setup = false;
    hooks.setup = [&](Shell& app) -> std::optional<std::string> {
        window_at_setup = app.get_window(MAIN_WINDOW_LABEL).has_value();
        return std::nullopt;
    };
    StartupSteps steps = test_steps(probe, hooks);
    std::vector<int> events;
    steps.on_event = [&](Shell&, const RunEvent& e) { events.push_back(int(e.index())); };
    EXPECT_EQ(run_startup(std::move(steps)), 0);
    EXPECT_EQ(probe.context_builds, 1);
    EXPECT_EQ(probe.thread_name, CONTEXT_THREAD_NAME);
    EXPECT_GE(probe.stack_size, CONTEXT_THREAD_STACK_SIZE);
    EXPECT_FALSE(probe.on_main_thread);
    EXPECT_TRUE(window_at_setup);
    EXPECT_EQ(events, (std::vector<int>{0, 3})); // ready, then exit
}

struct FatalCase {
    const char* name;
    std::function<void(StartupSteps&)> break_step;
    std::string stderr_text;
    int context_builds;
    int shells_built;
};

class StartupFailure : public ::testing::TestWithParam<FatalCase> {};

// Each broken step must end startup with FATAL_EXIT_CODE and exactly the given stderr text. The
// counters show how far startup got before it failed.
TEST_P(StartupFailure, WritesItsTextAndExits101) {
    Probe probe;
    StartupSteps steps = test_steps(probe);
    GetParam().break_step(steps);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_startup(std::move(steps)), FATAL_EXIT_CODE);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().stderr_text);
    EXPECT_EQ(probe.context_builds, GetParam().context_builds);
    EXPECT_EQ(probe.shells_built, GetParam().shells_built);
}

// A failed thread creation stops before any build and quotes the system text for the error. In
// ContextThrows the counters also stay 0, because the replacement builder does not touch the
// probe.
INSTANTIATE_TEST_SUITE_P(
    Startup, StartupFailure,
    ::testing::Values(
        FatalCase{"ThreadCreation",
                  [](StartupSteps& s) { s.create_thread = [](auto...) { return EAGAIN; }; },
                  "unable to create thread with 8MiB stack: Resource temporarily unavailable\n", 0, 0},
        FatalCase{"ContextThrows",
                  [](StartupSteps& s) {
                      s.build_context = [](EmbeddedAssetTable) -> AppContext { throw std::logic_error("bad"); };
                  },
                  "the generated configuration context failed during its creation\n", 0, 0},
        FatalCase{"BuildFails",
                  [](StartupSteps& s) {
                      // Here and in NoDisplay, where requiring_display given {} refuses before the
                      // inner factory runs, shells_built stays 0 even though the context was built
                      // once.
                      s.shell_factory = [](ShellHooks, AppContext) -> Expected<std::unique_ptr<Shell>> {
                          return ShellError{"no per-user data folder"};
                      };
                  },
                  "failed to build the application: no per-user data folder\n", 1, 0},
        FatalCase{"NoDisplay",
                  [](StartupSteps& s) { s.shell_factory = requiring_display(std::move(s.shell_factory), {}); },
                  "failed to build the application: no display: DISPLAY is not set\n", 1, 0},
        FatalCase{"SetupFails",
                  [](StartupSteps& s) {
                      // Only this case reaches the shell factory, so shells_built is 1; the hook's
                      // text follows a fixed two-part prefix.
                      s.hooks.setup = [](Shell&) -> std::optional<std::string> {
                          return "default app icon is required for tray";
                      };
                  },
                  "Failed to setup app: error encountered during setup hook: default app icon is required for tray\n",
                  1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vokara::testing
