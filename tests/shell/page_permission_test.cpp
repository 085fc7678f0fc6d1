// What the host grants a page that asks the web engine for a feature.
#include "shell/page_permission.h"

#include <gtest/gtest.h>

#include <string>

namespace vokara {
namespace {

// One row: the name becomes the test's name, origin is the text the web engine reports for the
// page, and granted is the verdict expected for feature.
struct PermissionCase {
    const char* name;
    const char* origin;
    PageFeature feature;
    bool granted;
};

class PagePermission : public ::testing::TestWithParam<PermissionCase> {};

// Compares the verdict of page_permission_granted with the row's, one origin and feature pair per
// instance.
TEST_P(PagePermission, CaptureForTheAppsOwnOriginOnly) {
    const PermissionCase& c = GetParam();
    EXPECT_EQ(page_permission_granted(c.origin, c.feature), c.granted);
}

using F = PageFeature;
INSTANTIATE_TEST_SUITE_P(
    Origins, PagePermission,
    ::testing::Values(PermissionCase{"AppMicrophone", "vokara://localhost", F::Microphone, true},
                      PermissionCase{"AppCamera", "vokara://localhost", F::Camera, true},
                      PermissionCase{"AppMicrophoneAndCamera", "vokara://localhost", F::MicrophoneAndCamera, true},
                      PermissionCase{"AppScreen", "vokara://localhost", F::Screen, true},
                      PermissionCase{"AppScreenAndAudio", "vokara://localhost", F::ScreenAndAudio, true},
                      PermissionCase{"AppWithSlash", "vokara://localhost/", F::Microphone, true},
                      PermissionCase{"AppOtherFeature", "vokara://localhost", F::Other, false},
                      PermissionCase{"OtherHostOfTheScheme", "vokara://other", F::Microphone, false},
                      PermissionCase{"HostWithAppPrefix", "vokara://localhost.other", F::Screen, false},
                      PermissionCase{"AppHostOtherPort", "vokara://localhost:8080", F::Microphone, false},
                      PermissionCase{"AppHostWithUser", "vokara://user@localhost", F::Microphone, false},
                      PermissionCase{"WebLocalhost", "https://localhost", F::Microphone, false},
                      PermissionCase{"LoopbackService", "http://127.0.0.1:8787", F::ScreenAndAudio, false},
                      PermissionCase{"RemoteSite", "https://elsewhere.example", F::Camera, false},
                      PermissionCase{"OpaqueOrigin", "null", F::Microphone, false},
                      PermissionCase{"NoOrigin", "", F::Microphone, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vokara
