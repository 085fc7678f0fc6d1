#pragma once
// Whether the GUI platform will find a display, asked before the GUI application exists
// (Qt ends the process with an abort when its platform plugin cannot connect).

#include "shell/shell.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vokara {

/// The process environment that decides which display the GUI platform opens.
struct DisplayEnvironment {
    std::optional<std::string> qpa_platform;    ///< QT_QPA_PLATFORM
    std::optional<std::string> x_display;       ///< DISPLAY
    std::optional<std::string> wayland_display; ///< WAYLAND_DISPLAY
    std::optional<std::string> runtime_dir;     ///< XDG_RUNTIME_DIR
    /// Folders searched for Qt plugins: those of QT_PLUGIN_PATH, then Qt's own (added by
    /// the Qt backend, which knows it).
    std::vector<std::string> plugin_dirs;

    /// The values of this process.
    static DisplayEnvironment current();
};

/// Connects to the named X display (and disconnects); true when the server accepted us.
bool x_display_reachable(const std::string& name);

/// Connects to the Unix socket at `path` (and disconnects); true when someone accepted.
bool unix_socket_reachable(const std::string& path);

/// Whether a Qt Wayland platform plugin (platforms/libqwayland-*.so) lies in one of `dirs`.
bool wayland_plugin_installed(const std::vector<std::string>& dirs);

/// Why no window can be shown: "no display: ..." naming what is missing; nothing when an
/// X server accepts a connection, when Wayland is named (WAYLAND_DISPLAY, or a platform
/// asked for it), its compositor's socket accepts a connection and Qt's Wayland plugin is
/// installed, or when the platform asked for is one that needs neither (Qt then reports
/// its own failures).
std::optional<std::string> missing_display(const DisplayEnvironment& env,
                                           const std::function<bool(const std::string&)>& x_reachable = x_display_reachable);

/// `inner`, built only when `missing_display` finds a display; otherwise the build fails
/// with that text and `inner` is never called.
ShellFactory requiring_display(ShellFactory inner, DisplayEnvironment env = DisplayEnvironment::current());

} // namespace vokara
