/*
 * Checks the permission catalogue from build_permission_catalogue and the capability that
 * resolve_default_capability derives from its default sets. All tests read one shared catalogue.
 * The first test fixes the ten group keys and the core group's default set. The parameterised
 * suite checks each group's allow/deny pairs against its expected command and default counts. The
 * fixture tests check the main window's resolved grant, and the last test checks which bad inputs
 * throw std::invalid_argument.
 */
#include "config/command_authority.h"
#include "config/permission_catalogue.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vokara {
namespace {

// Built once through a function-local static and shared by every test, so a test that needs a
// changed catalogue must copy it first.
const PermissionCatalogue& catalogue()
{
    static const PermissionCatalogue c = build_permission_catalogue();
    return c;
}

TEST(PermissionCatalogue, HoldsTheTenGroupsInByteOrder)
{
    std::vector<std::string> keys;
    // Iteration order is the key order, so this pins both the set of groups and their order: a
    // bare "core" sorts before any "core:..." key.
    for (const auto& [key, manifest] : catalogue()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                              "core:resources", "core:tray", "core:webview", "core:window"}));
    // The core group has no permissions of its own. Its default set names the default set of each
    // of the other nine groups, in the fixed order given here, which is not sorted.
    const GroupManifest& core = catalogue().at("core");
    EXPECT_TRUE(core.permissions.empty());
    ASSERT_TRUE(core.default_set);
    EXPECT_EQ(core.default_set->members,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
}

// Expected size of one group: commands is half its permission count, and defaults is the number of
// members in its default set.
struct GroupCounts {
    const char* key;
    std::size_t commands;
    std::size_t defaults;
};

// Lets googletest print a case as its group key in failure output.
void PrintTo(const GroupCounts& g, std::ostream* os) { *os << g.key; }

class CatalogueGroup : public testing::TestWithParam<GroupCounts> {};

// Every command has exactly an allow- and a deny- permission naming only it; the
// default set holds allow- permissions of its own group, each once.
TEST_P(CatalogueGroup, PermissionsComeInAllowDenyPairs)
{
    const GroupCounts& g = GetParam();
    const GroupManifest& m = catalogue().at(g.key);
    // Two permissions per command; for example, core:window with 76 commands must hold 152.
    EXPECT_EQ(m.permissions.size(), 2 * g.commands);
    EXPECT_TRUE(m.permission_sets.empty());
    EXPECT_FALSE(m.scope_schema);

    std::vector<std::string> allowed, denied;
    for (const auto& [key, p] : m.permissions) {
        EXPECT_EQ(p.identifier, key);
        EXPECT_FALSE(p.description || p.allowed_scope || p.denied_scope || p.platforms || p.version) << key;
        // Each permission names exactly one command, either in its allow list or in its deny list.
        EXPECT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u) << key;
        if (!p.allowed_commands.empty()) {
            EXPECT_EQ(key, command_permission_id(p.allowed_commands[0], true));
            allowed.push_back(p.allowed_commands[0]);
        } else if (!p.denied_commands.empty()) {
            EXPECT_EQ(key, command_permission_id(p.denied_commands[0], false));
            denied.push_back(p.denied_commands[0]);
        }
    }
    EXPECT_EQ(allowed.size(), g.commands);
    // Allow and deny commands are gathered in the same key order, so equal vectors mean every
    // command has both an allow and a deny permission.
    EXPECT_EQ(allowed, denied);
    EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end()));
    // A set of the same size as the vector shows that no command appears twice.
    EXPECT_EQ(std::set<std::string>(allowed.begin(), allowed.end()).size(), allowed.size());

    ASSERT_TRUE(m.default_set);
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->members.size(), g.defaults);
    std::set<std::string> seen;
    for (const std::string& member : m.default_set->members) {
        // Each member must be an allow- permission of this same group and appear only once, so
        // defaults can never exceed commands (core:webview has 4 of 18).
        EXPECT_TRUE(member.starts_with("allow-")) << member;
        EXPECT_TRUE(m.permissions.count(member)) << member;
        EXPECT_TRUE(seen.insert(member).second) << member;
    }
}

// The defaults add up to 7+4+5+22+8+1+11+4+26 = 88, the key count the DefaultCapability test
// expects.
INSTANTIATE_TEST_SUITE_P(Groups, CatalogueGroup,
                         testing::Values(GroupCounts{"core:app", 14, 7}, GroupCounts{"core:event", 4, 4},
                                         GroupCounts{"core:image", 5, 5}, GroupCounts{"core:menu", 22, 22},
                                         GroupCounts{"core:path", 8, 8}, GroupCounts{"core:resources", 1, 1},
                                         GroupCounts{"core:tray", 11, 11}, GroupCounts{"core:webview", 18, 4},
                                         GroupCounts{"core:window", 76, 26}));

