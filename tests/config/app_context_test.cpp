/*
 * Checks the AppContext that build_app_context makes from an empty EmbeddedAssetTable against
 * fixed values: identity and version, main-window settings, security and plugin defaults, dev and
 * bundle locations, and the default icon. context() builds it once and the tests share that
 * instance. Icon tests also read files from the source tree, comparing the icon group's first
 * image with the 32-pixel PNG and, when libpng is available, the decoded PNG with the default
 * icon's pixels. A table of inputs then checks that parse_semantic_version accepts well-formed
 * versions and throws std::invalid_argument on malformed ones.
 */
#include "config/app_context.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#ifdef VOKARA_HAVE_LIBPNG
#include <png.h>
#endif

namespace vokara {
namespace {

// Function-local static: built on the first call and reused by every later test in this file.
const AppContext& context()
{
    static const AppContext ctx = build_app_context(EmbeddedAssetTable{});
    return ctx;
}

// Reads a file relative to the source root as raw bytes; a missing file gives an empty vector,
// which the later size or equality checks then fail on.
std::vector<std::uint8_t> read_source_file(const std::string& relative)
{
    std::ifstream in(std::string(VOKARA_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AppContext, IdentityAndPackage)
{
    const AppContext& ctx = context();
    EXPECT_EQ(ctx.product_name, "vokara-client");
    EXPECT_EQ(ctx.version, "0.1.0");
    // At least three dot-separated labels, each lowercase and starting with a letter, e.g.
    // "a.b-c.d".
    EXPECT_TRUE(std::regex_match(ctx.identifier, std::regex("[a-z][a-z0-9-]*(\\.[a-z][a-z0-9-]*){2,}")))
        << ctx.identifier;
    EXPECT_EQ(ctx.package_identity.name, "vokara-client");
    // Fields are major, minor, patch, pre-release and build; the extra parentheses keep the braced
    // list a single macro argument.
    EXPECT_EQ(ctx.package_identity.version, (SemanticVersion{0, 1, 0, "", ""}));
}

TEST(AppContext, MainWindow)
{
    const MainWindowConfig& w = context().main_window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Vokara");
    EXPECT_EQ(w.width, 800.0);
    EXPECT_EQ(w.height, 600.0);
    EXPECT_FALSE(w.centered);
    // These fields test false, so no position or size limit is set.
    EXPECT_FALSE(w.position);
    EXPECT_FALSE(w.min_size);
    EXPECT_FALSE(w.max_size);
    for (bool on : {w.create_at_start, w.visible, w.focus, w.focusable, w.resizable, w.maximizable, w.minimizable,
                    w.closable, w.decorations, w.shadow, w.drag_drop_enabled})
        EXPECT_TRUE(on);
    for (bool off : {w.fullscreen, w.maximized, w.transparent, w.always_on_top, w.always_on_bottom,
                     w.visible_on_all_workspaces, w.content_protected, w.skip_taskbar, w.incognito,
                     w.zoom_hotkeys_enabled, w.browser_extensions_enabled, w.use_https_scheme,
                     w.javascript_disabled})
        EXPECT_FALSE(off);
    EXPECT_FALSE(w.user_agent);
    EXPECT_FALSE(w.data_directory);
    EXPECT_FALSE(w.additional_browser_args);
}

TEST(AppContext, SecurityAndSettings)
{
    const AppContext& ctx = context();
    EXPECT_FALSE(ctx.security.content_security_policy);
    EXPECT_FALSE(ctx.security.dev_content_security_policy);
    EXPECT_FALSE(ctx.security.freeze_object_prototype);
    EXPECT_FALSE(ctx.security.file_protocol_enabled);
    EXPECT_TRUE(ctx.security.file_protocol_scope.empty());
    EXPECT_FALSE(ctx.security.extra_headers);
    EXPECT_FALSE(ctx.security.isolation_pattern);
    EXPECT_TRUE(ctx.security.capability_names.empty());
    EXPECT_FALSE(ctx.inject_global_api);
    EXPECT_FALSE(ctx.tray_icon);
    EXPECT_FALSE(ctx.app_icon);
    EXPECT_TRUE(ctx.plugin_settings.empty());
    // Host commands are not checked against grants in this context, while allowed() holds 88
    // entries.
    EXPECT_FALSE(ctx.command_authority.checks_host_commands());
    EXPECT_EQ(ctx.command_authority.allowed().size(), 88u);
}

TEST(AppContext, SourcesAndPackagingIconsExist)
{
    const AppContext& ctx = context();
    EXPECT_EQ(ctx.dev_server_url, "http://127.0.0.1:5173/");
    EXPECT_EQ(ctx.web_bundle_dir, "../dist");
    const std::vector<std::string> icons{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                         "icons/icon.icns", "icons/icon.ico"};
    EXPECT_EQ(ctx.bundle_icons, icons);
    // Each listed icon must exist as a regular file under the source root, so renaming one fails
    // this test.
    for (const std::string& icon : icons)
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(VOKARA_SOURCE_DIR) + "/" + icon)) << icon;
}

TEST(AppContext, DefaultIconRefersToConstantPixels)
{
    const AppContext& ctx = context();
    ASSERT_TRUE(ctx.default_icon);
    EXPECT_EQ(ctx.default_icon->width, 32u);
    EXPECT_EQ(ctx.default_icon->height, 32u);
    // 32 by 32 pixels at four bytes each: 32 * 32 * 4 = 4096.
    EXPECT_EQ(ctx.default_icon->rgba.size(), 4096u);
    // A second context points at the same bytes: nothing is copied.
    const AppContext again = build_app_context(EmbeddedAssetTable{});
    EXPECT_EQ(again.default_icon->rgba.data(), ctx.default_icon->rgba.data());
}

// The icon group's first image must be the 32-pixel PNG itself, stored unchanged.
TEST(AppContext, IconGroupStartsWithThe32PixelPng)
{
    const auto ico = read_source_file("icons/icon.ico");
    const auto png = read_source_file("icons/32x32.png");
    // A 6-byte header plus one 16-byte directory entry; a smaller file cannot hold the fields read
    // below.
    ASSERT_GE(ico.size(), 22u);
    // Little-endian 32-bit read at byte offset at; the top byte is widened first because shifting
    // an int-promoted byte of 128 or more left by 24 would overflow.
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t(ico[at]) | ico[at + 1] << 8 | ico[at + 2] << 16 | std::uint32_t(ico[at + 3]) << 24;
    };
    EXPECT_EQ(ico[4], 6); // image count
    // The first directory entry starts after the 6-byte header; its bytes 8 and 12 hold that
    // image's data size and file offset.
    const std::uint32_t size = le32(6 + 8), offset = le32(6 + 12);
    // Widening offset first keeps the sum from wrapping in 32 bits before the bound check.
    ASSERT_LE(std::size_t(offset) + size, ico.size());
    EXPECT_EQ(std::vector<std::uint8_t>(ico.begin() + offset, ico.begin() + offset + size), png);
}

#ifdef VOKARA_HAVE_LIBPNG
TEST(AppContext, DefaultIconEqualsThe32PixelPngDecodedByLibpng)
{
    const auto png = read_source_file("icons/32x32.png");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // begin_read fills in width, height and the stored format from the PNG header.
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    // Setting the format before finish_read makes libpng convert to 8-bit RGBA, and PNG_IMAGE_SIZE
    // sizes the buffer for that format.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed end to end, the layout the icon's rgba bytes are
    // compared in.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    ASSERT_EQ(image.width, 32u);
    ASSERT_EQ(image.height, 32u);
    const auto& icon = *context().default_icon;
    EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()), pixels);
}
#endif

