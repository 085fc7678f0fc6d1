#pragma once
// The host's handler for page calls that are not built-in shell commands.

#include "shell/shell.h"

namespace vokara {

/// Handles detect_lol_match (as a task on the shell's workers), detect_lol_client,
/// set_close_behavior, set_tray_icon_state, and the refresh-token commands
/// get_refresh_token, set_refresh_token and clear_refresh_token (their store steps run
/// on the shell's ordered worker, in the order of the calls). Returns true when the
/// name is one of these (the call is then answered, or will be by its task); false
/// otherwise, leaving the responder untouched so the shell answers "Command NAME not found".
bool dispatch_command(CommandCall call);

} // namespace vokara