// As these cases show, underscores become dashes and the flag picks the allow- or deny- prefix;
// "new" has no underscore and keeps its spelling.
TEST(PermissionCatalogue, PermissionIdentifiersSpellCommandsWithDashes)
{
    EXPECT_EQ(command_permission_id("resolve_directory", true), "allow-resolve-directory");
    EXPECT_EQ(command_permission_id("resolve_directory", false), "deny-resolve-directory");
    EXPECT_EQ(command_permission_id("new", true), "allow-new");
}

// The main window's grant, resolved from the default sets.
class DefaultCapability : public testing::Test {
protected:
    // Resolved afresh for each test, from the core group's default set, for windows matching
    // "main".
    CapabilitySet set = resolve_default_capability(catalogue(), CORE_GROUP_KEY, "main");
};

TEST_F(DefaultCapability, HasExactlyThe88KeysOfTheDefaultSets)
{
    // The grant's keys as the catalogue lists them, group by group in byte order.
    const std::map<std::string, std::vector<std::string>> commands{
        {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
                 "version"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                  "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                  "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                  "set_text", "text"}},
        {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"}},
        {"resources", {"close"}},
        {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                  "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
                    "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                    "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                    "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
                    "outer_size", "primary_monitor", "scale_factor", "theme", "title"}},
    };
    std::vector<std::string> expected;
    for (const auto& [group, names] : commands)
        for (const std::string& command : names) expected.push_back("plugin:" + group + "|" + command);
    // Guards the expected list itself, so that a typo in the table above cannot pass unnoticed.
    ASSERT_EQ(expected.size(), 88u);

    std::vector<std::string> keys;
    for (const auto& [key, grants] : set.allowed) keys.push_back(key);
    // The expected keys are built group by group in std::map order, so this checks the order of
    // the allowed map as well as its contents.
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(set.denied.empty());
    EXPECT_TRUE(set.scope_store.empty());
    EXPECT_TRUE(set.global_scope_store.empty());
    EXPECT_FALSE(set.checks_host_commands);
}

TEST_F(DefaultCapability, AppGroupKeysIncludeTheShellVersionQueryInOrder)
{
    std::vector<std::string> app;
    for (const auto& [key, grants] : set.allowed)
        if (key.starts_with("plugin:app|")) app.push_back(key.substr(11));
    EXPECT_EQ(app, (std::vector<std::string>{"bundle_type", "identifier", "name", "register_listener",
                                             "remove_listener", "shell_version", "version"}));
    // Both a non-default app command and a bare key without the plugin prefix must be missing.
    for (const char* absent : {"plugin:app|app_hide", "plugin:window|close", "plugin:webview|print",
                               "plugin:app|set_dock_visibility", "set_close_behavior"})
        EXPECT_FALSE(set.allowed.count(absent)) << absent;
}

TEST_F(DefaultCapability, EveryKeyHasOneLocalGrantForMain)
{
    for (const auto& [key, grants] : set.allowed) {
        ASSERT_EQ(grants.size(), 1u) << key;
        const CommandGrant& g = grants[0];
        EXPECT_EQ(g.origin.kind, CallerOrigin::Kind::LocalPage) << key;
        ASSERT_EQ(g.window_patterns.size(), 1u) << key;
        EXPECT_EQ(g.window_patterns[0].source(), "main");
        EXPECT_TRUE(g.webview_patterns.empty()) << key;
        EXPECT_FALSE(g.scope_ref) << key;
    }
}

TEST(DefaultCapabilityErrors, ABadWindowPatternOrUnknownGroupThrows)
{
    EXPECT_THROW(resolve_default_capability(catalogue(), CORE_GROUP_KEY, "[main"), std::invalid_argument);
    EXPECT_THROW(resolve_default_capability(catalogue(), "core:nothing", "main"), std::invalid_argument);
    // The shared catalogue is copied so that adding a dangling member does not affect other tests.
    PermissionCatalogue broken = catalogue();
    broken.at("core").default_set->members.push_back("core:nothing:default");
    EXPECT_THROW(resolve_default_capability(broken, CORE_GROUP_KEY, "main"), std::invalid_argument);
}

} // namespace
} // namespace vokara
