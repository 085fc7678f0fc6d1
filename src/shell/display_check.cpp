#include "shell/display_check.h"

#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace vokara {

namespace {

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool is_socket(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Same lookup as the Wayland client library: an absolute name is the socket itself,
// anything else lies in the runtime folder; unset means "wayland-0".
bool wayland_socket_exists(const DisplayEnvironment& env) {
    const std::string name = env.wayland_display.value_or("wayland-0");
    if (name.empty()) return false;
    if (name.front() == '/') return is_socket(name);
    if (!env.runtime_dir || env.runtime_dir->empty()) return false;
    return is_socket(*env.runtime_dir + "/" + name);
}

std::vector<std::string> platforms(const std::optional<std::string>& list) {
    std::vector<std::string> out;
    std::stringstream in(list.value_or(""));
    for (std::string item; std::getline(in, item, ';');)
        if (!item.empty()) out.push_back(item.substr(0, item.find(':'))); // "xcb:opts" -> "xcb"
    return out;
}

} // namespace

DisplayEnvironment DisplayEnvironment::current() {
    return {env_value("QT_QPA_PLATFORM"), env_value("DISPLAY"), env_value("WAYLAND_DISPLAY"),
            env_value("XDG_RUNTIME_DIR")};
}

bool x_display_reachable(const std::string& name) {
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const bool ok = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return ok;
}

std::optional<std::string> missing_display(const DisplayEnvironment& env,
                                           const std::function<bool(const std::string&)>& x_reachable) {
    bool x11 = true;
    bool wayland = true;
    if (const auto chosen = platforms(env.qpa_platform); !chosen.empty()) {
        x11 = wayland = false;
        for (const std::string& p : chosen) {
            if (p == "xcb") x11 = true;
            else if (p.rfind("wayland", 0) == 0) wayland = true;
            else return std::nullopt; // offscreen, vnc, eglfs...: no display server involved
        }
    }
    if (wayland && wayland_socket_exists(env)) return std::nullopt;
    const bool has_x_name = env.x_display && !env.x_display->empty();
    if (x11 && has_x_name && x_reachable(*env.x_display)) return std::nullopt;

    std::string why = "no display: ";
    if (x11) why += has_x_name ? "the X display " + *env.x_display + " cannot be reached" : "DISPLAY is not set";
    if (wayland && (!x11 || env.wayland_display)) {
        if (x11) why += ", and ";
        why += env.wayland_display ? "no Wayland compositor listens on " + *env.wayland_display
                                   : std::string("no Wayland compositor is running");
    }
    return why;
}

ShellFactory requiring_display(ShellFactory inner, DisplayEnvironment env) {
    return [inner = std::move(inner), env = std::move(env)](ShellHooks hooks,
                                                           AppContext context) -> Expected<std::unique_ptr<Shell>> {
        if (auto missing = missing_display(env)) return ShellError{*missing};
        return inner(std::move(hooks), std::move(context));
    };
}

} // namespace vokara
