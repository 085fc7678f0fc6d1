#pragma once

namespace vokara {

/// Exit code after a fatal error on the host's main thread.
inline constexpr int FATAL_EXIT_CODE = 101;

/// What the failure line of the application's build step begins with, before the cause.
inline constexpr const char* BUILD_FAILED_PREFIX = "failed to build the application: ";

} // namespace vokara