// One row of the parse table: the input, whether it must parse, and the expected result, which is
// ignored when it must not.
struct VersionCase {
    const char* text;
    bool valid;
    SemanticVersion expected;
};

// Lets gtest name a failing case by its input text instead of printing the struct's raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SemanticVersionParse : public testing::TestWithParam<VersionCase> {};

TEST_P(SemanticVersionParse, AcceptsOnlyWellFormedVersions)
{
    const VersionCase& c = GetParam();
    // Valid text must yield exactly the expected fields; invalid text must throw, not return a
    // default value.
    if (c.valid) EXPECT_EQ(parse_semantic_version(c.text), c.expected);
    else EXPECT_THROW(parse_semantic_version(c.text), std::invalid_argument);
}

// 18446744073709551615 is the largest 64-bit unsigned value and is accepted, while one more fails.
// Leading zeros in a number or a numeric pre-release part, empty parts, extra parts, surrounding
// text, a leading sign and characters other than letters, digits, hyphen and dot are rejected.
// "0a" is accepted because it is not purely numeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, SemanticVersionParse,
    testing::Values(VersionCase{"0.1.0", true, {0, 1, 0, "", ""}},
                    VersionCase{"10.20.30", true, {10, 20, 30, "", ""}},
                    VersionCase{"1.0.0-alpha.1+build.5", true, {1, 0, 0, "alpha.1", "build.5"}},
                    VersionCase{"1.0.0-0a.x-y", true, {1, 0, 0, "0a.x-y", ""}},
                    VersionCase{"18446744073709551615.0.0", true, {18446744073709551615ull, 0, 0, "", ""}},
                    VersionCase{"", false, {}}, VersionCase{"0.1", false, {}}, VersionCase{"0.1.0.0", false, {}},
                    VersionCase{"01.1.0", false, {}}, VersionCase{"0.1.x", false, {}},
                    VersionCase{"v0.1.0", false, {}}, VersionCase{"0.1.0 ", false, {}},
                    VersionCase{"0..0", false, {}}, VersionCase{"0.1.0-", false, {}},
                    VersionCase{"0.1.0-01", false, {}}, VersionCase{"0.1.0+", false, {}},
                    VersionCase{"0.1.0-a..b", false, {}}, VersionCase{"0.1.0-a_b", false, {}},
                    VersionCase{"-1.0.0", false, {}}, VersionCase{"+1.0.0", false, {}},
                    VersionCase{"18446744073709551616.0.0", false, {}}));

} // namespace
} // namespace vokara
