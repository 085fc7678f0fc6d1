/*
 * Decides whether a page call may run, using grants resolved from a permission catalogue.
 * resolve_default_capability expands a group's default set, one level of nested default sets deep,
 * into allow and deny tables keyed "plugin:group|command", each entry holding a LocalPage grant
 * with a compiled window pattern. CommandAuthority owns these tables and only reads them.
 * authorize_invoke first requires a LocalPage caller in the main window, then splits built-in
 * names and checks them through find_command_grants, where a deny entry beats an allow entry.
 */
#include "config/command_authority.h"

#include "config/app_context.h"

#include <stdexcept>

namespace vokara {
namespace {

bool origin_followed_by_path_end(std::string_view url, std::string_view origin)
{
    if (!url.starts_with(origin)) return false;
    if (url.size() == origin.size()) return true;
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

std::string not_allowed(std::string_view full_name)
{
    return "Command " + std::string(full_name) + " not allowed by ACL";
}

bool any_matches(const std::vector<WildcardPattern>& patterns, std::string_view label)
{
    // An empty pattern list matches nothing, so a grant without webview patterns can only succeed
    // through its window patterns.
    for (const WildcardPattern& p : patterns)
        if (p.matches(label)) return true;
    return false;
}

bool grant_origin_matches(const CallerOrigin& grant, const CallerOrigin& call)
{
    if (grant.kind != call.kind) return false;
    if (grant.kind == CallerOrigin::Kind::LocalPage) return true;
    // Remote grants carry a URL pattern; none is defined, so compiling here is rare.
    return WildcardPattern(grant.url).matches(call.url);
}

} // namespace

bool is_local_page_url(std::string_view url, bool dev_build)
{
    return origin_followed_by_path_end(url, APP_PAGE_ORIGIN)
        || (dev_build && origin_followed_by_path_end(url, DEV_SERVER_ORIGIN));
}

// ---- WildcardPattern -------------------------------------------------------

WildcardPattern::WildcardPattern(std::string_view pattern)
    : source_(pattern)
{
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '*') {
            // Consecutive "*" collapse into one AnyRun token, so "a**b" compiles like "a*b" and
            // matching does not retry equivalent splits.
            if (tokens_.empty() || tokens_.back().kind != Token::Kind::AnyRun)
                tokens_.emplace_back(Token::Kind::AnyRun);
        } else if (c == '?') {
            tokens_.emplace_back(Token::Kind::AnyOne);
        } else if (c == '\\') {
            if (++i == pattern.size())
                throw std::invalid_argument("wildcard pattern \"" + source_ + "\" ends with an escape");
            tokens_.emplace_back(Token::Kind::Literal, pattern[i]);
        } else if (c == '[') {
            Token t(Token::Kind::Class);
            std::size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '!') {
                t.negated = true;
                ++j;
            }
            // A "]" right after the opening (or "!") is a member, as in shell globs.
            bool first = true;
            // The flag first lets a "]" directly after "[" or "[!" be a member rather than the
            // terminator, so "[]a]" holds "]" and "a".
            for (; j < pattern.size() && (first || pattern[j] != ']'); ++j, first = false) {
                char lo = pattern[j];
                char hi = lo;
                // A range needs a character after the "-" that is not "]". So in "[a-]" the "-"
                // stays a plain member, while "[a-c]" becomes the single pair (a, c).
                if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
                    hi = pattern[j + 2];
                    j += 2;
                    if (hi < lo)
                        throw std::invalid_argument("wildcard pattern \"" + source_ + "\" has a reversed range");
                }
                t.ranges.emplace_back(lo, hi);
            }
            // Running off the end without a closing "]" throws. "[]" also ends here, because its
            // "]" was taken as a member.
            if (j >= pattern.size())
                throw std::invalid_argument("wildcard pattern \"" + source_ + "\" has an unclosed [");
            i = j;
            tokens_.push_back(std::move(t));
        } else {
            tokens_.emplace_back(Token::Kind::Literal, c);
        }
    }
}

bool WildcardPattern::matches(std::string_view text) const { return match_from(0, text); }

bool WildcardPattern::match_from(std::size_t token, std::string_view text) const
{
    for (; token < tokens_.size(); ++token) {
        const Token& t = tokens_[token];
        // Every possible length for the run is tried, from zero characters up to all of the rest,
        // by recursing on the remaining tokens. For example, "m*n" against "main" consumes "m",
        // then tries "ain", "in" and "n" for the tail "n".
        if (t.kind == Token::Kind::AnyRun) {
            // Consecutive "*" are merged, so one level of backtracking per run suffices.
            for (std::size_t skip = 0; skip <= text.size(); ++skip)
                if (match_from(token + 1, text.substr(skip))) return true;
            return false;
        }
        if (text.empty()) return false;
        const char c = text.front();
        bool ok = false;
        switch (t.kind) {
        case Token::Kind::Literal: ok = c == t.literal; break;
        case Token::Kind::AnyOne: ok = true; break;
        case Token::Kind::Class: {
            bool in = false;
            for (auto [lo, hi] : t.ranges) in = in || (c >= lo && c <= hi);
            // Negation flips class membership: "[!a-c]" accepts "d" and refuses "b".
            ok = in != t.negated;
            break;
        }
        case Token::Kind::AnyRun: break;
        }
        if (!ok) return false;
        text.remove_prefix(1);
    }
    // Matching covers the whole text, so characters left over after the last token fail: "ma" does
    // not match "main".
    return text.empty();
}

// ---- resolution -------------------------------------------------------------

