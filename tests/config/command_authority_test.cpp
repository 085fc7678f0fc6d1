/*
 * Tests how CommandAuthority decides invoke calls. authority() builds the app's authority once
 * from the permission catalogue and the default capability for the core group and main window. The
 * case table sends it command names, window labels and page URLs classified by is_local_page_url,
 * and checks whether each call becomes a built-in with its group and command, a host command, or a
 * refusal with a fixed ACL message. Further tests build small CapabilitySets by hand to check
 * grant matching by origin, window and webview, a denial overriding an allowance, and host
 * commands under checking. The file ends with tables for is_local_page_url and WildcardPattern.
 */
#include "config/command_authority.h"

#include "config/app_context.h"

#include <gtest/gtest.h>

namespace vokara {
namespace {

using Kind = InvokeDecision::Kind;

const CommandAuthority& authority()
{
    // An immediately invoked lambda lets the catalogue be used by resolve_default_capability first
    // and only then moved into the authority.
    static const CommandAuthority a = [] {
        PermissionCatalogue catalogue = build_permission_catalogue();
        CapabilitySet capability = resolve_default_capability(catalogue, CORE_GROUP_KEY, MAIN_WINDOW_LABEL);
        return CommandAuthority(std::move(catalogue), std::move(capability));
    }();
    return a;
}

// The URL table below classifies the first URL as local and the second as remote.
constexpr const char* LOCAL = "vokara://localhost/index.html";
constexpr const char* REMOTE = "https://example.invalid/";

struct AccessCase {
    const char* name;
    const char* window;
    const char* page; // LOCAL or REMOTE (classified as the shell does)
    Kind kind;
    const char* group;   // BuiltIn: group; Host: the full name
    const char* command; // BuiltIn: command part
    const char* error;   // Refused: the text
};

// Names a failing case by command, window and page instead of raw struct bytes.
void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name << " from " << c.window << " @ " << c.page; }

class AuthorizeInvoke : public testing::TestWithParam<AccessCase> {};

TEST_P(AuthorizeInvoke, DecidesAsTheTableSays)
{
    const AccessCase& c = GetParam();
    // Called without the dev-build flag, so a dev server URL is classified remote here.
    const bool local = is_local_page_url(c.page);
    const CallerOrigin origin{local ? CallerOrigin::Kind::LocalPage : CallerOrigin::Kind::RemotePage, c.page};
    // The same label is passed as both the window and the webview argument.
    const InvokeDecision d = authority().authorize_invoke(c.name, c.window, c.window, origin);
    ASSERT_EQ(d.kind, c.kind);
    // Each kind checks only its own fields: a built-in carries group and command with no error, a
    // host command carries no grants, and a refusal carries the exact message with no grants.
    switch (c.kind) {
    case Kind::BuiltIn:
        EXPECT_EQ(d.group, c.group);
        EXPECT_EQ(d.command, c.command);
        EXPECT_TRUE(d.error.empty());
        break;
    case Kind::Host:
        // A host decision reports the whole invoked name as its command.
        EXPECT_EQ(d.command, c.name);
        EXPECT_TRUE(d.grants.empty());
        break;
    case Kind::Refused:
        EXPECT_EQ(d.error, c.error);
        EXPECT_TRUE(d.grants.empty());
        break;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, AuthorizeInvoke, testing::Values(
    AccessCase{"plugin:window|title", "main", LOCAL, Kind::BuiltIn, "window", "title", ""},
    AccessCase{"plugin:app|shell_version", "main", LOCAL, Kind::BuiltIn, "app", "shell_version", ""},
    AccessCase{"plugin:path|resolve_directory", "main", LOCAL, Kind::BuiltIn, "path", "resolve_directory", ""},
    AccessCase{"plugin:window|close", "main", LOCAL, Kind::Refused, "", "",
               "Command plugin:window|close not allowed by ACL"},
    AccessCase{"plugin:", "main", LOCAL, Kind::Refused, "", "", "Command plugin: not allowed by ACL"},
    AccessCase{"plugin:app", "main", LOCAL, Kind::Refused, "", "", "Command plugin:app not allowed by ACL"},
    AccessCase{"plugin:window|title|x", "main", LOCAL, Kind::Refused, "", "",
               "Command plugin:window|title|x not allowed by ACL"},
    AccessCase{"plugin:window|title ", "main", LOCAL, Kind::Refused, "", "",
               "Command plugin:window|title  not allowed by ACL"},
    AccessCase{"plugin:fs|read_file", "main", LOCAL, Kind::Refused, "", "",
               "Command plugin:fs|read_file not allowed by ACL"},
    AccessCase{"plugin:core:window|title", "main", LOCAL, Kind::Refused, "", "",
               "Command plugin:core:window|title not allowed by ACL"},
    AccessCase{"Plugin:window|title", "main", LOCAL, Kind::Host, "", "", ""},
    AccessCase{"set_close_behavior", "main", LOCAL, Kind::Host, "", "", ""},
    AccessCase{"set_tray_icon_state", "main", LOCAL, Kind::Host, "", "", ""},
    AccessCase{"detect_lol_match", "main", LOCAL, Kind::Host, "", "", ""},
    AccessCase{"no_such_command", "main", LOCAL, Kind::Host, "", "", ""},
    AccessCase{"plugin:__channel|fetch", "main", LOCAL, Kind::BuiltIn, "__channel", "fetch", ""},
    // A remote page, even in the main window: refused for built-ins and host commands alike.
    AccessCase{"plugin:window|title", "main", REMOTE, Kind::Refused, "", "",
               "Command plugin:window|title not allowed by ACL"},
    AccessCase{"set_close_behavior", "main", REMOTE, Kind::Refused, "", "",
               "Command set_close_behavior not allowed by ACL"},
    AccessCase{"plugin:__channel|fetch", "main", REMOTE, Kind::Refused, "", "",
               "Command plugin:__channel|fetch not allowed by ACL"},
    AccessCase{"set_tray_icon_state", "main", "vokara://localhost.evil/", Kind::Refused, "", "",
               "Command set_tray_icon_state not allowed by ACL"},
    AccessCase{"plugin:app|version", "main", "http://127.0.0.1:5173/", Kind::Refused, "", "",
               "Command plugin:app|version not allowed by ACL"},
    // Another window, even showing local content.
    AccessCase{"plugin:window|title", "other", LOCAL, Kind::Refused, "", "",
               "Command plugin:window|title not allowed by ACL"},
    AccessCase{"plugin:window|title", "main2", LOCAL, Kind::Refused, "", "",
               "Command plugin:window|title not allowed by ACL"},
    AccessCase{"set_close_behavior", "Main", LOCAL, Kind::Refused, "", "",
               "Command set_close_behavior not allowed by ACL"}));
// clang-format on

TEST(AuthorizeInvoke, AllowedBuiltInCarriesItsGrant)
{
    const CallerOrigin local{CallerOrigin::Kind::LocalPage, LOCAL};
    const InvokeDecision d = authority().authorize_invoke("plugin:window|title", "main", "main", local);
    // An allowed built-in comes back with the one grant that admitted it, whose first window
    // pattern is the literal "main".
    ASSERT_EQ(d.grants.size(), 1u);
    EXPECT_EQ(d.grants[0].window_patterns.at(0).source(), "main");
    // The channel fetch command comes back with no grants attached, unlike the window command
    // above.
    EXPECT_TRUE(authority().authorize_invoke(std::string(CHANNEL_FETCH_COMMAND), "main", "main", local).grants.empty());
}

TEST(FindCommandGrants, MatchesOriginAndWindowOrWebview)
{
    const CallerOrigin local{CallerOrigin::Kind::LocalPage, LOCAL};
    const CallerOrigin remote{CallerOrigin::Kind::RemotePage, REMOTE};
    // The webview argument is empty here, yet the call matches through the window label alone.
    EXPECT_TRUE(authority().find_command_grants("plugin:event|listen", "main", "", local));
    // Right window, but a remote origin does not meet the local-page grant.
    EXPECT_FALSE(authority().find_command_grants("plugin:event|listen", "main", "main", remote));
    EXPECT_FALSE(authority().find_command_grants("plugin:event|listen", "other", "other", local));
    // Command names are compared case-sensitively.
    EXPECT_FALSE(authority().find_command_grants("plugin:event|Listen", "main", "main", local));
}

TEST(FindCommandGrants, DeniedWinsAndWebviewPatternsCount)
{
    // Makes one local-page grant with the given window and webview patterns and an empty last
    // field.
    auto grant = [](std::vector<WildcardPattern> windows, std::vector<WildcardPattern> webviews) {
        return std::vector<CommandGrant>{{{CallerOrigin::Kind::LocalPage, {}}, windows, webviews, {}}};
    };
    CapabilitySet set;
    set.allowed.emplace("plugin:x|denied", grant({WildcardPattern("*")}, {}));
    // The denial's window pattern does not match "main", yet the call from main below is still
    // refused, so the denial applies regardless.
    set.denied.emplace("plugin:x|denied", grant({WildcardPattern("nothing")}, {}));
    // Only a webview pattern: ? matches exactly one character, so "view-1" passes and "view-10"
    // does not.
    set.allowed.emplace("plugin:x|webview", grant({}, {WildcardPattern("view-?")}));
    set.allowed.emplace("plugin:x|remote",
                        std::vector<CommandGrant>{{{CallerOrigin::Kind::RemotePage, "https://*.example/*"},
                                                   {WildcardPattern("main")}, {}, {}}});
    // Built from an empty catalogue and the hand-made set alone.
    const CommandAuthority a(PermissionCatalogue{}, std::move(set));
    const CallerOrigin local{CallerOrigin::Kind::LocalPage, LOCAL};
    EXPECT_FALSE(a.find_command_grants("plugin:x|denied", "main", "main", local));
    EXPECT_TRUE(a.find_command_grants("plugin:x|webview", "main", "view-1", local));
    EXPECT_FALSE(a.find_command_grants("plugin:x|webview", "main", "view-10", local));
    EXPECT_TRUE(a.find_command_grants("plugin:x|remote", "main", "main",
                                      {CallerOrigin::Kind::RemotePage, "https://a.example/page"}));
    EXPECT_FALSE(a.find_command_grants("plugin:x|remote", "main", "main",
                                       {CallerOrigin::Kind::RemotePage, "https://a.example.evil/page"}));
    // A local caller does not meet a grant made for remote pages.
    EXPECT_FALSE(a.find_command_grants("plugin:x|remote", "main", "main", local));
}

TEST(CommandAuthority, HostCommandsNeedGrantsOnlyWhenChecked)
{
    CapabilitySet set;
    // With checking on, a host command passes only with its own allowed entry; set_tray_icon_state
    // has none and is refused.
    set.checks_host_commands = true;
    set.allowed.emplace("set_close_behavior",
                        std::vector<CommandGrant>{{{CallerOrigin::Kind::LocalPage, {}}, {WildcardPattern("main")}, {}, {}}});
    const CommandAuthority a(PermissionCatalogue{}, std::move(set));
    const CallerOrigin local{CallerOrigin::Kind::LocalPage, LOCAL};
    EXPECT_EQ(a.authorize_invoke("set_close_behavior", "main", "main", local).kind, Kind::Host);
    const InvokeDecision d = a.authorize_invoke("set_tray_icon_state", "main", "main", local);
    EXPECT_EQ(d.kind, Kind::Refused);
    EXPECT_EQ(d.error, "Command set_tray_icon_state not allowed by ACL");
}

struct UrlCase {
    const char* url;
    // Passed as the second argument of is_local_page_url; in the table below only the dev server
    // URL changes with it.
    bool dev_build;
    bool local;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url << (c.dev_build ? " (dev)" : ""); }

class LocalPageUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(LocalPageUrl, OnlyTheAppOriginIsLocal)
{
    EXPECT_EQ(is_local_page_url(GetParam().url, GetParam().dev_build), GetParam().local) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalPageUrl,
                         testing::Values(UrlCase{"vokara://localhost/index.html", false, true},
                                         UrlCase{"vokara://localhost/", false, true},
                                         UrlCase{"vokara://localhost", false, true},
                                         UrlCase{"vokara://localhost?x=1", false, true},
                                         UrlCase{"vokara://localhost#top", false, true},
                                         UrlCase{"vokara://localhost.evil/", false, false},
                                         UrlCase{"vokara://localhost@evil/", false, false},
                                         UrlCase{"vokara://localhost:8080/", false, false},
                                         UrlCase{"vokara://localhostx/", false, false},
                                         UrlCase{"VOKARA://localhost/", false, false},
                                         UrlCase{"http://localhost/", false, false},
                                         UrlCase{"https://localhost/", false, false},
                                         UrlCase{"file:///index.html", false, false},
                                         UrlCase{"", false, false},
                                         UrlCase{"http://127.0.0.1:5173/", false, false},
                                         UrlCase{"http://127.0.0.1:5173/", true, true},
                                         UrlCase{"http://127.0.0.1:5173", true, true},
                                         UrlCase{"http://127.0.0.1:51730/", true, false},
                                         UrlCase{"http://127.0.0.1:5173.evil/", true, false},
                                         UrlCase{"http://localhost:5173/", true, false},
                                         UrlCase{"vokara://localhost/index.html", true, true}));

struct PatternCase {
    const char* pattern;
    const char* text;
    bool matches;
};

void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.pattern << " ~ " << c.text; }

class Wildcard : public testing::TestWithParam<PatternCase> {};

TEST_P(Wildcard, MatchesTheWholeLabel)
{
    // Each case builds its pattern fresh and matches it against the whole text.
    EXPECT_EQ(WildcardPattern(GetParam().pattern).matches(GetParam().text), GetParam().matches);
}

// Matching is whole-string and case-sensitive: * spans any run including none, ? exactly one
// character, brackets a set or range with ! negating it and a leading ] taken literally, and a
// backslash makes the next character literal.
INSTANTIATE_TEST_SUITE_P(Cases, Wildcard,
                         testing::Values(PatternCase{"main", "main", true}, PatternCase{"main", "main2", false},
                                         PatternCase{"main", "mai", false}, PatternCase{"main", "Main", false},
                                         PatternCase{"main", "", false}, PatternCase{"*", "", true},
                                         PatternCase{"ma*", "main", true}, PatternCase{"*n", "main", true},
                                         PatternCase{"m*i*n", "mxixn", true}, PatternCase{"m*i*n", "mxn", false},
                                         PatternCase{"m?in", "main", true}, PatternCase{"m?in", "min", false},
                                         PatternCase{"[mn]ain", "nain", true}, PatternCase{"[!m]ain", "main", false},
                                         PatternCase{"[a-c]x", "bx", true}, PatternCase{"[]]", "]", true},
                                         PatternCase{"a\\*", "a*", true}, PatternCase{"a\\*", "ab", false},
                                         PatternCase{"**a", "bba", true}));

TEST(Wildcard, MalformedPatternsDoNotCompile)
{
    // An unclosed set, a trailing backslash, an empty set and a reversed range throw when the
    // pattern is constructed, before any matching.
    for (const char* bad : {"[main", "main\\", "[]", "[!", "[b-a]"})
        EXPECT_THROW(WildcardPattern{bad}, std::invalid_argument) << bad;
}

} // namespace
} // namespace vokara
