/*
 * Decides before Qt starts whether a display server will take the GUI. It reads the environment
 * into DisplayEnvironment, works out from QT_QPA_PLATFORM which platforms Qt would try, then
 * probes the Wayland socket, the plugin folders and the X server. missing_display turns this into
 * either nothing or a reason text. requiring_display wraps a shell factory so that a reason
 * becomes a ShellError and the wrapped factory is never called. The X probe is a parameter, so
 * another function can stand in for a real server.
 */
#include "shell/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

namespace vokara {

namespace {

// Unset and empty stay apart: unset gives nothing, an empty variable gives "".
std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// Empty items are dropped, so "a::b" gives {"a", "b"} and an unset list gives none.
std::vector<std::string> split(const std::optional<std::string>& list, char separator) {
    std::vector<std::string> out;
    std::stringstream in(list.value_or(""));
    for (std::string item; std::getline(in, item, separator);)
        if (!item.empty()) out.push_back(item);
    return out;
}

// Same lookup as the Wayland client library: an absolute name is the socket itself,
// anything else lies in the runtime folder; unset means "wayland-0". A socket file that
// nobody listens on is what a compositor that ended leaves behind.
bool wayland_compositor_listens(const DisplayEnvironment& env) {
    const std::string name = env.wayland_display.value_or("wayland-0");
    // WAYLAND_DISPLAY set but empty reaches here as "" and counts as no compositor; only an unset
    // variable falls back to "wayland-0".
    if (name.empty()) return false;
    if (name.front() == '/') return unix_socket_reachable(name);
    // A relative socket name needs the runtime folder; without it nothing can be probed.
    if (!env.runtime_dir || env.runtime_dir->empty()) return false;
    return unix_socket_reachable(*env.runtime_dir + "/" + name);
}

// Items are split on ';', so "wayland;xcb" yields {"wayland", "xcb"}.
std::vector<std::string> platforms(const std::optional<std::string>& list) {
    std::vector<std::string> out;
    for (const std::string& item : split(list, ';')) out.push_back(item.substr(0, item.find(':'))); // "xcb:opts" -> "xcb"
    return out;
}

} // namespace

DisplayEnvironment DisplayEnvironment::current() {
    // The order follows the fields of DisplayEnvironment; the plugin path is colon-separated.
    return {env_value("QT_QPA_PLATFORM"), env_value("DISPLAY"), env_value("WAYLAND_DISPLAY"),
            env_value("XDG_RUNTIME_DIR"), split(env_value("QT_PLUGIN_PATH"), ':')};
}

bool unix_socket_reachable(const std::string& path) {
    sockaddr_un address{};
    // The address is zeroed and the path must leave room for a terminating NUL; an empty or too
    // long path is refused without a system call.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The connect result is taken first so the descriptor is closed whatever happened.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

bool wayland_plugin_installed(const std::vector<std::string>& dirs) {
    for (const std::string& dir : dirs) {
        // Each folder has its own error code: a missing or unreadable "platforms" folder ends only
        // that folder's scan.
        std::error_code error;
        for (std::filesystem::directory_iterator it(std::filesystem::path(dir) / "platforms", error), end;
             !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            // For example "libqwayland-egl.so" matches.
            if (name.starts_with("libqwayland-") && name.ends_with(".so")) return true;
        }
    }
    return false;
}

bool x_display_reachable(const std::string& name) {
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    // xcb_connect hands back a connection in an error state instead of null on failure, so the
    // error check decides and the disconnect runs either way.
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

std::optional<std::string> missing_display(const DisplayEnvironment& env,
                                           const std::function<bool(const std::string&)>& x_reachable) {
    // Without a platform asked for, Wayland is tried only when it is named.
    bool x11 = true;
    const bool wayland_named = env.wayland_display && !env.wayland_display->empty();
    bool wayland = wayland_named;
    // An explicit platform list overrides the defaults: "wayland-egl;xcb" allows both, while
    // "offscreen" returns nothing at once.
    if (const auto chosen = platforms(env.qpa_platform); !chosen.empty()) {
        x11 = wayland = false;
        for (const std::string& p : chosen) {
            if (p == "xcb") x11 = true;
            else if (p.rfind("wayland", 0) == 0) wayland = true;
            else return std::nullopt; // offscreen, vnc, eglfs...: no display server involved
        }
    }
    // Each probe runs only when the one before it succeeded: the socket only when Wayland is
    // wanted, the plugin folders only when a compositor answered.
    const bool compositor = wayland && wayland_compositor_listens(env);
    const bool plugin = compositor && wayland_plugin_installed(env.plugin_dirs);
    if (plugin) return std::nullopt;
    const bool has_x_name = env.x_display && !env.x_display->empty();
    // The X server is contacted only when X is allowed and DISPLAY names something.
    if (x11 && has_x_name && x_reachable(*env.x_display)) return std::nullopt;

    std::string why = "no display: ";
    // Example with all three variables unset: x11 is true and wayland false, giving "no display:
    // DISPLAY is not set".
    if (x11) why += has_x_name ? "the X display " + *env.x_display + " cannot be reached" : "DISPLAY is not set";
    if (wayland) {
        if (x11) why += ", and ";
        // Reaching here with a listening compositor means the plugin search found nothing.
        if (compositor) why += "the Qt Wayland platform plugin is not installed";
        else if (wayland_named) why += "no Wayland compositor listens on " + *env.wayland_display;
        else why += "no Wayland compositor is running";
    }
    return why;
}

ShellFactory requiring_display(ShellFactory inner, DisplayEnvironment env) {
    return [inner = std::move(inner), env = std::move(env)](ShellHooks hooks,
                                                           AppContext context) -> Expected<std::unique_ptr<Shell>> {
        // The check runs on every call of the factory, against the environment captured when it
        // was wrapped.
        if (auto missing = missing_display(env)) return ShellError{*missing};
        return inner(std::move(hooks), std::move(context));
    };
}

} // namespace vokara
