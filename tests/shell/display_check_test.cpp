// The display check before the GUI application: which environments have a display.
#include "shell/display_check.h"

#include "shell/fake_shell.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vokara::testing {
namespace {

namespace fs = std::filesystem;

// A Unix socket "wayland-0" in a fresh runtime folder, standing in for a compositor's:
// listening, or left behind by one that ended (bound, nobody listening); and a plugin
// folder that holds Qt's Wayland platform plugin or not.
enum class Socket { None, Stray, Listening };

// Builds a throwaway session under a fresh folder in /tmp. The folder holds a plugins/platforms
// folder with one-byte plugin files and an empty runtime folder, plus an optional Unix socket. The
// object owns both the folder and the socket descriptor and releases them on destruction.
class FakeSession {
public:
    // The xcb plugin file is always written and the Wayland one only when `plugin` is set, so a
    // case can tell "Qt lacks Wayland" apart from "no plugin folder at all".
    FakeSession(Socket socket, bool plugin) {
        // mkdtemp rewrites the trailing X's in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/vokara-wl-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        fs::create_directories(plugins() + "/platforms");
        if (plugin) std::ofstream(plugins() + "/platforms/libqwayland-egl.so").put('\0');
        std::ofstream(plugins() + "/platforms/libqxcb.so").put('\0');
        fs::create_directories(runtime());
        // With no socket wanted the constructor stops here, leaving `fd_` at -1 so the destructor
        // closes nothing.
        if (socket == Socket::None) return;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        (runtime() + "/wayland-0").copy(addr.sun_path, sizeof addr.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // A Stray socket stays bound but never listens, so its file exists in the runtime folder
        // while nothing accepts connections on it.
        if (socket == Socket::Listening) ::listen(fd_, 1);
    }
    // The socket is closed before the folder holding its file is removed. The error_code overload
    // keeps remove_all from throwing inside a destructor.
    ~FakeSession() {
        if (fd_ >= 0) ::close(fd_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string runtime() const { return dir_ + "/runtime"; }
    std::string plugins() const { return dir_ + "/plugins"; }

private:
    std::string dir_;
    int fd_ = -1;
};

// One table row: the environment given to the check, the fake session to build around it, how the
// X probe answers, and the message expected back.
struct DisplayCase {
    const char* name;
    DisplayEnvironment env;
    Socket socket;       // what "wayland-0" in the runtime folder is
    bool plugin;         // Qt's Wayland platform plugin is installed
    bool x_answers;      // the X server named by DISPLAY accepts the connection
    // Expected result of missing_display; nullopt means a display was found, otherwise the exact
    // text naming what is missing.
    std::optional<std::string> missing;
};

// Lets gtest print a failing parameter as its case name instead of a raw byte dump of the struct.
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class MissingDisplay : public ::testing::TestWithParam<DisplayCase> {};

// The table cannot know the temporary folder, so the runtime folder and plugin folders are filled
// in here, and the placeholder "/abs" becomes the absolute path of the session's socket.
// "/nonexistent" comes first so the plugin lookup has to move past a missing folder.
TEST_P(MissingDisplay, TellsWhatIsMissing) {
    const DisplayCase& c = GetParam();
    FakeSession session(c.socket, c.plugin);
    DisplayEnvironment env = c.env;
    env.runtime_dir = session.runtime();
    if (env.wayland_display == "/abs") env.wayland_display = session.runtime() + "/wayland-0";
    env.plugin_dirs = {"/nonexistent", session.plugins()};
    std::vector<std::string> asked;
    auto x = [&](const std::string& name) {
        asked.push_back(name);
        return c.x_answers;
    };
    // Every probe call is recorded, and each one must have been asked for exactly the DISPLAY
    // value. The loop passes trivially when the probe is never called.
    EXPECT_EQ(missing_display(env, x), c.missing);
    for (const std::string& name : asked) EXPECT_EQ(name, env.x_display.value_or(""));
}

constexpr auto none = std::nullopt;
// Base message for an unset DISPLAY; the Wayland cases append their own reason to it after a
// comma.
const std::string no_x = "no display: DISPLAY is not set";
using S = Socket;
// Row columns are name, environment, socket, plugin, X answers and expected message. The
// environment braces give the requested platform list, then DISPLAY, then the Wayland name. For
// example, FallbackListTakesX asks "wayland;xcb" with no socket, the probe answers, and no message
// is expected.
INSTANTIATE_TEST_SUITE_P(
    Display, MissingDisplay,
    ::testing::Values(
        DisplayCase{"Nothing", {}, S::None, true, false, no_x},
        DisplayCase{"EmptyDisplay", {none, "", none}, S::None, true, true, no_x},
        DisplayCase{"XAnswers", {none, ":5", none}, S::None, false, true, none},
        DisplayCase{"XSilent", {none, ":5", none}, S::None, true, false, "no display: the X display :5 cannot be reached"},
        // Wayland counts when named, listening, and Qt can speak it.
        DisplayCase{"WaylandNamed", {none, none, "wayland-0"}, S::Listening, true, false, none},
        DisplayCase{"WaylandNamedByPath", {none, none, "/abs"}, S::Listening, true, false, none},
        DisplayCase{"WaylandAsked", {"wayland", none, none}, S::Listening, true, false, none},
        DisplayCase{"WaylandAskedByPluginName", {"wayland-egl", none, none}, S::Listening, true, false, none},
        DisplayCase{"FallbackListTakesWayland", {"xcb;wayland", ":5", none}, S::Listening, true, false, none},
        DisplayCase{"FallbackListTakesX", {"wayland;xcb", ":5", none}, S::None, true, true, none},
        // A socket nobody named is not a display, listening or not.
        DisplayCase{"UnnamedSocket", {}, S::Listening, true, false, no_x},
        DisplayCase{"UnnamedStraySocket", {}, S::Stray, false, false, no_x},
        DisplayCase{"EmptyWaylandName", {none, none, ""}, S::Listening, true, false, no_x},
        DisplayCase{"XcbAskedIgnoresWayland", {"xcb", none, "wayland-0"}, S::Listening, true, false, no_x},
        // Named, but no compositor answers, or Qt cannot speak Wayland.
        DisplayCase{"WaylandNamedStray", {none, none, "wayland-0"}, S::Stray, true, false,
                    no_x + ", and no Wayland compositor listens on wayland-0"},
        DisplayCase{"WaylandNamedAbsent", {none, none, "wayland-7"}, S::Listening, true, false,
                    no_x + ", and no Wayland compositor listens on wayland-7"},
        DisplayCase{"WaylandNamedWithoutPlugin", {none, none, "wayland-0"}, S::Listening, false, false,
                    no_x + ", and the Qt Wayland platform plugin is not installed"},
        DisplayCase{"WaylandAskedStray", {"wayland", ":5", none}, S::Stray, true, true,
                    "no display: no Wayland compositor is running"},
        DisplayCase{"WaylandAskedWithoutPlugin", {"wayland", none, none}, S::Listening, false, false,
                    "no display: the Qt Wayland platform plugin is not installed"},
        DisplayCase{"WaylandWithoutPluginXAnswers", {none, ":5", "wayland-0"}, S::Listening, false, true, none},
        DisplayCase{"PlatformWithoutServer", {"offscreen", none, none}, S::None, false, false, none},
        DisplayCase{"PlatformOptionsIgnored", {"xcb:nograb", ":5", none}, S::None, true, false,
                    "no display: the X display :5 cannot be reached"}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder counts only through its own platforms subfolder. An empty path, a missing folder or an
// empty list all give false.
TEST(WaylandPluginInstalled, LooksInEachFoldersPlatforms) {
    FakeSession with(Socket::None, true), without(Socket::None, false);
    EXPECT_TRUE(wayland_plugin_installed({without.plugins(), with.plugins()}));
    EXPECT_FALSE(wayland_plugin_installed({without.plugins(), "/nonexistent", ""}));
    EXPECT_FALSE(wayland_plugin_installed({}));
}

// Uses the real X probe, which relies on nothing serving display number 4093 on the test machine.
// The environment gives no Wayland name and an empty plugin list, so only X can answer.
TEST(MissingDisplay, RealProbeRefusesAnXDisplayNobodyServes) {
    EXPECT_FALSE(x_display_reachable(":4093"));
    EXPECT_EQ(missing_display({std::nullopt, ":4093", std::nullopt, "/nonexistent", {}}),
              "no display: the X display :4093 cannot be reached");
}

// The wrapper must test for a display before calling the inner factory. `built` proves the inner
// shell is never constructed on failure and is constructed once when "offscreen" is asked for.
TEST(RequiringDisplay, BuildsTheInnerShellOnlyWithADisplay) {
    int built = 0;
    // The fake factory is captured by value, so the lambda stays valid after this statement.
    ShellFactory inner = [&built, fake = FakeShell::factory()](ShellHooks h, AppContext c) {
        ++built;
        return fake(std::move(h), std::move(c));
    };
    auto without = requiring_display(inner, {})({}, build_app_context({}));
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().message, "no display: DISPLAY is not set");
    EXPECT_EQ(built, 0);
    auto offscreen = requiring_display(inner, {"offscreen", std::nullopt, std::nullopt, std::nullopt, {}})({}, build_app_context({}));
    EXPECT_TRUE(offscreen);
    EXPECT_EQ(built, 1);
}

} // namespace
} // namespace vokara::testing
