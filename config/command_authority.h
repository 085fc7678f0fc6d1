#pragma once

#include "config/permission_catalogue.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vokara {

/// The origin under which the shell serves the application's own content.
inline constexpr std::string_view APP_PAGE_ORIGIN = "vokara://localhost";
/// The web client's development server origin (dev builds only).
inline constexpr std::string_view DEV_SERVER_ORIGIN = "http://127.0.0.1:5173";

/// The shell's own channel-data fetch command: a built-in that is never looked up in
/// the grant (it still obeys the origin and window rule of authorize_invoke).
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:__channel|fetch";

/// Prefix of every built-in shell command ("plugin:" + group + "|" + command).
inline constexpr std::string_view BUILTIN_COMMAND_PREFIX = "plugin:";

/// Whether `url` is a page of the application's own content: exactly the origin
/// APP_PAGE_ORIGIN followed by nothing, "/", "?" or "#"; with `dev_build` also the
/// development server origin in the same way. Everything else (look-alike hosts,
/// other schemes, user info, ports, different case) is a remote page.
bool is_local_page_url(std::string_view url, bool dev_build = false);

/// Where a page call comes from. For a RemotePage grant `url` holds a URL pattern.
struct CallerOrigin {
    enum class Kind { LocalPage, RemotePage };
    Kind kind = Kind::RemotePage;
    std::string url; // the page's URL (for RemotePage matching and diagnostics)
};

/// A compiled shell-style wildcard pattern: "*" any run, "?" any one character,
/// "[abc]" / "[a-z]" / "[!a]" a class, "\x" a literal x. Matches the whole text.
class WildcardPattern {
public:
    /// Compiles `pattern`; throws std::invalid_argument when it is malformed
    /// (an unclosed "[", an empty class, a trailing "\").
    explicit WildcardPattern(std::string_view pattern);

    bool matches(std::string_view text) const;
    const std::string& source() const { return source_; }

private:
    struct Token {
        enum class Kind { Literal, AnyOne, AnyRun, Class };
        explicit Token(Kind k, char lit = 0) : kind(k), literal(lit) {}
        Kind kind;
        char literal;
        bool negated = false;
        std::vector<std::pair<char, char>> ranges;
    };
    bool match_from(std::size_t token, std::string_view text) const;

    std::string source_;
    std::vector<Token> tokens_;
};

/// One resolved grant of one built-in command.
struct CommandGrant {
    CallerOrigin origin;
    std::vector<WildcardPattern> window_patterns;
    std::vector<WildcardPattern> webview_patterns;
    std::optional<std::string> scope_ref;
};

using CommandGrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

/// The resolved grant of the main window's capability.
struct CapabilitySet {
    CommandGrantTable allowed;
    CommandGrantTable denied;
    std::map<std::string, nlohmann::json> scope_store;
    std::vector<nlohmann::json> global_scope_store;
    /// When set, host commands need grants as well. False: the program defines no
    /// permissions for its own commands.
    bool checks_host_commands = false;
};

/// Resolves the default set of the group `group_key` (nested default sets included)
/// through `catalogue` into one LocalPage grant per allowed command, for windows
/// matching `window_pattern`. Throws std::invalid_argument when the pattern does not
/// compile or a member names nothing in the catalogue.
CapabilitySet resolve_default_capability(const PermissionCatalogue& catalogue, std::string_view group_key,
                                         std::string_view window_pattern);

/// The outcome of the access check for one page call.
struct InvokeDecision {
    enum class Kind {
        BuiltIn, // run the built-in command `command` of group `group`
        Host,    // hand the full name to dispatch_command
        Refused, // fail the call with `error`
    };
    Kind kind = Kind::Refused;
    std::string group;
    std::string command;
    std::string error;
    /// The grants that allowed a built-in call; they travel with it to the command.
    std::vector<CommandGrant> grants;
};

/// What the shell keeps for the access check of page calls. Built with the context
/// before the event loop starts and never changed afterwards: it is only read, so it
/// needs no lock.
class CommandAuthority {
public:
    /// An empty state slot of a scope.
    struct ScopeState {};

    CommandAuthority() = default;
    CommandAuthority(PermissionCatalogue catalogue, CapabilitySet capability);

    /// The grants for `full_name` that fit the calling window/webview and origin, or
    /// nothing (also when the command is denied).
    std::optional<std::vector<CommandGrant>> find_command_grants(std::string_view full_name,
                                                                 std::string_view window_label,
                                                                 std::string_view webview_label,
                                                                 const CallerOrigin& origin) const;

    /// The gate every page call passes before any command runs. Besides the grant
    /// lookup of built-in commands it admits any call, host commands and the channel
    /// fetch included, only from a LocalPage in the window MAIN_WINDOW_LABEL; other
    /// calls are refused with "Command NAME not allowed by ACL".
    InvokeDecision authorize_invoke(std::string_view full_name, std::string_view window_label,
                                    std::string_view webview_label, const CallerOrigin& origin) const;

    const PermissionCatalogue& catalogue() const { return catalogue_; }
    const CommandGrantTable& allowed() const { return allowed_; }
    const CommandGrantTable& denied() const { return denied_; }
    bool checks_host_commands() const { return checks_host_commands_; }

private:
    PermissionCatalogue catalogue_;
    CommandGrantTable allowed_;
    CommandGrantTable denied_;
    std::map<std::string, nlohmann::json> scope_store_;
    std::vector<nlohmann::json> global_scope_store_;
    std::map<std::string, ScopeState> scope_state_cache_;
    ScopeState global_scope_state_;
    bool checks_host_commands_ = false;
};

} // namespace vokara
