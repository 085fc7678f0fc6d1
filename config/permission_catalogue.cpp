/*
 * Builds the catalogue of built-in command groups from a compiled-in table. The GROUP, COMMANDS
 * and DEFAULTS macros turn each entry of builtin_commands.def into a GroupSpec.
 * build_permission_catalogue then turns each spec into a manifest with one allow and one deny
 * permission per command, plus a default set.
 */
#include "config/permission_catalogue.h"

#include <vector>

namespace vokara {
namespace {

struct GroupSpec {
    std::string_view key;
    std::vector<std::string_view> commands;
    std::vector<std::string_view> defaults;
};

// Each entry expands to a braced GroupSpec followed by a comma, and together the entries form the
// vector's initializer list.
#define GROUP(key, commands, defaults) GroupSpec{key, commands, defaults},
#define COMMANDS(...) {__VA_ARGS__}
#define DEFAULTS(...) {__VA_ARGS__}

const std::vector<GroupSpec>& group_specs()
{
    static const std::vector<GroupSpec> specs{
#include "config/builtin_commands.def"
    };
    return specs;
}

#undef GROUP
#undef COMMANDS
#undef DEFAULTS

Permission single_command_permission(std::string_view command, bool allow)
{
    Permission p;
    p.identifier = command_permission_id(command, allow);
    (allow ? p.allowed_commands : p.denied_commands).emplace_back(command);
    return p;
}

} // namespace

std::string command_permission_id(std::string_view command, bool allow)
{
    std::string id = allow ? "allow-" : "deny-";
    // Example: allow for set_size gives allow-set-size.
    for (char c : command) id.push_back(c == '_' ? '-' : c);
    return id;
}

PermissionCatalogue build_permission_catalogue()
{
    PermissionCatalogue catalogue;
    for (const GroupSpec& spec : group_specs()) {
        GroupManifest manifest;
        PermissionSet defaults{"default", "", {}};
        for (std::string_view member : spec.defaults) defaults.members.emplace_back(member);
        manifest.default_set = std::move(defaults);
        for (bool allow : {true, false}) {
            for (std::string_view command : spec.commands) {
                Permission p = single_command_permission(command, allow);
                // The key is copied out first, so it does not refer into the Permission that is
                // being moved into the map.
                std::string key = p.identifier;
                manifest.permissions.insert_or_assign(std::move(key), std::move(p));
            }
        }
        // A repeated group key replaces the earlier manifest.
        catalogue.insert_or_assign(std::string(spec.key), std::move(manifest));
    }
    return catalogue;
}

} // namespace vokara
