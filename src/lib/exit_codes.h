#pragma once

namespace vokara {

/// Exit code after a fatal error on the host's main thread.
inline constexpr int FATAL_EXIT_CODE = 101;

} // namespace vokara
