#pragma once

#include "lib/poisonable_mutex.h"
#include "lib/tray_icon_mode.h"

#include <atomic>

namespace vokara {

/// The host's only shared state; registered once by setup_app, reached by reference.
struct AppRuntimeState {
    /// True: closing the main window quits; false (default): it hides to the tray.
    PoisonableMutex<bool> quit_on_close{false};
    /// The last mode the page sent; written, never read back by the host.
    PoisonableMutex<TrayIconMode> tray_mode{TrayIconMode::Default};
    /// Set once by the tray's "Sair" before the exit request; never reset.
    std::atomic<bool> quit_requested{false};
};

} // namespace vokara
