#pragma once
// The built-in shell commands ("plugin:GROUP|COMMAND") that map onto this shell.

#include "shell/shell.h"

#include <string>

namespace vokara {

/// The version of this program's own web-view shell layer.
inline constexpr const char* SHELL_VERSION = "0.1.0";

/// Answers the built-in commands this shell has: window title, is_visible and
/// is_minimized of the calling window; application name, version, identifier and the
/// shell's version. Returns false for every other (group, command), leaving the call
/// to the shell's "Command COMMAND not found".
bool dispatch_builtin_command(const std::string& group, const std::string& command, CommandCall call);

} // namespace vokara
