#pragma once
// Placeholder until the access-control work lands; the shape below is the contract.

#include <string>
#include <string_view>
#include <vector>

namespace vokara {

/// Where a page call comes from.
struct CallerOrigin {
    enum class Kind { LocalPage, RemotePage };
    Kind kind = Kind::RemotePage;
    std::string url; // the page's URL (for RemotePage matching and diagnostics)
};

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
};

class CommandAuthority {
public:
    /// The gate every page call passes before any command runs.
    InvokeDecision authorize_invoke(std::string_view full_name, std::string_view window_label,
                                    std::string_view webview_label, const CallerOrigin& origin) const;
};

} // namespace vokara
