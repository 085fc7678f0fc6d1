#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vokara {

/// One permission of a command group: allows or denies commands by name.
struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<nlohmann::json>> allowed_scope;
    std::optional<std::vector<nlohmann::json>> denied_scope;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint64_t> version;
};

/// A named set of permissions. Members name permissions of the same group; in the
/// group "core" they name whole default sets of other groups ("core:app:default").
struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

/// What one command group offers: its permissions and its default set.
struct GroupManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
    std::optional<nlohmann::json> scope_schema;
};

/// Group key ("core", "core:app", ...) to its manifest, in byte order of the keys.
using PermissionCatalogue = std::map<std::string, GroupManifest>;

/// The key of the group whose default set the main window is granted.
inline constexpr std::string_view CORE_GROUP_KEY = "core";

/// The permission identifier that allows (`allow` true) or denies `command`:
/// "allow-" / "deny-" followed by the name with every "_" written as "-".
std::string command_permission_id(std::string_view command, bool allow);

/// The catalogue of the shell's built-in command groups, from the compiled-in table:
/// ten groups, two permissions per command, one default set per group.
PermissionCatalogue build_permission_catalogue();

} // namespace vokara
