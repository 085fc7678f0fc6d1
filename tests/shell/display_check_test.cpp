// The display check before the GUI application: which environments have a display.
#include "shell/display_check.h"

#include "shell/fake_shell.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

namespace vokara::testing {
namespace {

namespace fs = std::filesystem;

// A listening Unix socket in a fresh folder, standing in for a compositor's.
class FakeCompositor {
public:
    FakeCompositor() {
        char pattern[] = "/tmp/vokara-wl-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir_ + "/wayland-7";
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
    }
    ~FakeCompositor() {
        ::close(fd_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    int fd_ = -1;
};

struct DisplayCase {
    const char* name;
    DisplayEnvironment env;
    bool compositor;     // a Wayland socket "wayland-7" exists in the runtime folder
    bool x_answers;      // the X server named by DISPLAY accepts the connection
    std::optional<std::string> missing;
};

void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class MissingDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(MissingDisplay, TellsWhatIsMissing) {
    FakeCompositor compositor;
    DisplayEnvironment env = GetParam().env;
    env.runtime_dir = GetParam().compositor ? compositor.dir() : "/nonexistent";
    std::vector<std::string> asked;
    auto x = [&](const std::string& name) {
        asked.push_back(name);
        return GetParam().x_answers;
    };
    EXPECT_EQ(missing_display(env, x), GetParam().missing);
    for (const std::string& name : asked) EXPECT_EQ(name, env.x_display.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(
    Display, MissingDisplay,
    ::testing::Values(
        DisplayCase{"Nothing", {}, false, false, "no display: DISPLAY is not set"},
        DisplayCase{"EmptyDisplay", {std::nullopt, "", std::nullopt, {}}, false, true, "no display: DISPLAY is not set"},
        DisplayCase{"XAnswers", {std::nullopt, ":5", std::nullopt, {}}, false, true, std::nullopt},
        DisplayCase{"XSilent", {std::nullopt, ":5", std::nullopt, {}}, false, false,
                    "no display: the X display :5 cannot be reached"},
        DisplayCase{"WaylandSocket", {std::nullopt, std::nullopt, "wayland-7", {}}, true, false, std::nullopt},
        DisplayCase{"WaylandNamedButAbsent", {std::nullopt, std::nullopt, "wayland-7", {}}, false, false,
                    "no display: DISPLAY is not set, and no Wayland compositor listens on wayland-7"},
        DisplayCase{"WaylandDefaultName", {std::nullopt, std::nullopt, std::nullopt, {}}, false, false,
                    "no display: DISPLAY is not set"},
        DisplayCase{"XcbAskedIgnoresWayland", {"xcb", std::nullopt, "wayland-7", {}}, true, false,
                    "no display: DISPLAY is not set"},
        DisplayCase{"WaylandAsked", {"wayland", ":5", std::nullopt, {}}, false, true,
                    "no display: no Wayland compositor is running"},
        DisplayCase{"FallbackListTakesEither", {"wayland;xcb", ":5", std::nullopt, {}}, false, true, std::nullopt},
        DisplayCase{"PlatformWithoutServer", {"offscreen", std::nullopt, std::nullopt, {}}, false, false, std::nullopt},
        DisplayCase{"PlatformOptionsIgnored", {"xcb:nograb", ":5", std::nullopt, {}}, false, false,
                    "no display: the X display :5 cannot be reached"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MissingDisplay, RealProbeRefusesAnXDisplayNobodyServes) {
    EXPECT_FALSE(x_display_reachable(":4093"));
    EXPECT_EQ(missing_display({std::nullopt, ":4093", std::nullopt, "/nonexistent"}),
              "no display: the X display :4093 cannot be reached");
}

TEST(RequiringDisplay, BuildsTheInnerShellOnlyWithADisplay) {
    int built = 0;
    ShellFactory inner = [&built, fake = FakeShell::factory()](ShellHooks h, AppContext c) {
        ++built;
        return fake(std::move(h), std::move(c));
    };
    auto without = requiring_display(inner, {})({}, build_app_context({}));
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().message, "no display: DISPLAY is not set");
    EXPECT_EQ(built, 0);
    auto offscreen = requiring_display(inner, {"offscreen", std::nullopt, std::nullopt, std::nullopt})({}, build_app_context({}));
    EXPECT_TRUE(offscreen);
    EXPECT_EQ(built, 1);
}

} // namespace
} // namespace vokara::testing
