/*
 * Assembles the program's fixed AppContext from compiled-in constants, checking the development
 * server URL and the version text along the way. build_app_context fills in identity, the main
 * window, security and packaging fields. It then resolves the core group's default permissions
 * into a CommandAuthority, points the default icon at pixel data made at build time, and finally
 * takes ownership of the asset table it was given. Every check throws std::invalid_argument
 * through reject, so a malformed constant escapes build_app_context as an exception.
 */
#include "config/app_context.h"

#include <charconv>
#include <stdexcept>

// Generated at build time by tools/iconpixels from the first image of icons/icon.ico.
namespace vokara::icon_data {
extern const std::uint8_t default_icon_rgba[];
extern const std::uint32_t default_icon_width;
extern const std::uint32_t default_icon_height;
} // namespace vokara::icon_data

namespace vokara {
namespace {

constexpr std::string_view PRODUCT_NAME = "vokara-client";
constexpr std::string_view VERSION = "0.1.0";
constexpr std::string_view IDENTIFIER = "org.vokara.client";
constexpr std::string_view DEV_SERVER_URL = "http://127.0.0.1:5173/";
constexpr std::string_view WEB_BUNDLE_DIR = "../dist";

[[noreturn]] void reject(std::string_view what, std::string_view text)
{
    throw std::invalid_argument(std::string(what) + ": \"" + std::string(text) + "\"");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::uint64_t parse_version_number(std::string_view part, std::string_view whole)
{
    // Rejects empty parts, such as the middle of "1..2", and leading zeros, such as "01"; a lone
    // "0" stays valid.
    if (part.empty() || (part.size() > 1 && part[0] == '0')) reject("invalid semantic version", whole);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size()) reject("invalid semantic version", whole);
    return value;
}

// Dot-separated non-empty identifiers of [0-9A-Za-z-]; numeric pre-release
// identifiers may not have leading zeros.
void check_identifiers(std::string_view ids, bool numeric_without_leading_zero, std::string_view whole)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = ids.find('.', start);
        // With no further dot the substring runs to the end of ids; otherwise it stops just before
        // the dot, so "a..b" yields an empty id and is rejected.
        const std::string_view id = ids.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (id.empty()) reject("invalid semantic version", whole);
        bool all_digits = true;
        for (char c : id) {
            if (!is_digit(c) && !is_alpha(c) && c != '-') reject("invalid semantic version", whole);
            all_digits = all_digits && is_digit(c);
        }
        // Only the pre-release caller asks for this check: "rc.01" fails there, while build
        // metadata such as "build.01" passes.
        if (numeric_without_leading_zero && all_digits && id.size() > 1 && id[0] == '0')
            reject("invalid semantic version", whole);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
}

// Accepts an absolute http(s) URL with a host, an optional port and an optional path;
// returns it with an explicit "/" path when it had none.
std::string parse_http_url(std::string_view text)
{
    std::string_view rest = text;
    std::string_view scheme;
    if (rest.starts_with("http://")) scheme = "http://";
    else if (rest.starts_with("https://")) scheme = "https://";
    else reject("invalid URL", text);
    rest.remove_prefix(scheme.size());

    const std::size_t path_at = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, path_at);
    std::string_view path = path_at == std::string_view::npos ? std::string_view{} : rest.substr(path_at);

    std::string_view host = authority;
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        const std::string_view port = authority.substr(colon + 1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
            reject("invalid URL port", text);
    }
    if (host.empty()) reject("invalid URL host", text);
    for (char c : host)
        if (!is_digit(c) && !is_alpha(c) && c != '-' && c != '.') reject("invalid URL host", text);
    if (!path.empty() && path[0] != '/') reject("invalid URL path", text);

    std::string url(text.substr(0, scheme.size() + authority.size()));
    url += path.empty() ? std::string_view("/") : path;
    return url;
}

