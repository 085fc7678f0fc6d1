#pragma once

#include "config/command_authority.h"
#include "config/embedded_asset_table.h"
#include "lib/icon_image.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vokara {

inline constexpr const char* MAIN_WINDOW_LABEL = "main";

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
};

struct SecuritySettings {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    bool freeze_object_prototype = false;
    bool file_protocol_enabled = false;
    std::vector<std::string> file_protocol_scope;
    bool isolation_pattern = false;
    std::vector<std::string> capability_names;
};

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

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
    std::map<std::string, nlohmann::json> plugin_settings;
    std::string dev_server_url;
    std::string web_bundle_dir;
    std::vector<std::string> bundle_icons;
    PackageIdentity package_identity;
    std::optional<IconImageRef> default_icon;
    CommandAuthority command_authority;
    EmbeddedAssetTable assets;
};

/// Builds the context around `assets`; throws only on an internal fault.
AppContext build_app_context(EmbeddedAssetTable assets);

} // namespace vokara
