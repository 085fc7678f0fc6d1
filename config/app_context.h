#pragma once

#include "config/command_authority.h"
#include "config/embedded_asset_table.h"
#include "lib/icon_image.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vokara {

inline constexpr const char* MAIN_WINDOW_LABEL = "main";

/// A size or position in logical pixels.
struct LogicalSize {
    double width = 0.0;
    double height = 0.0;
};
struct LogicalPosition {
    double x = 0.0;
    double y = 0.0;
};

enum class WindowTheme { Light, Dark };

struct MainWindowConfig {
    std::string label = MAIN_WINDOW_LABEL;
    std::string page = "index.html";
    std::string title = "Vokara";
    double width = 800.0;
    double height = 600.0;
    bool create_at_start = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool centered = false;
    bool fullscreen = false;
    bool maximized = false;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    // Unset options take the shell's (or the web view's) own default.
    std::optional<LogicalPosition> position;
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    std::optional<LogicalSize> prevent_overflow; // margin kept inside the monitor
    std::optional<WindowTheme> theme;
    std::optional<std::string> background_color; // "#rrggbbaa"
    std::optional<std::string> user_agent;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> proxy_url;
    std::optional<std::string> data_directory;
    std::optional<bool> devtools;
    std::optional<bool> background_throttling;
    std::optional<std::string> window_class_name;
    std::optional<std::string> parent;
    std::optional<std::vector<std::string>> window_effects;
};

struct SecuritySettings {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool freeze_object_prototype = false;
    bool file_protocol_enabled = false;
    std::vector<std::string> file_protocol_scope;
    std::optional<std::vector<std::pair<std::string, std::string>>> extra_headers;
    bool isolation_pattern = false;
    std::vector<std::string> capability_names;
};

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release; // dot-separated identifiers after "-", or empty
    std::string build;       // dot-separated identifiers after "+", or empty
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

/// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (Semantic Versioning 2.0.0); throws
/// std::invalid_argument on anything else (leading zeros, overflow, empty parts, ...).
SemanticVersion parse_semantic_version(std::string_view text);

struct PackageIdentity {
    std::string name;
    SemanticVersion version;
};

/// The compiled-in configuration; built once by build_app_context, then only read.
struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    MainWindowConfig main_window;
    SecuritySettings security;
    bool inject_global_api = false;
    std::optional<IconImageRef> tray_icon; // none: the host builds its tray icon itself
    std::map<std::string, nlohmann::json> plugin_settings;
    std::string dev_server_url;   // absolute http URL, validated when built
    std::string web_bundle_dir;   // relative to the project configuration
    std::vector<std::string> bundle_icons;
    PackageIdentity package_identity;
    std::optional<IconImageRef> default_icon; // the constant 32 x 32 pixels, never copied
    std::optional<IconImageRef> app_icon;     // none: no separate application icon
    CommandAuthority command_authority;
    EmbeddedAssetTable assets;
};

/// Builds the context around `assets`; throws only on an internal fault.
AppContext build_app_context(EmbeddedAssetTable assets);

} // namespace vokara