CapabilitySet resolve_default_capability(const PermissionCatalogue& catalogue, std::string_view group_key,
                                         std::string_view window_pattern)
{
    // The group's own default set must exist; its members are read as names of other groups'
    // default sets, not as permissions.
    const auto root = catalogue.find(std::string(group_key));
    if (root == catalogue.end() || !root->second.default_set)
        throw std::invalid_argument("no default set for group " + std::string(group_key));

    CapabilitySet set;
    // Each member of the root set names another group's default set ("core:app:default");
    // each member of that set names an allow-permission of that group.
    for (const std::string& member : root->second.default_set->members) {
        // The member is split at its last colon, so "core:app:default" gives group "core:app",
        // which must itself have a default set in the catalogue.
        const auto colon = member.rfind(':');
        const std::string group = member.substr(0, colon);
        const auto manifest = catalogue.find(group);
        if (colon == std::string::npos || member.substr(colon + 1) != "default" || manifest == catalogue.end()
            || !manifest->second.default_set)
            throw std::invalid_argument("unknown permission set " + member);
        // A "core:" prefix is dropped from the table key, so command x of group "core:app" is
        // stored as "plugin:app|x".
        const std::string key_group =
            group.starts_with("core:") ? group.substr(5) : group;
        for (const std::string& perm_id : manifest->second.default_set->members) {
            const auto perm = manifest->second.permissions.find(perm_id);
            if (perm == manifest->second.permissions.end())
                throw std::invalid_argument("unknown permission " + group + ":" + perm_id);
            for (const std::string& command : perm->second.allowed_commands) {
                // Each grant admits LocalPage callers from windows matching window_pattern, with
                // no webview patterns and no scope reference.
                CommandGrant grant{{CallerOrigin::Kind::LocalPage, {}}, {WildcardPattern(window_pattern)}, {}, {}};
                std::string key = std::string(BUILTIN_COMMAND_PREFIX) + key_group + "|" + command;
                // A command allowed by several permissions keeps one grant, the last one written;
                // every grant built here is identical.
                set.allowed.insert_or_assign(std::move(key), std::vector<CommandGrant>{std::move(grant)});
            }
            for (const std::string& command : perm->second.denied_commands) {
                CommandGrant grant{{CallerOrigin::Kind::LocalPage, {}}, {WildcardPattern(window_pattern)}, {}, {}};
                set.denied.insert_or_assign(std::string(BUILTIN_COMMAND_PREFIX) + key_group + "|" + command,
                                            std::vector<CommandGrant>{std::move(grant)});
            }
        }
    }
    set.checks_host_commands = false;
    return set;
}

// ---- CommandAuthority ----------------------------------------------------------

CommandAuthority::CommandAuthority(PermissionCatalogue catalogue, CapabilitySet capability)
    : catalogue_(std::move(catalogue))
    , allowed_(std::move(capability.allowed))
    , denied_(std::move(capability.denied))
    , scope_store_(std::move(capability.scope_store))
    , global_scope_store_(std::move(capability.global_scope_store))
    , checks_host_commands_(capability.checks_host_commands)
{
    for (const auto& entry : scope_store_) scope_state_cache_.emplace(entry.first, ScopeState{});
}

std::optional<std::vector<CommandGrant>> CommandAuthority::find_command_grants(std::string_view full_name,
                                                                               std::string_view window_label,
                                                                               std::string_view webview_label,
                                                                               const CallerOrigin& origin) const
{
    // A deny entry wins whatever the origin or window, even when the same name is also allowed.
    if (denied_.find(full_name) != denied_.end()) return std::nullopt;
    const auto it = allowed_.find(full_name);
    if (it == allowed_.end()) return std::nullopt;

    std::vector<CommandGrant> kept;
    for (const CommandGrant& grant : it->second) {
        if (!grant_origin_matches(grant.origin, origin)) continue;
        // A grant fits when its origin matches and either its webview patterns or its window
        // patterns accept the caller's label.
        if (any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label))
            kept.push_back(grant);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

InvokeDecision CommandAuthority::authorize_invoke(std::string_view full_name, std::string_view window_label,
                                                  std::string_view webview_label, const CallerOrigin& origin) const
{
    InvokeDecision refused{InvokeDecision::Kind::Refused, {}, {}, not_allowed(full_name), {}};

    // Every call, whatever its kind, must come from the application's own content in
    // the main window: the grant table does not cover host commands
    // (checks_host_commands is false), so this rule is what keeps other pages and
    // windows away from them.
    if (origin.kind != CallerOrigin::Kind::LocalPage || window_label != MAIN_WINDOW_LABEL) return refused;

    if (full_name.starts_with(BUILTIN_COMMAND_PREFIX)) {
        std::string_view rest = full_name.substr(BUILTIN_COMMAND_PREFIX.size());
        // For "plugin:app|x" the group is "app" and the command is "x". Anything after a second
        // "|" is dropped, and a name without "|" yields the whole rest as the group with an empty
        // command.
        const auto bar = rest.find('|');
        std::string_view group = rest.substr(0, bar);
        std::string_view command;
        if (bar != std::string_view::npos) {
            command = rest.substr(bar + 1);
            command = command.substr(0, command.find('|'));
        }
        InvokeDecision decision{InvokeDecision::Kind::BuiltIn, std::string(group), std::string(command), {}, {}};
        // The channel fetch skips the grant tables but has already passed the origin and window
        // check above.
        if (full_name == CHANNEL_FETCH_COMMAND) return decision;
        auto grants = find_command_grants(full_name, window_label, webview_label, origin);
        if (!grants) return refused;
        decision.grants = std::move(*grants);
        return decision;
    }

    // While checks_host_commands_ is false no lookup happens, and any non-built-in name from the
    // main window's local page is handed on as a host command.
    if (checks_host_commands_ && !find_command_grants(full_name, window_label, webview_label, origin))
        return refused;
    return {InvokeDecision::Kind::Host, {}, std::string(full_name), {}, {}};
}

} // namespace vokara