MainWindowConfig make_main_window()
{
    // The member defaults are this program's values (label "main", "index.html",
    // "Vokara", 800 x 600, system placement); they are spelled out here so the
    // context's content is visible in one place.
    MainWindowConfig w;
    // This label must stay MAIN_WINDOW_LABEL, because both the capability resolution and
    // authorize_invoke admit calls only from the window carrying it.
    w.label = MAIN_WINDOW_LABEL;
    w.page = "index.html";
    w.title = "Vokara";
    w.width = 800.0;
    w.height = 600.0;
    w.create_at_start = true;
    w.visible = true;
    w.focus = true;
    w.centered = false;
    w.closable = true;
    return w;
}

} // namespace

SemanticVersion parse_semantic_version(std::string_view text)
{
    SemanticVersion v;
    std::string_view core = text;
    // Build metadata is split off first, at the first "+", so a "-" inside it is not taken as the
    // pre-release separator. For example, "1.2.3-rc.1+exp.7" gives build "exp.7", pre-release
    // "rc.1" and core "1.2.3".
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        check_identifiers(v.build, false, text);
        core = core.substr(0, plus);
    }
    if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(core.substr(dash + 1));
        check_identifiers(v.pre_release, true, text);
        core = core.substr(0, dash);
    }
    const std::size_t dot1 = core.find('.');
    const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || core.find('.', dot2 + 1) != std::string_view::npos)
        reject("invalid semantic version", text);
    v.major = parse_version_number(core.substr(0, dot1), text);
    v.minor = parse_version_number(core.substr(dot1 + 1, dot2 - dot1 - 1), text);
    v.patch = parse_version_number(core.substr(dot2 + 1), text);
    return v;
}

AppContext build_app_context(EmbeddedAssetTable assets)
{
    AppContext ctx;

    // 1. Identity.
    ctx.product_name = PRODUCT_NAME;
    ctx.version = VERSION;
    ctx.identifier = IDENTIFIER;

    // 2. The one window.
    ctx.main_window = make_main_window();

    // 3. Application and security settings: no policy, no headers, no scope, no tray.
    ctx.security = SecuritySettings{};
    ctx.inject_global_api = false;
    ctx.tray_icon.reset();

    // 4. Web client sources.
    ctx.dev_server_url = parse_http_url(DEV_SERVER_URL);
    ctx.web_bundle_dir = WEB_BUNDLE_DIR;

    // 5. Packaging.
    ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};

    // 6. Plugin settings: none.
    ctx.plugin_settings.clear();

    // 7. Package identity.
    ctx.package_identity = PackageIdentity{std::string(PRODUCT_NAME), parse_semantic_version(VERSION)};

    // 8. Catalogue and the main window's grant.
    PermissionCatalogue catalogue = build_permission_catalogue();
    // The capability is resolved while the catalogue is still local, because
    // resolve_default_capability reads it by reference; moving it into the authority first would
    // leave nothing to resolve against. MAIN_WINDOW_LABEL is compiled as a wildcard pattern with
    // no special characters, so it matches only that exact label.
    CapabilitySet capability = resolve_default_capability(catalogue, CORE_GROUP_KEY, MAIN_WINDOW_LABEL);
    ctx.command_authority = CommandAuthority(std::move(catalogue), std::move(capability));

    // 9. Icons and the asset provider. The icon refers to the constant pixels in place.
    const std::uint32_t w = icon_data::default_icon_width;
    const std::uint32_t h = icon_data::default_icon_height;
    ctx.app_icon.reset();
    // The byte count is four bytes per RGBA pixel, multiplied in std::size_t rather than in 32
    // bits. The view points into the generated constant array, which has static storage and so
    // outlives the context.
    ctx.default_icon = IconImageRef{{icon_data::default_icon_rgba, std::size_t{w} * h * 4}, w, h};
    ctx.assets = std::move(assets);
    return ctx;
}

} // namespace vokara
